#include "desktop/cli/command/cli_interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/log/logger.hpp"

namespace zentova::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_pending_signal{0};
std::atomic<int> g_signal_write_fd{-1};

extern "C" void on_cli_interrupt(int sig) {
  const int saved_errno = errno;
  const int fd = g_signal_write_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

// The read end of the signal pipe (non-blocking), created once; -1 when it cannot be.
int signal_read_fd() {
  static const int fd = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_signal_write_fd.store(fds[1]);
    return fds[0];
  }();
  return fd;
}

// The signals caught while it lives; the dispositions before are put back after.
class CaughtSignals {
 public:
  CaughtSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction before {};
      if (::sigaction(kSignals[i], nullptr, &before) != 0) continue;
      if (before.sa_handler == SIG_IGN) continue;  // e.g. a background job's SIGINT
      struct sigaction action {};
      action.sa_handler = on_cli_interrupt;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      if (::sigaction(kSignals[i], &action, nullptr) == 0) previous_[i] = before;
    }
  }
  ~CaughtSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (previous_[i]) ::sigaction(kSignals[i], &*previous_[i], nullptr);
    }
  }
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;

 private:
  static constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};
  std::array<std::optional<struct sigaction>, 2> previous_{};
};

// The first signal read from the pipe, 0 when none is waiting.
int read_signal(int fd) {
  unsigned char byte = 0;
  int first = 0;
  while (::read(fd, &byte, 1) == 1) {
    if (first == 0) first = byte;
  }
  return first;
}

// What the handler thread hands back; shared, so a thread that outlives the call stays sound.
struct WorkState {
  int done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mutex;
  std::optional<CliCommandResponse> response;
  ~WorkState() {
    if (done_fd >= 0) ::close(done_fd);
  }
};

// Waits until the work is done, a signal arrives or `until` passes; the signal, if any.
int wait_for_work_or_signal(const WorkState& state, int signal_fd,
                            std::optional<Clock::time_point> until) {
  while (true) {
    int timeout_ms = -1;
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      if (left.count() <= 0) return 0;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{state.done_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    const int ready = ::poll(fds, signal_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno != EINTR) return 0;
    if (ready > 0 && signal_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
      if (int sig = read_signal(signal_fd); sig != 0) return sig;
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) return 0;
  }
}

bool work_done(WorkState& state) {
  std::lock_guard lock(state.mutex);
  return state.response.has_value();
}

std::string_view signal_name(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace

CliCommandResponse run_interruptible_cli_work(const CliCommand& command,
                                              std::string_view failure_prefix,
                                              std::function<CliCommandResponse()> work,
                                              std::function<bool()> stop) {
  const int signal_fd = signal_read_fd();
  if (signal_fd >= 0) read_signal(signal_fd);  // nothing left over from an earlier command
  CaughtSignals caught;
  auto state = std::make_shared<WorkState>();
  const std::string prefix(failure_prefix);
  std::thread handler([state, command, prefix, work = std::move(work)] {
    CliCommandResponse response;
    try {
      response = work();
    } catch (const std::exception& error) {
      response = CliCommandResponse::error(command, prefix + error.what());
    } catch (...) {
      response = CliCommandResponse::error(command, prefix + "unknown failure");
    }
    {
      std::lock_guard lock(state->mutex);
      state->response = std::move(response);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(state->done_fd, &one, sizeof one);
  });

  const int sig = wait_for_work_or_signal(*state, signal_fd, std::nullopt);
  if (sig != 0) {
    g_pending_signal.store(sig);
    core::Logger().record("INFO", "CLI command interrupted by " + std::string(signal_name(sig)) +
                                      "; stopping its work");
    const auto give_up = Clock::now() + kCliInterruptGrace;
    while (!work_done(*state) && Clock::now() < give_up) {
      if (!stop()) break;
      const auto next = std::min(give_up, Clock::now() + std::chrono::milliseconds(250));
      if (wait_for_work_or_signal(*state, signal_fd, next) != 0) break;
    }
  } else if (signal_fd >= 0) {
    // A signal that came with the end of the work still ends the process.
    if (int late = read_signal(signal_fd); late != 0) g_pending_signal.store(late);
  }
  if (work_done(*state)) {
    handler.join();
  } else {
    handler.detach();  // it owns what it uses; the caller goes on without it
  }
  if (sig != 0) {
    return CliCommandResponse::error(command,
                                     prefix + "interrupted by " + std::string(signal_name(sig)));
  }
  std::lock_guard lock(state->mutex);
  return std::move(*state->response);
}

int take_cli_interrupt_signal() { return g_pending_signal.exchange(0); }

void end_process_by_signal(int sig) {
  std::cout.flush();
  std::cerr.flush();
  core::flush_logs_at_exit(std::chrono::milliseconds(500));
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace zentova::cli
