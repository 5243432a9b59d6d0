#include "core/fs/private_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/fs/io_error.hpp"
#include "core/text/text.hpp"

namespace zentova::core {
namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

std::string shown(const std::filesystem::path& path) { return to_valid_utf8(path.string()); }

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

Result<void, std::string> refuse_foreign(const std::filesystem::path& path, const struct stat& st) {
  if (st.st_uid != ::geteuid()) {
    return tl::unexpected("Refusing " + shown(path) + ": it belongs to another user");
  }
  return {};
}

// Tightens an open file or folder of ours whose mode lets others in.
Result<void, std::string> tighten(int fd, const std::filesystem::path& path, const struct stat& st,
                                  mode_t wanted, const TightenedFn& tightened) {
  if ((st.st_mode & 07777) == wanted || (st.st_mode & 077) == 0) return {};
  if (::fchmod(fd, wanted) != 0) {
    return tl::unexpected("Failed to set permissions on " + shown(path) + ": " +
                          io_error_text(errno));
  }
  if (tightened) {
    tightened("Tightened permissions of " + shown(path) + " from " + mode_text(st.st_mode) +
              " to " + mode_text(wanted) + " (private data)");
  }
  return {};
}

// Checks an open file or folder and tightens it to `wanted`; closes `fd`. With
// `plain_file_only`, anything but a regular file with one link is refused as well.
Result<void, std::string> secure_open(int fd, const std::filesystem::path& path, mode_t wanted,
                                      bool plain_file_only, const TightenedFn& tightened) {
  struct stat st {};
  Result<void, std::string> out;
  if (::fstat(fd, &st) != 0) {
    out = tl::unexpected("Failed to read " + shown(path) + ": " + io_error_text(errno));
  } else if (plain_file_only && !S_ISREG(st.st_mode)) {
    out = tl::unexpected("Refusing " + shown(path) + ": it is not a regular file");
  } else if (auto ours = refuse_foreign(path, st); !ours) {
    out = std::move(ours);
  } else if (plain_file_only && st.st_nlink > 1) {
    out = tl::unexpected("Refusing " + shown(path) + ": it has more than one link");
  } else {
    out = tighten(fd, path, st, wanted, tightened);
  }
  ::close(fd);
  return out;
}

Result<void, std::string> secure_existing_dir(const std::filesystem::path& dir,
                                              const TightenedFn& tightened) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return tl::unexpected("Failed to open folder " + shown(dir) + ": " + io_error_text(errno));
  }
  return secure_open(fd, dir, kPrivateDirMode, false, tightened);
}

}  // namespace

Result<void, std::string> create_private_dirs(const std::filesystem::path& dir,
                                              const std::filesystem::path& root,
                                              const TightenedFn& tightened) {
  if (dir.empty()) return {};
  // Components from the top down, remembering which lie at or below `root`.
  std::vector<std::filesystem::path> chain;
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    chain.push_back(p);
    if (p == p.parent_path()) break;
  }
  bool below_root = false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto& component = *it;
    if (component == root) below_root = true;
    if (::mkdir(component.c_str(), kPrivateDirMode) == 0) {
      // The umask may have cleared bits of 0700; nothing is looser than asked.
      continue;
    }
    if (errno != EEXIST) {
      return tl::unexpected(io_error_text(errno));
    }
    struct stat st {};
    if (::stat(component.c_str(), &st) != 0) return tl::unexpected(io_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return tl::unexpected(io_error_text(ENOTDIR));
    if (below_root) {
      if (auto secured = secure_existing_dir(component, tightened); !secured) return secured;
    }
  }
  return {};
}

Result<void, std::string> create_private_file(const std::filesystem::path& file,
                                              const TightenedFn& tightened) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        kPrivateFileMode);
  if (fd < 0) {
    return tl::unexpected("Failed to open " + shown(file) + ": " + io_error_text(errno));
  }
  return secure_open(fd, file, kPrivateFileMode, true, tightened);
}

Result<void, std::string> tighten_private_file(const std::filesystem::path& file,
                                               const TightenedFn& tightened) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Missing is fine, and a symlink is the user's own arrangement: its target is left alone.
    if (errno == ENOENT || errno == ELOOP) return {};
    return tl::unexpected("Failed to open " + shown(file) + ": " + io_error_text(errno));
  }
  return secure_open(fd, file, kPrivateFileMode, false, tightened);
}

Result<void, std::string> create_private_database_file(const std::filesystem::path& file,
                                                       const TightenedFn& tightened) {
  if (auto made = create_private_file(file, tightened); !made) return made;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::filesystem::path companion = file;
    companion += suffix;
    if (auto secured = tighten_private_file(companion, tightened); !secured) return secured;
  }
  return {};
}

}  // namespace zentova::core
