#pragma once

// Internal to core/process: small POSIX helpers shared by the launcher and the handle.

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/runtime/cancellation.hpp"

namespace zentova::core::process_detail {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::string errno_text(int error);

// Both ends carry O_CLOEXEC.
bool make_pipe(Fd& read_end, Fd& write_end);

bool set_nonblocking(int fd);

// write() that turns a closed reader into EPIPE without raising SIGPIPE in this process.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size);

// An eventfd that becomes readable when the token is cancelled, for poll() sets.
class CancelWake {
 public:
  explicit CancelWake(const CancellationToken& token);
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  CancelRegistration registration_;
};

// Milliseconds for poll() until `deadline` (or -1 for none), at most `cap` when given.
int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline,
                 std::optional<std::chrono::milliseconds> cap = std::nullopt);

}  // namespace zentova::core::process_detail
