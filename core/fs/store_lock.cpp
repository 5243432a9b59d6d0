#include "core/fs/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <system_error>

#include "core/fs/io_error.hpp"
#include "core/fs/private_paths.hpp"

namespace zentova::core {
namespace {

// The in-process side of a store lock. A gate rather than a std::mutex so that a lock may be
// released on another thread than the one that took it (tasks move between threads).
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;

  void enter() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return !held; });
    held = true;
  }
  void leave() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    cv.notify_one();
  }
};

std::filesystem::path canonical_key(const std::filesystem::path& file) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec);
  if (ec) return file.lexically_normal();
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

std::shared_ptr<Gate> gate_for(const std::filesystem::path& key) {
  static std::mutex registry_mutex;
  static auto* registry = new std::map<std::string, std::shared_ptr<Gate>>();
  std::lock_guard lock(registry_mutex);
  auto& slot = (*registry)[key.string()];
  if (!slot) slot = std::make_shared<Gate>();
  return slot;
}

}  // namespace

std::filesystem::path StoreLock::lock_path_for(const std::filesystem::path& file) {
  auto lock_path = file;
  lock_path += ".lock";
  return lock_path;
}

Result<StoreLock> StoreLock::acquire(const std::filesystem::path& file) {
  const auto key = canonical_key(file);
  auto gate = gate_for(key);
  gate->enter();

  const auto lock_path = lock_path_for(key);
  auto fail_with = [&](const std::string& what, int err) {
    gate->leave();
    return fail(
        DomainError::file_system(what + " " + lock_path.string() + ": " + io_error_text(err)));
  };

  // Missing folders are made private; the store itself tightens existing ones.
  if (key.has_parent_path()) (void)create_private_dirs(key.parent_path(), {});
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail_with("Failed to open store lock", errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return fail_with("Failed to lock store", err);
  }
  return StoreLock(std::shared_ptr<void>(gate, gate.get()), fd);
}

StoreLock::StoreLock(StoreLock&& other) noexcept
    : gate_(std::move(other.gate_)), fd_(std::exchange(other.fd_, -1)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StoreLock::~StoreLock() { release(); }

void StoreLock::release() noexcept {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
  if (gate_) {
    static_cast<Gate*>(gate_.get())->leave();
    gate_.reset();
  }
}

}  // namespace zentova::core
