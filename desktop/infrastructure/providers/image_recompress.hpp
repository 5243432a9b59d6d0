#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zentova::infra {

// Re-encodes an image as JPEG at qualities 85, 75 and 65, stopping at the first result within
// `max_bytes`; when none fits, once more scaled down to at most 2000 pixels a side at quality 65.
// Returns the smallest JPEG made (possibly still above the limit), or nothing when the bytes
// could not be decoded. In-process with libvips: no temporary files, so concurrent calls do not
// collide.
std::optional<std::string> recompress_to_jpeg(std::string_view image_bytes, std::size_t max_bytes);

}  // namespace zentova::infra
