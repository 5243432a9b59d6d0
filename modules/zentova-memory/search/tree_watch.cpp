#include "modules/zentova-memory/search/tree_watch.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace zentova::memory {
namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose changes by other machines or by a user-space server raise no events here.
bool is_remote_file_system(const std::filesystem::path& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x5346414FUL:  // AFS
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x73757245UL:  // Coda
    case 0x564C0A1EUL:  // virtiofs-like shares (vboxsf)
      return true;
    default:
      return false;
  }
}

}  // namespace

TreeWatch::~TreeWatch() { close(); }

void TreeWatch::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  covered_ = false;
  pending_ = false;
}

bool TreeWatch::watch_tree(const std::filesystem::path& folder) {
  if (::inotify_add_watch(fd_, folder.c_str(), kEvents) < 0) return false;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const auto status = it->symlink_status(ec);
    if (ec) return false;
    if (!std::filesystem::is_directory(status)) continue;
    if (::inotify_add_watch(fd_, it->path().c_str(), kEvents | IN_DONT_FOLLOW) < 0 &&
        errno != ENOENT)
      return false;
  }
  return !ec;
}

void TreeWatch::arm(const std::vector<std::filesystem::path>& roots) {
  close();
  folders_changed_ = false;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  covered_ = true;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec) || is_remote_file_system(root) ||
        !watch_tree(root)) {
      covered_ = false;
      break;
    }
  }
  if (!covered_) close();
}

bool TreeWatch::changed() {
  if (!covered_) return true;
  alignas(struct inotify_event) std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      pending_ = true;
      for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + at, sizeof(event));
        if ((event.mask & (IN_ISDIR | IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_UNMOUNT)) != 0)
          folders_changed_ = true;
        at += sizeof(inotify_event) + event.len;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      pending_ = true;
      folders_changed_ = true;
    }
    break;
  }
  const bool out = pending_;
  pending_ = false;
  return out;
}

}  // namespace zentova::memory
