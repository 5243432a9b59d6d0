#include "desktop/application/image_input_normalizer/image_input_normalizer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/fs/atomic_write.hpp"
#include "core/process/process.hpp"
#include "core/text/text.hpp"

namespace zentova::app::image_input_normalizer {

namespace {

constexpr std::size_t kConverterErrorChars = 300;

std::string system_error_text(int error) { return std::strerror(error); }

std::filesystem::path temp_folder() {
  if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir);
  }
  return std::filesystem::path("/tmp");
}

bool starts_with_bytes(std::string_view bytes, std::string_view prefix, std::size_t offset = 0) {
  return bytes.size() >= offset + prefix.size() && bytes.substr(offset, prefix.size()) == prefix;
}

std::optional<std::string> iso_media_brand_type(std::string_view brand) {
  if (brand == "avis" || brand == "avif") return "image/avif";
  if (brand == "mif1" || brand == "msf1" || brand == "heif") return "image/heif";
  if (brand == "heic" || brand == "heis" || brand == "heix" || brand == "hevc" || brand == "hevm" ||
      brand == "hevx") {
    return "image/heic";
  }
  return std::nullopt;
}

struct ConverterSlot {
  std::mutex mutex;
  std::string program;
};

ConverterSlot& converter_slot() {
  static ConverterSlot slot;
  return slot;
}

// The temporary input file and output folder of one conversion, removed on every path.
struct ConversionFiles {
  std::string input;
  std::string output_dir;
  ~ConversionFiles() {
    std::error_code ignored;
    if (!input.empty()) std::filesystem::remove(input, ignored);
    if (!output_dir.empty()) std::filesystem::remove_all(output_dir, ignored);
  }
};

}  // namespace

std::string normalize_declared_media_type(std::string_view declared) {
  std::string type = core::ascii_lower(core::trim_view(declared));
  if (type == "image/jpg") return "image/jpeg";
  if (type == "image/svg") return "image/svg+xml";
  return type;
}

std::optional<std::string> detect_image_media_type_from_bytes(std::string_view bytes) {
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_bytes(bytes, std::string_view("\x89PNG\r\n\x1A\n", 8))) return "image/png";
  if (starts_with_bytes(bytes, "GIF8")) return "image/gif";
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8)) {
    return "image/webp";
  }
  if (starts_with_bytes(bytes, "BM")) return "image/bmp";
  if (starts_with_bytes(bytes, std::string_view("II*\0", 4)) ||
      starts_with_bytes(bytes, std::string_view("MM\0*", 4))) {
    return "image/tiff";
  }
  if (bytes.size() >= 12 && starts_with_bytes(bytes, "ftyp", 4)) {
    // A container with an unknown brand is not an image we know, and not SVG either.
    return iso_media_brand_type(bytes.substr(8, 4));
  }
  std::size_t skip = 0;
  while (skip < bytes.size() && (bytes[skip] == ' ' || bytes[skip] == '\t' || bytes[skip] == '\n' ||
                                 bytes[skip] == '\f' || bytes[skip] == '\r')) {
    ++skip;
  }
  const std::string_view rest = bytes.substr(skip);
  if (rest.starts_with("<svg") || rest.starts_with("<?xml")) return "image/svg+xml";
  return std::nullopt;
}

bool is_pass_through_media_type(std::string_view media_type) {
  return media_type == "image/jpeg" || media_type == "image/png" || media_type == "image/gif" ||
         media_type == "image/webp";
}

std::string_view temp_input_suffix_for_media_type(std::string_view media_type) {
  if (media_type == "image/jpeg") return ".jpg";
  if (media_type == "image/png") return ".png";
  if (media_type == "image/gif") return ".gif";
  if (media_type == "image/webp") return ".webp";
  if (media_type == "image/bmp") return ".bmp";
  if (media_type == "image/tiff") return ".tiff";
  if (media_type == "image/svg+xml") return ".svg";
  if (media_type == "image/heic") return ".heic";
  if (media_type == "image/heif") return ".heif";
  if (media_type == "image/avif") return ".avif";
  return ".img";
}

void set_image_converter_program(std::string program) {
  auto& slot = converter_slot();
  std::lock_guard lock(slot.mutex);
  slot.program = std::move(program);
}

std::string image_converter_program() {
  auto& slot = converter_slot();
  std::lock_guard lock(slot.mutex);
  return slot.program.empty() ? std::string("vips") : slot.program;
}

