#include "desktop/infrastructure/tools/anchored_fs.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include "core/fs/io_error.hpp"

namespace zentova::infra::tools::anchored {
namespace {

namespace fs = std::filesystem;

tl::unexpected<OpenError> fail(int error_number, bool escaped = false) {
  return tl::make_unexpected(OpenError{error_number, escaped});
}

bool is_escape_errno(int error_number) { return error_number == ELOOP || error_number == EXDEV; }

// openat2 below `dir`; where the kernel lacks it, the same walk one component at a time with
// O_NOFOLLOW (the resolved path holds no "." or ".." components).
int open_beneath(int dir, const fs::path& relative, int flags, mode_t mode) {
  const std::string rel = relative.empty() ? std::string(".") : relative.string();
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof(how));
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);

  std::vector<std::string> parts;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    parts.push_back(part.string());
  }
  if (parts.empty()) return ::openat(dir, ".", flags | O_CLOEXEC, mode);
  int current = ::dup(dir);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next =
        ::openat(current, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(current);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    current = next;
  }
  const int fd2 = ::openat(current, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int saved = errno;
  ::close(current);
  errno = saved;
  return fd2;
}

tl::expected<Fd, OpenError> open_root(const ResolvedToolPath& path) {
  const int fd = ::open(path.root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  return Fd(fd);
}

std::string temp_name(const std::string& base) {
  static std::atomic<std::uint64_t> counter{0};
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + "-" +
         std::to_string(counter.fetch_add(1));
}

// Writes `bytes` as `name` inside `dir` through a temporary sibling.
tl::expected<void, OpenError> replace_in(int dir, const std::string& name, std::string_view bytes) {
  // A new file gets 0666 less the umask; an existing one keeps its mode.
  std::optional<mode_t> keep_mode;
  struct stat existing {};
  if (::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(EISDIR);
    keep_mode = existing.st_mode & 07777;
  }
  const std::string temp = temp_name(name);
  const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          keep_mode ? 0600 : 0666);
  if (fd < 0) return fail(errno);
  Fd file(fd);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::unlinkat(dir, temp.c_str(), 0);
      return fail(saved);
    }
    written += static_cast<std::size_t>(n);
  }
  if ((keep_mode && ::fchmod(file.get(), *keep_mode) != 0) || ::fsync(file.get()) != 0 ||
      ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const int saved = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(saved);
  }
  return {};
}

// mkdir -p below `dir`, one component at a time, never through a link.
tl::expected<Fd, OpenError> make_parents(int dir, const fs::path& relative_parent) {
  Fd current(::dup(dir));
  for (const auto& part : relative_parent) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail(EXDEV, true);
    if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
    const int next =
        ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(errno, errno == ELOOP || errno == ENOTDIR);
    current = Fd(next);
  }
  return current;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<Fd, OpenError> open_file(const ResolvedToolPath& path, int flags) {
  if (!path.root) {
    const int fd = ::open(path.path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    return Fd(fd);
  }
  auto root = open_root(path);
  if (!root) return tl::make_unexpected(root.error());
  const int fd = open_beneath(root->get(), path.relative, flags, 0);
  if (fd < 0) return fail(errno, is_escape_errno(errno));
  return Fd(fd);
}

tl::expected<Fd, OpenError> open_directory(const ResolvedToolPath& path) {
  return open_file(path, O_RDONLY | O_DIRECTORY);
}

tl::expected<void, OpenError> write_file_atomically(const ResolvedToolPath& path,
                                                    std::string_view bytes) {
  if (!path.root) {
    fs::path target = path.path;
    std::error_code ignored;
    if (fs::is_symlink(target, ignored)) {
      auto followed = fs::weakly_canonical(target, ignored);
      if (!ignored) target = followed;
    }
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ignored);
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(errno);
    Fd holder(dir);
    return replace_in(holder.get(), target.filename().string(), bytes);
  }
  if (path.relative.empty()) return fail(EISDIR);
  auto root = open_root(path);
  if (!root) return tl::make_unexpected(root.error());
  auto parent = make_parents(root->get(), path.relative.parent_path());
  if (!parent) return tl::make_unexpected(parent.error());
  // A final link inside the folder would be replaced, never followed.
  struct stat existing {};
  if (::fstatat(parent->get(), path.relative.filename().c_str(), &existing, AT_SYMLINK_NOFOLLOW) ==
          0 &&
      S_ISLNK(existing.st_mode)) {
    return fail(ELOOP, true);
  }
  return replace_in(parent->get(), path.relative.filename().string(), bytes);
}

std::string describe(const ResolvedToolPath& path, const OpenError& error) {
  if (error.escaped && path.root) {
    return file_operations::outside_folder_message(path.original, *path.root);
  }
  return core::io_error_text(error.error_number);
}

}  // namespace zentova::infra::tools::anchored
