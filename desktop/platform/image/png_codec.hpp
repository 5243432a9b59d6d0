#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

// The small image layer of the screenshot tool: PNG encoding and decoding of 8-bit RGB pixels,
// a downscale to a longest side, and the size read from a PNG or JPEG header. These few
// functions are the only place that touches an image library.
namespace zentova::platform {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes, rows top to bottom
};

Result<std::string, std::string> encode_png(const RgbImage& image);
Result<RgbImage, std::string> decode_png(std::string_view bytes);

// Scaled down (area average) so that neither side exceeds `longest_side`, keeping the aspect
// ratio; an image already within it is returned unchanged.
RgbImage downscale_to_longest_side(const RgbImage& image, std::uint32_t longest_side);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Width and height from a PNG's IHDR or a JPEG's start-of-frame segment.
Result<ImageSize, std::string> read_image_size(std::string_view bytes);

}  // namespace zentova::platform
