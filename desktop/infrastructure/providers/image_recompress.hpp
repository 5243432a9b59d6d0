#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

namespace zentova::infra {

// The image module (zentova-image.so), opened with dlopen on the first image operation so that
// runs without image work never load the image library.
class ImageModule {
 public:
  // Where the module is looked for, in order: beside the running executable, then where the
  // build placed it.
  static std::vector<std::filesystem::path> default_candidates();

  // Opens the first candidate that exists. The error says that image support is unavailable and
  // names every path tried.
  static Result<ImageModule, std::string> open(
      const std::vector<std::filesystem::path>& candidates);

  // The module of this process, opened once on first use.
  static const Result<ImageModule, std::string>& shared();

  // See recompress_to_jpeg.
  std::optional<std::string> recompress_to_jpeg(std::string_view image_bytes,
                                                std::size_t max_bytes) const;

 private:
  using RecompressFn = int (*)(const unsigned char*, std::size_t, std::size_t, unsigned char**,
                               std::size_t*);
  using FreeFn = void (*)(unsigned char*);
  ImageModule(RecompressFn recompress, FreeFn free_buffer)
      : recompress_(recompress), free_(free_buffer) {}

  RecompressFn recompress_;
  FreeFn free_;
};

// Re-encodes an image as JPEG at qualities 85, 75 and 65, stopping at the first result within
// `max_bytes`; when none fits, once more scaled down to at most 2000 pixels a side at quality 65.
// Returns the smallest JPEG made (possibly still above the limit), or nothing when the bytes
// could not be decoded or the image module is unavailable (logged once at ERROR). No temporary
// files, so concurrent calls do not collide.
std::optional<std::string> recompress_to_jpeg(std::string_view image_bytes, std::size_t max_bytes);

}  // namespace zentova::infra
