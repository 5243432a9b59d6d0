#include "desktop/infrastructure/media/frame_extractor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/media/media_programs.hpp"

namespace zentova::infra::media {
namespace fs = std::filesystem;

namespace {

// Fits into 640x640 keeping the aspect ratio; smaller pictures keep their size.
constexpr const char* kFitFilter =
    "scale=w='min(640,iw)':h='min(640,ih)':force_original_aspect_ratio=decrease";

core::ProcessSpec quiet_spec(const std::string& program, std::vector<std::string> args,
                             std::chrono::milliseconds deadline) {
  core::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.stdin_mode = core::Stdio::Null;
  spec.stderr_mode = core::Stdio::Null;
  spec.timeout = deadline;
  spec.output_cap = 64 * 1024;
  spec.die_with_parent = true;
  spec.kill_grace = std::chrono::milliseconds(0);
  return spec;
}

std::vector<std::string> ffmpeg_prelude() {
  return {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
}

void add_still_output(std::vector<std::string>& args, std::size_t input, const fs::path& out) {
  for (std::string arg :
       {std::string("-map"), fmt::format("{}:v:0", input), std::string("-frames:v"),
        std::string("1"), std::string("-vf"), std::string(kFitFilter), std::string("-update"),
        std::string("1"), media_file_argument(out)}) {
    args.push_back(std::move(arg));
  }
}

// Whether ffmpeg ran to its end within the deadline (its exit status does not matter: what
// counts is which files it wrote).
bool ran_to_end(const core::ProcessSpec& spec) {
  auto out = core::run_process(spec);
  return out.has_value() && !out->timed_out && !out->cancelled;
}

// The time in whole milliseconds, the fraction dropped; saturated where it does not fit.
std::int64_t whole_milliseconds(double seconds) {
  const double millis = std::trunc(seconds * 1000.0);
  if (std::isnan(millis)) return 0;
  if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(millis);
}

std::optional<TimestampedFrame> fallback_still(const std::string& program, const fs::path& video,
                                               const fs::path& folder, double duration) {
  const double time = duration > 0 ? duration / 2 : 0.5;
  const fs::path out = folder / (video.filename().string() + ".png");
  std::error_code ignored;
  fs::remove(out, ignored);
  auto args = ffmpeg_prelude();
  for (std::string arg : {std::string("-ss"), seconds_argument(time), std::string("-i"),
                          media_file_argument(video)}) {
    args.push_back(std::move(arg));
  }
  add_still_output(args, 0, out);
  if (!ran_to_end(quiet_spec(program, std::move(args), media_deadlines().thumbnail))) {
    return std::nullopt;
  }
  if (!is_nonempty_file(out)) return std::nullopt;
  make_private(out);
  return TimestampedFrame{out.string(), time};
}

}  // namespace

std::vector<double> timestamps_for_duration(double duration_secs) {
  if (!(duration_secs > 0) || !std::isfinite(duration_secs)) return {0.5};
  const double count = std::clamp(std::ceil(duration_secs / 30.0), 1.0, 10.0);
  const auto n = static_cast<int>(count);
  std::vector<double> out;
  out.reserve(n);
  for (int i = 1; i <= n; ++i) out.push_back(i * duration_secs / (n + 1));
  return out;
}

std::string seconds_argument(double seconds) {
  std::string text = fmt::format("{}", seconds);
  // ffmpeg reads no exponent form; such values are tiny or huge, where fixed notation is exact
  // enough.
  if (text.find_first_of("eE") != std::string::npos) text = fmt::format("{:.6f}", seconds);
  return text;
}

std::optional<double> parse_duration_text(const std::string& text) {
  const std::string trimmed = core::trim(core::to_valid_utf8(text));
  if (trimmed.empty() || trimmed == "N/A" || trimmed == "(null)") return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  if (end != trimmed.c_str() + trimmed.size()) return std::nullopt;
  if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
  return value;
}

std::optional<double> get_video_duration_secs(const std::string& video_path) {
  const auto probe = find_duration_probe();
  const auto video = absolute_video_path(video_path);
  if (!probe || !video || !is_media_file(*video)) return std::nullopt;
  auto out = core::run_process(
      quiet_spec(*probe,
                 {"-v", "error", "-show_entries", "format=duration", "-of",
                  "default=noprint_wrappers=1:nokey=1", media_file_argument(*video)},
                 media_deadlines().duration_probe));
  if (!out || out->timed_out || out->cancelled) return std::nullopt;
  return parse_duration_text(out->stdout_text);
}

std::optional<std::vector<std::string>> run_frames_program(const std::string& program,
                                                           const fs::path& video,
                                                           const fs::path& folder,
                                                           const std::vector<double>& times,
                                                           std::chrono::milliseconds deadline) {
  std::vector<fs::path> outputs;
  auto args = ffmpeg_prelude();
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::int64_t millis = whole_milliseconds(times[i]);
    outputs.push_back(folder / fmt::format("frame_{}_{}.png", millis, i));
    // A still left by an earlier run must not pass for one of this run.
    std::error_code ignored;
    fs::remove(outputs.back(), ignored);
    for (std::string arg : {std::string("-ss"), seconds_argument(times[i]), std::string("-i"),
                            media_file_argument(video)}) {
      args.push_back(std::move(arg));
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) add_still_output(args, i, outputs[i]);
  if (!ran_to_end(quiet_spec(program, std::move(args), deadline))) return std::nullopt;
  std::vector<std::string> lines;
  for (const auto& out : outputs) {
    if (is_nonempty_file(out)) {
      make_private(out);
      lines.push_back(out.string());
    } else {
      lines.emplace_back();
    }
  }
  return lines;
}

std::vector<TimestampedFrame> pair_frame_lines(const std::vector<double>& times,
                                               const std::vector<std::string>& lines) {
  std::vector<TimestampedFrame> frames;
  const std::size_t count = std::min(times.size(), lines.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string line = core::trim(lines[i]);
    std::error_code error;
    if (!line.empty() && fs::exists(line, error)) frames.push_back({line, times[i]});
  }
  std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
    return a.timestamp_secs < b.timestamp_secs;
  });
  return frames;
}

