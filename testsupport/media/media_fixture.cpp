#include "testsupport/media/media_fixture.hpp"

#include <fstream>
#include <string>

#include "core/process/process.hpp"

namespace zentova::testsupport {

bool make_test_video(const std::filesystem::path& path, const TestVideo& video) {
  core::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = {"-nostdin",
               "-hide_banner",
               "-loglevel",
               "error",
               "-y",
               "-f",
               "lavfi",
               "-i",
               video.source + "=duration=" + std::to_string(video.seconds) +
                   ":size=" + std::to_string(video.width) + "x" + std::to_string(video.height) +
                   ":rate=" + std::to_string(video.rate)};
  if (video.with_sound) {
    for (const char* arg : {"-f", "lavfi", "-i", "sine=frequency=440:duration=", "-shortest"}) {
      spec.args.emplace_back(arg);
    }
    spec.args[spec.args.size() - 2] += std::to_string(video.seconds);
  }
  for (const char* arg : {"-pix_fmt", "yuv420p"}) spec.args.emplace_back(arg);
  spec.args.push_back("file:" + path.string());
  spec.stdin_mode = core::Stdio::Null;
  auto out = core::run_process(spec);
  return out && out->success();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(
    const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(24, '\0');
  if (!in.read(head.data(), 24)) return std::nullopt;
  if (head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(head[at])) << 24) |
           (std::uint32_t(std::uint8_t(head[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(head[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(head[at + 3]));
  };
  return std::make_pair(be32(16), be32(20));
}

bool decodes_as_png(const std::filesystem::path& path) {
  core::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = {"-nostdin", "-v",   "error", "-f", "png_pipe", "-i", "file:" + path.string(),
               "-f",       "null", "-"};
  spec.stdin_mode = core::Stdio::Null;
  auto out = core::run_process(spec);
  return out && out->success() && out->stderr_text.empty();
}

}  // namespace zentova::testsupport
