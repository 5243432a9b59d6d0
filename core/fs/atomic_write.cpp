#include "core/fs/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/fs/io_error.hpp"
#include "core/text/text.hpp"

namespace zentova::core {
namespace {

constexpr const char* kFallbackBaseName = "zentova-atomic";

// A path names no parent when it is empty or is only a root ("/").
bool has_parent(const std::filesystem::path& path) {
  return !path.empty() && path.has_relative_path();
}

std::string base_name_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return kFallbackBaseName;
  }
  return name;
}

std::uint64_t now_nanos() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

DomainError fs_error(std::string message) { return DomainError::file_system(std::move(message)); }

}  // namespace

bool write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself durable; failure only weakens durability, never correctness.
void sync_directory(const std::filesystem::path& dir) {
  const std::string name = dir.empty() ? std::string(".") : dir.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

// Removes temporary siblings of `path` left by writers that were killed before their rename:
// names of our pattern whose process no longer exists. A live writer's file is never touched.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string prefix = "." + base_name_of(path) + ".tmp-";
  std::error_code ec;
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    pid_t pid = 0;
    for (char c : rest.substr(0, dash)) {
      if (c < '0' || c > '9' || pid > 100'000'000) {
        pid = 0;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    ::unlink(it->path().c_str());
  }
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& path, std::uint64_t nanos) {
  const std::string name =
      "." + base_name_of(path) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(nanos);
  return path.parent_path() / name;
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                          std::optional<std::uint32_t> mode) {
  if (!has_parent(path)) {
    return fail(
        fs_error("Cannot atomically write to a path with no parent directory: " + path.string()));
  }
  const std::filesystem::path temp = atomic_temp_path(path, now_nanos());
  const std::string temp_name = temp.string();

  // With a mode the content may be a secret: it is never readable by others, not even for the
  // moment between writing and the mode change.
  const mode_t create_mode = mode ? 0600 : 0666;
  const int fd = ::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode);
  if (fd < 0) {
    return fail(
        fs_error("Failed to write temporary file " + temp_name + ": " + io_error_text(errno)));
  }
  auto discard = [&](int fd_to_close) {
    if (fd_to_close >= 0) ::close(fd_to_close);
    ::unlink(temp_name.c_str());
  };

  // The data reaches the disk before the rename, so a crash can't leave the new name pointing
  // at an empty or partial file.
  if (!write_all_fd(fd, bytes) || ::fsync(fd) != 0) {
    const int err = errno;
    discard(fd);
    return fail(
        fs_error("Failed to write temporary file " + temp_name + ": " + io_error_text(err)));
  }
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
    const int err = errno;
    discard(fd);
    return fail(fs_error("Failed to set permissions on temporary file " + temp_name + ": " +
                         io_error_text(err)));
  }
  if (::close(fd) != 0) {
    const int err = errno;
    discard(-1);
    return fail(
        fs_error("Failed to write temporary file " + temp_name + ": " + io_error_text(err)));
  }

  const std::string target = path.string();
  if (::rename(temp_name.c_str(), target.c_str()) != 0) {
    const int err = errno;
    discard(-1);
    return fail(fs_error("Failed to atomically replace " + target + " (" + temp_name + " -> " +
                         target + "): " + io_error_text(err)));
  }
  sync_directory(path.parent_path());
  remove_stale_temporaries(path);

  if (mode && ::chmod(target.c_str(), static_cast<mode_t>(*mode)) != 0) {
    return fail(fs_error("Failed to set permissions on " + target + ": " + io_error_text(errno)));
  }
  return {};
}

}  // namespace zentova::core