std::vector<TimestampedFrame> extract_video_thumbnails(const std::string& video_path) {
  const auto thumbs = video_thumbs_folder(/*tmp_without_home=*/true);
  const auto video = absolute_video_path(video_path);
  if (!thumbs || !video || !is_media_file(*video)) return {};
  const auto folder = video_media_folder(*thumbs, *video);
  if (!folder) return {};
  const double duration = get_video_duration_secs(video->string()).value_or(0.0);
  const auto times = timestamps_for_duration(duration);
  const auto program = build_or_find_frame_extractor();
  if (!program) return {};
  if (auto lines = run_frames_program(*program, *video, *folder, times, media_deadlines().frames)) {
    auto frames = pair_frame_lines(times, *lines);
    if (!frames.empty()) return frames;
  }
  if (auto still = fallback_still(*program, *video, *folder, duration)) return {*still};
  return {};
}

std::optional<TimestampedFrame> extract_frame_at(const std::string& video_path, double seconds) {
  const auto thumbs = video_thumbs_folder(/*tmp_without_home=*/false);
  const auto video = absolute_video_path(video_path);
  if (!thumbs || !video || !is_media_file(*video)) return std::nullopt;
  const auto folder = video_media_folder(*thumbs, *video);
  const auto program = build_or_find_frame_extractor();
  if (!folder || !program) return std::nullopt;
  const double time = seconds > 0 ? seconds : 0.0;
  auto lines = run_frames_program(*program, *video, *folder, {time}, media_deadlines().frames);
  if (!lines || lines->empty()) return std::nullopt;
  const std::string line = core::trim((*lines)[0]);
  std::error_code error;
  if (line.empty() || !fs::exists(line, error)) return std::nullopt;
  return TimestampedFrame{line, time};
}

}  // namespace zentova::infra::media
