// The image work of the program, run inside the dlopen'd image module. Exceptions never leave
// the exported functions.
#include <cstring>
#include <optional>
#include <string>
#include <vips/vips8>

#include "desktop/infrastructure/image_module/image_module_abi.h"

namespace {

bool vips_ready() {
  static const bool ready = [] { return vips_init("zentova") == 0; }();
  return ready;
}

std::optional<std::string> encode_jpeg(const vips::VImage& image, int quality) {
  try {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(".jpg", &buffer, &size, vips::VImage::option()->set("Q", quality));
    std::string out(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return out;
  } catch (const vips::VError&) {
    return std::nullopt;
  }
}

void keep_smaller(std::optional<std::string>& smallest, std::optional<std::string> candidate) {
  if (candidate && (!smallest || candidate->size() < smallest->size())) {
    smallest = std::move(candidate);
  }
}

std::optional<std::string> recompress(std::string_view image_bytes, std::size_t max_bytes) {
  if (!vips_ready()) return std::nullopt;
  vips::VImage image;
  try {
    image = vips::VImage::new_from_buffer(image_bytes.data(), image_bytes.size(), "");
    // JPEG has no alpha channel and 8-bit samples only.
    if (image.has_alpha()) {
      image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
    }
    image = image.colourspace(VIPS_INTERPRETATION_sRGB).copy_memory();
  } catch (const vips::VError&) {
    return std::nullopt;
  }
  std::optional<std::string> smallest;
  for (int quality : {85, 75, 65}) {
    keep_smaller(smallest, encode_jpeg(image, quality));
    if (smallest && smallest->size() <= max_bytes) return smallest;
  }
  try {
    vips::VImage scaled = image.thumbnail_image(
        2000, vips::VImage::option()->set("height", 2000)->set("size", VIPS_SIZE_DOWN));
    keep_smaller(smallest, encode_jpeg(scaled, 65));
  } catch (const vips::VError&) {
  }
  return smallest;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int zentova_image_abi_version() {
  return ZENTOVA_IMAGE_MODULE_ABI_VERSION;
}

__attribute__((visibility("default"))) int zentova_image_recompress_to_jpeg(
    const unsigned char* data, size_t size, size_t max_bytes, unsigned char** out,
    size_t* out_size) {
  try {
    auto jpeg = recompress(std::string_view(reinterpret_cast<const char*>(data), size), max_bytes);
    if (!jpeg) return 0;
    auto* buffer = static_cast<unsigned char*>(std::malloc(jpeg->size() == 0 ? 1 : jpeg->size()));
    if (buffer == nullptr) return 0;
    std::memcpy(buffer, jpeg->data(), jpeg->size());
    *out = buffer;
    *out_size = jpeg->size();
    return 1;
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) void zentova_image_free(unsigned char* buffer) {
  std::free(buffer);
}

}  // extern "C"
