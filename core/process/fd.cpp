#include "core/process/fd.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace zentova::core::process_detail {

std::string errno_text(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  ssize_t written = ::write(fd, data, size);
  int error = errno;
  if (written < 0 && error == EPIPE && !was_pending) {
    // Consume the SIGPIPE this write raised, so it is not delivered when the mask is restored.
    struct timespec zero {};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

CancelWake::CancelWake(const CancellationToken& token)
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  int fd = fd_.get();
  if (fd < 0) return;
  registration_ = token.on_cancel([fd] {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
  });
}

int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline,
                 std::optional<std::chrono::milliseconds> cap) {
  long long ms = -1;
  if (deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    ms = std::max<long long>(0, left.count());
  }
  if (cap) ms = ms < 0 ? cap->count() : std::min<long long>(ms, cap->count());
  return static_cast<int>(std::min<long long>(ms, 1'000'000'000));
}

}  // namespace zentova::core::process_detail
