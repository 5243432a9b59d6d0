#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The Linux media programs behind frame and audio extraction (ffmpeg and ffprobe from PATH),
// the folders their output goes to and the time limits of their runs.
namespace zentova::infra::media {

// The path of ffmpeg on PATH, looked up once per process (later PATH changes are not seen).
std::optional<std::string> build_or_find_frame_extractor();
std::optional<std::string> build_or_find_audio_extractor();
// The path of ffprobe on PATH, looked up once per process.
std::optional<std::string> find_duration_probe();

// The first executable regular file called `name` in the folders of `path_value`.
std::optional<std::string> find_program_in_path(const std::string& name,
                                                const std::string& path_value);

// How long each media program may run before its process group is killed; the step then fails
// quietly.
struct MediaDeadlines {
  std::chrono::milliseconds duration_probe{15'000};
  std::chrono::milliseconds frames{60'000};
  std::chrono::milliseconds thumbnail{20'000};
  std::chrono::milliseconds audio{45'000};
};
MediaDeadlines media_deadlines();
// Replaces the limits (tests shorten them); returns the previous ones.
MediaDeadlines set_media_deadlines(MediaDeadlines deadlines);

// `~/.zentova/video_thumbs`, created private (0700) with its parents. Without HOME: the same
// under "/tmp" when `tmp_without_home`, else none. None when it cannot be created.
std::optional<std::filesystem::path> video_thumbs_folder(bool tmp_without_home);

// The video's own sub-folder of the frame folder, named by the first 16 hexadecimal digits of
// the SHA-256 of its absolute path, so stills of different videos never share a name. Created
// private; none when it cannot be created.
std::optional<std::filesystem::path> video_media_folder(const std::filesystem::path& thumbs_folder,
                                                        const std::filesystem::path& video);

// The video's absolute, lexically normal path; none for an empty path.
std::optional<std::filesystem::path> absolute_video_path(const std::string& path);

// True when the path names a regular file (after symbolic links). FIFOs, devices and folders
// would block or confuse the media programs, so they are never handed over.
bool is_media_file(const std::filesystem::path& path);

// How an input or output path is given to ffmpeg: "file:" and the absolute path, so a name
// such as "http://..." or "concat:a|b" stays a file name.
std::string media_file_argument(const std::filesystem::path& absolute_path);

// Makes a file the program wrote private (0600); quiet on failure.
void make_private(const std::filesystem::path& path);

// True when the file exists, is regular and not empty.
bool is_nonempty_file(const std::filesystem::path& path);

}  // namespace zentova::infra::media