Result<std::string, std::string> convert_image_bytes_to_png(std::string_view bytes,
                                                            std::string_view media_type,
                                                            const core::CancellationToken& cancel) {
  ConversionFiles files;
  const std::string_view suffix = temp_input_suffix_for_media_type(media_type);
  const std::filesystem::path dir = temp_folder();

  // mkstemps opens with O_EXCL and mode 0600, so nothing planted in a shared folder is used.
  std::string input_template = (dir / ".tmpXXXXXX").string() + std::string(suffix);
  int fd = ::mkstemps(input_template.data(), static_cast<int>(suffix.size()));
  if (fd < 0)
    return tl::unexpected("failed to create temporary image input: " + system_error_text(errno));
  files.input = input_template;
  const bool written = core::write_all_fd(fd, bytes);
  const int write_error = errno;
  if (::close(fd) != 0 && written) {
    return tl::unexpected("failed to write temporary image input: " + system_error_text(errno));
  }
  if (!written) {
    return tl::unexpected("failed to write temporary image input: " +
                          system_error_text(write_error));
  }

  std::string dir_template = (dir / ".tmpXXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) {
    return tl::unexpected("failed to create temporary image output dir: " +
                          system_error_text(errno));
  }
  files.output_dir = dir_template;
  const std::string output = (std::filesystem::path(dir_template) / "normalized.png").string();

  core::ProcessSpec spec;
  spec.program = image_converter_program();
  spec.args = {"pngsave", files.input, output, "--strip"};
  spec.stdin_mode = core::Stdio::Null;
  spec.output_cap = 64 * 1024;
  auto ran = core::run_process(spec, cancel);
  if (!ran) return tl::unexpected("failed to run image normalizer: " + ran.error());
  if (ran->cancelled) return tl::unexpected(std::string("image normalization was cancelled"));
  if (!ran->success()) {
    std::string detail = core::truncate_scalars(core::trim(ran->stderr_text), kConverterErrorChars);
    return tl::unexpected("failed to normalize " + std::string(media_type) +
                          " image to png: " + detail);
  }

  std::ifstream in(output, std::ios::binary);
  if (!in) {
    return tl::unexpected("failed to read normalized image output: " + system_error_text(errno));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    return tl::unexpected(std::string("failed to read normalized image output: read error"));
  }
  std::string png = std::move(buffer).str();
  if (detect_image_media_type_from_bytes(png) != std::optional<std::string>("image/png")) {
    return tl::unexpected(std::string("normalized image output was not a PNG"));
  }
  return png;
}

Result<ImageData, std::string> normalize_image_bytes_for_model_input(
    std::string bytes, std::string_view declared_media_type,
    const core::CancellationToken& cancel) {
  if (bytes.empty()) return tl::unexpected(std::string("image payload is empty"));
  const std::string declared = normalize_declared_media_type(declared_media_type);
  const auto detected = detect_image_media_type_from_bytes(bytes);
  if (detected && is_pass_through_media_type(*detected)) {
    return ImageData{core::base64_encode(bytes), *detected};
  }
  auto png = convert_image_bytes_to_png(bytes, detected ? *detected : declared, cancel);
  if (!png) return tl::unexpected(std::move(png.error()));
  return ImageData{core::base64_encode(*png), "image/png"};
}

Result<ImageData, std::string> normalize_provider_image_for_model_input(
    ImageData image, const core::CancellationToken& cancel) {
  const std::string_view data = core::trim_view(image.data);
  std::string declared = image.media_type;
  std::string_view payload = data;
  if (data.starts_with("data:")) {
    if (const auto comma = data.find(','); comma != std::string_view::npos) {
      const std::string_view header = data.substr(5, comma - 5);
      bool base64 = false;
      std::string_view first;
      std::size_t start = 0;
      for (std::size_t index = 0;; ++index) {
        const auto end = header.find(';', start);
        const std::string_view segment = header.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (index == 0) first = segment;
        if (core::ascii_iequals(segment, "base64")) base64 = true;
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
      if (base64) {
        const std::string_view type = core::trim_view(first);
        if (!type.empty()) declared = std::string(type);
        payload = core::trim_view(data.substr(comma + 1));
      }
    }
  }
  auto bytes = core::base64_decode(payload);
  if (!bytes) return tl::unexpected("invalid base64 image data: " + bytes.error());
  return normalize_image_bytes_for_model_input(std::move(*bytes), declared, cancel);
}

std::pair<std::optional<std::vector<ImageData>>, std::vector<std::string>>
normalize_provider_images_for_model_input(std::optional<std::vector<ImageData>> images,
                                          const core::CancellationToken& cancel) {
  std::pair<std::optional<std::vector<ImageData>>, std::vector<std::string>> out;
  if (!images) return out;
  std::vector<ImageData> kept;
  std::size_t position = 0;
  for (auto& image : *images) {
    ++position;
    auto normalized = normalize_provider_image_for_model_input(std::move(image), cancel);
    if (normalized) {
      kept.push_back(std::move(*normalized));
    } else {
      out.second.push_back("image " + std::to_string(position) + ": " + normalized.error());
    }
  }
  if (!kept.empty()) out.first = std::move(kept);
  return out;
}

std::pair<std::vector<ChatMessage>, std::vector<std::string>>
normalize_history_images_for_model_input(std::vector<ChatMessage> history,
                                         const core::CancellationToken& cancel) {
  std::vector<std::string> warnings;
  std::size_t position = 0;
  for (auto& message : history) {
    ++position;
    if (!message.images) continue;
    auto [images, message_warnings] =
        normalize_provider_images_for_model_input(std::move(message.images), cancel);
    message.images = std::move(images);
    for (auto& warning : message_warnings) {
      warnings.push_back("history message " + std::to_string(position) + " " + warning);
    }
  }
  return {std::move(history), std::move(warnings)};
}

}  // namespace zentova::app::image_input_normalizer
