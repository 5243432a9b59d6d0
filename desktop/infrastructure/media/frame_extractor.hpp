#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Still frames of videos, cut by ffmpeg into the user's private frame folder. Every operation
// answers plain values: a failure is an empty list or no frame, never an error.
namespace zentova::infra::media {

struct TimestampedFrame {
  std::string frame_path;  // absolute path of a PNG that existed when it was returned
  double timestamp_secs = 0;

  bool operator==(const TimestampedFrame&) const = default;
};

// The video's duration in seconds when ffprobe knows it and it is greater than 0.
std::optional<double> get_video_duration_secs(const std::string& video_path);

// Up to ten stills spread over the video (one per started 30 seconds), or, when none could be
// cut, one still at half the duration; empty when nothing could be made.
std::vector<TimestampedFrame> extract_video_thumbnails(const std::string& video_path);

// One still at `seconds` (negative or not a number: 0); none without HOME, ffmpeg or a frame.
std::optional<TimestampedFrame> extract_frame_at(const std::string& video_path, double seconds);

// The sampling times: one per started 30 seconds (1 to 10), evenly spaced inside the video;
// the single time 0.5 when the duration is unknown (not greater than 0).
std::vector<double> timestamps_for_duration(double duration_secs);

// A time as a command-line number: the shortest decimal that reads back to the same value,
// without a fraction for whole values ("15", "2.5").
std::string seconds_argument(double seconds);

// Reads ffprobe's duration text: blank, "N/A", "(null)", unreadable, not finite or not greater
// than 0 give none.
std::optional<double> parse_duration_text(const std::string& text);

// One ffmpeg run that writes a still, fit into 640x640, for every time into `folder`, named
// frame_<whole milliseconds>_<position>.png. The answer has one line per time: the still's path,
// or an empty line when no still came. None when ffmpeg could not run or ran past `deadline`.
std::optional<std::vector<std::string>> run_frames_program(const std::string& program,
                                                           const std::filesystem::path& video,
                                                           const std::filesystem::path& folder,
                                                           const std::vector<double>& times,
                                                           std::chrono::milliseconds deadline);

// Pairs times and program lines in order (up to the shorter list) and keeps the pairs whose
// trimmed line names an existing file.
std::vector<TimestampedFrame> pair_frame_lines(const std::vector<double>& times,
                                               const std::vector<std::string>& lines);

}  // namespace zentova::infra::media
