#include "desktop/platform/image/png_codec.hpp"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "desktop/platform/shared_library.hpp"

namespace zentova::platform {
namespace {

// libpng's simplified interface, opened on first use. png.h is read for its types only.
struct PngApi {
  decltype(&png_image_begin_read_from_memory) begin_read = nullptr;
  decltype(&png_image_finish_read) finish_read = nullptr;
  decltype(&png_image_free) free_image = nullptr;
  decltype(&png_image_write_to_memory) write_to_memory = nullptr;
};

const Result<PngApi, std::string>& png_api() {
  static const Result<PngApi, std::string> api = []() -> Result<PngApi, std::string> {
    auto library = SharedLibrary::open({"libpng16.so.16", "libpng16.so"});
    if (!library) return fail("PNG support is unavailable: " + library.error());
    PngApi out;
    auto bound = library->bind(std::pair{"png_image_begin_read_from_memory", &out.begin_read},
                               std::pair{"png_image_finish_read", &out.finish_read},
                               std::pair{"png_image_free", &out.free_image},
                               std::pair{"png_image_write_to_memory", &out.write_to_memory});
    if (!bound) return fail("PNG support is unavailable: " + bound.error());
    return out;
  }();
  return api;
}

std::string png_message(const png_image& image, const char* fallback) {
  return image.message[0] != '\0' ? std::string(image.message) : std::string(fallback);
}

std::uint32_t read_be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t read_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Source span [begin, end) of destination index `i` when `from` items shrink to `to`.
std::pair<std::uint64_t, std::uint64_t> span(std::uint64_t i, std::uint64_t from,
                                             std::uint64_t to) {
  std::uint64_t begin = i * from / to;
  std::uint64_t end = std::max(begin + 1, (i + 1) * from / to);
  return {begin, std::min(end, from)};
}

}  // namespace

Result<std::string, std::string> encode_png(const RgbImage& image) {
  const auto& api = png_api();
  if (!api) return fail(api.error());
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 3) {
    return fail(std::string("cannot encode an empty or inconsistent image"));
  }
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = image.width;
  header.height = image.height;
  header.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!api->write_to_memory(&header, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string error = png_message(header, "PNG encoding failed");
    api->free_image(&header);
    return fail(error);
  }
  std::string out(size, '\0');
  if (!api->write_to_memory(&header, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string error = png_message(header, "PNG encoding failed");
    api->free_image(&header);
    return fail(error);
  }
  out.resize(size);
  return out;
}

Result<RgbImage, std::string> decode_png(std::string_view bytes) {
  const auto& api = png_api();
  if (!api) return fail(api.error());
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  if (!api->begin_read(&header, bytes.data(), bytes.size())) {
    return fail(png_message(header, "not a PNG image"));
  }
  header.format = PNG_FORMAT_RGB;
  RgbImage image;
  image.width = header.width;
  image.height = header.height;
  image.pixels.resize(PNG_IMAGE_SIZE(header));
  if (!api->finish_read(&header, nullptr, image.pixels.data(), 0, nullptr)) {
    std::string error = png_message(header, "PNG decoding failed");
    api->free_image(&header);
    return fail(error);
  }
  return image;
}

RgbImage downscale_to_longest_side(const RgbImage& image, std::uint32_t longest_side) {
  const std::uint32_t longest = std::max(image.width, image.height);
  if (longest_side == 0 || longest <= longest_side) return image;
  const auto scaled = [&](std::uint32_t side) {
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (std::uint64_t{side} * longest_side + longest / 2) / longest));
  };
  const std::uint32_t width = scaled(image.width);
  const std::uint32_t height = scaled(image.height);

  // Columns first, then rows, each an average over the source span.
  std::vector<std::uint8_t> narrow(std::size_t{width} * image.height * 3);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      auto [begin, end] = span(x, image.width, width);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t sx = begin; sx < end; ++sx) {
        for (int c = 0; c < 3; ++c) sum[c] += row[sx * 3 + c];
      }
      for (int c = 0; c < 3; ++c) {
        narrow[(std::size_t{y} * width + x) * 3 + c] =
            static_cast<std::uint8_t>((sum[c] + (end - begin) / 2) / (end - begin));
      }
    }
  }
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 3);
  std::vector<std::uint64_t> sums(std::size_t{width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    auto [begin, end] = span(y, image.height, height);
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint64_t sy = begin; sy < end; ++sy) {
      const std::uint8_t* row = narrow.data() + sy * width * 3;
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += row[i];
    }
    std::uint8_t* target = out.pixels.data() + std::size_t{y} * width * 3;
    for (std::size_t i = 0; i < sums.size(); ++i) {
      target[i] = static_cast<std::uint8_t>((sums[i] + (end - begin) / 2) / (end - begin));
    }
  }
  return out;
}

Result<ImageSize, std::string> read_image_size(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  static constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
    if (bytes.size() < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) {
      return fail(std::string("PNG header is truncated or lacks IHDR"));
    }
    return ImageSize{read_be32(data + 16), read_be32(data + 20)};
  }
  if (bytes.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    std::size_t pos = 2;
    while (pos + 4 <= bytes.size()) {
      if (data[pos] != 0xFF) return fail(std::string("JPEG segment marker expected"));
      const unsigned char marker = data[pos + 1];
      if (marker == 0xFF) {
        ++pos;  // fill byte
        continue;
      }
      const std::uint32_t length = read_be16(data + pos + 2);
      const bool start_of_frame =
          marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (start_of_frame) {
        if (pos + 9 > bytes.size()) break;
        return ImageSize{read_be16(data + pos + 7), read_be16(data + pos + 5)};
      }
      if (length < 2) return fail(std::string("JPEG segment length is invalid"));
      pos += 2 + length;
    }
    return fail(std::string("JPEG header has no frame size"));
  }
  return fail(std::string("not a PNG or JPEG image"));
}

}  // namespace zentova::platform
