#include "desktop/infrastructure/providers/image_recompress.hpp"

#include <dlfcn.h>

#include <system_error>

#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/image_module/image_module_abi.h"

namespace zentova::infra {
namespace {

constexpr const char* kModuleFileName = "zentova-image.so";

std::string dl_error_text() {
  const char* text = ::dlerror();
  return text == nullptr ? std::string("unknown error") : core::to_valid_utf8(text);
}

}  // namespace

std::vector<std::filesystem::path> ImageModule::default_candidates() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back(self.parent_path() / kModuleFileName);
#ifdef ZENTOVA_IMAGE_MODULE_BUILD_PATH
  std::filesystem::path built(ZENTOVA_IMAGE_MODULE_BUILD_PATH);
  if (out.empty() || out.front() != built) out.push_back(std::move(built));
#endif
  return out;
}

Result<ImageModule, std::string> ImageModule::open(
    const std::vector<std::filesystem::path>& candidates) {
  std::string tried;
  for (const auto& path : candidates) {
    if (!tried.empty()) tried += "; ";
    tried += core::to_valid_utf8(path.string());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      tried += ": not found";
      continue;
    }
    // Kept open for the life of the process: the image library does not support unloading.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      tried += ": " + dl_error_text();
      continue;
    }
    auto version = reinterpret_cast<zentova_image_abi_version_fn>(
        ::dlsym(handle, "zentova_image_abi_version"));
    auto recompress = reinterpret_cast<zentova_image_recompress_to_jpeg_fn>(
        ::dlsym(handle, "zentova_image_recompress_to_jpeg"));
    auto free_buffer =
        reinterpret_cast<zentova_image_free_fn>(::dlsym(handle, "zentova_image_free"));
    if (version == nullptr || recompress == nullptr || free_buffer == nullptr ||
        version() != ZENTOVA_IMAGE_MODULE_ABI_VERSION) {
      tried += ": not a matching image module";
      ::dlclose(handle);
      continue;
    }
    return ImageModule(recompress, free_buffer);
  }
  return fail("Image support is not available: the image module could not be loaded (" +
              (tried.empty() ? std::string("no location to look in") : tried) + ")");
}

const Result<ImageModule, std::string>& ImageModule::shared() {
  static const Result<ImageModule, std::string> module = [] {
    auto opened = open(default_candidates());
    if (!opened) core::Logger().record("ERROR", opened.error());
    return opened;
  }();
  return module;
}

std::optional<std::string> ImageModule::recompress_to_jpeg(std::string_view image_bytes,
                                                           std::size_t max_bytes) const {
  unsigned char* out = nullptr;
  std::size_t out_size = 0;
  if (recompress_(reinterpret_cast<const unsigned char*>(image_bytes.data()), image_bytes.size(),
                  max_bytes, &out, &out_size) != 1) {
    return std::nullopt;
  }
  std::string jpeg(reinterpret_cast<const char*>(out), out_size);
  free_(out);
  return jpeg;
}

std::optional<std::string> recompress_to_jpeg(std::string_view image_bytes, std::size_t max_bytes) {
  const auto& module = ImageModule::shared();
  if (!module) return std::nullopt;
  return module->recompress_to_jpeg(image_bytes, max_bytes);
}

}  // namespace zentova::infra
