#include "desktop/infrastructure/media/media_programs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/fs/paths.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::media {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> find_once(const char* name) {
  const char* path = std::getenv("PATH");
  return find_program_in_path(name, path != nullptr ? path : "");
}

std::mutex& deadline_mutex() {
  static std::mutex mutex;
  return mutex;
}

MediaDeadlines& deadline_slot() {
  static MediaDeadlines deadlines;
  return deadlines;
}

bool make_private_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error || !fs::is_directory(dir, error)) return false;
  ::chmod(dir.c_str(), 0700);
  return true;
}

}  // namespace

std::optional<std::string> find_program_in_path(const std::string& name,
                                                const std::string& path_value) {
  std::size_t start = 0;
  while (start <= path_value.size()) {
    const std::size_t end = std::min(path_value.find(':', start), path_value.size());
    const std::string dir = path_value.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return std::nullopt;
}

std::optional<std::string> build_or_find_frame_extractor() {
  static const std::optional<std::string> program = find_once("ffmpeg");
  return program;
}

std::optional<std::string> build_or_find_audio_extractor() {
  // One program does both jobs; the slot is the same.
  return build_or_find_frame_extractor();
}

std::optional<std::string> find_duration_probe() {
  static const std::optional<std::string> program = find_once("ffprobe");
  return program;
}

MediaDeadlines media_deadlines() {
  std::lock_guard lock(deadline_mutex());
  return deadline_slot();
}

MediaDeadlines set_media_deadlines(MediaDeadlines deadlines) {
  std::lock_guard lock(deadline_mutex());
  std::swap(deadline_slot(), deadlines);
  return deadlines;
}

namespace {

// In the shared temporary folder a fixed name may have been planted by another user: each
// level must be a real folder (no link) of our own.
bool make_owned_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return false;
  }
  return ::chmod(dir.c_str(), 0700) == 0;
}

}  // namespace

std::optional<fs::path> video_thumbs_folder(bool tmp_without_home) {
  const auto home = core::home_dir_from_env();
  if (!home) {
    if (!tmp_without_home) return std::nullopt;
    const fs::path data = fs::path("/tmp") / ".zentova";
    const fs::path folder = data / "video_thumbs";
    if (!make_owned_dir(data) || !make_owned_dir(folder)) return std::nullopt;
    return folder;
  }
  const fs::path data = *home / ".zentova";
  const fs::path folder = data / "video_thumbs";
  if (!make_private_dir(data) || !make_private_dir(folder)) return std::nullopt;
  return folder;
}

std::optional<fs::path> video_media_folder(const fs::path& thumbs_folder, const fs::path& video) {
  const fs::path folder = thumbs_folder / core::sha256_hex(video.string()).substr(0, 16);
  if (!make_private_dir(folder)) return std::nullopt;
  return folder;
}

std::optional<fs::path> absolute_video_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  fs::path absolute = fs::absolute(fs::path(path), error);
  if (error) return std::nullopt;
  return absolute.lexically_normal();
}

bool is_media_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string media_file_argument(const fs::path& absolute_path) {
  return "file:" + absolute_path.string();
}

void make_private(const fs::path& path) { ::chmod(path.c_str(), 0600); }

bool is_nonempty_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace zentova::infra::media
