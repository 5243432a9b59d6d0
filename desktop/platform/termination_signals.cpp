#include "desktop/platform/termination_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace zentova::platform {
namespace {

std::atomic<int> g_read_fd{-1};
std::atomic<int> g_write_fd{-1};

extern "C" void on_termination_signal(int) {
  // The interrupted code may be between a failing call and its errno check.
  const int saved_errno = errno;
  int fd = g_write_fd.load();
  if (fd >= 0) {
    const char byte = 's';
    [[maybe_unused]] auto ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

bool TerminationSignals::install() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (g_read_fd.load() >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_read_fd.store(fds[0]);
  g_write_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

bool TerminationSignals::installed() { return g_read_fd.load() >= 0; }

int TerminationSignals::read_fd() { return g_read_fd.load(); }

bool TerminationSignals::drain() {
  int fd = g_read_fd.load();
  if (fd < 0) return false;
  bool any = false;
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) any = true;
  return any;
}

}  // namespace zentova::platform
