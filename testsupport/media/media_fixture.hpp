#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace zentova::testsupport {

struct TestVideo {
  double seconds = 10;
  int width = 320;
  int height = 240;
  int rate = 2;                    // frames per second; low keeps the files small and quick to make
  bool with_sound = false;         // a sine tone as the audio track
  std::string source = "testsrc";  // the lavfi pattern ("testsrc", "smptebars", ...)
};

// Writes an MP4 made by ffmpeg from a lavfi pattern; false when ffmpeg failed.
bool make_test_video(const std::filesystem::path& path, const TestVideo& video);

// (width, height) of a PNG file from its header; none when it is not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(
    const std::filesystem::path& path);

// Whether ffmpeg decodes the file as one PNG image.
bool decodes_as_png(const std::filesystem::path& path);

}  // namespace zentova::testsupport
