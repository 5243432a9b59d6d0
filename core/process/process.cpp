#include "core/process/process.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/process/fd.hpp"
#include "core/process/launch.hpp"

namespace zentova::core {

using process_detail::CancelWake;
using process_detail::errno_text;
using process_detail::Fd;
using process_detail::poll_timeout;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Without a pidfd the exit is noticed by polling this often.
constexpr std::chrono::milliseconds kExitPollInterval{20};
// After a kill, how long to keep reading pipes that someone outside the group still holds.
constexpr std::chrono::milliseconds kDrainAfterKill{500};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

ExitStatus to_exit_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exit_code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

// Reads one pipe, keeping partial lines between calls.
struct LineSource {
  std::mutex mutex;
  Fd fd;
  std::string buffer;
  std::size_t start = 0;  // where the unread part of `buffer` begins
  bool eof = false;
  std::size_t max_line = 0;  // 0: lines are kept whole

  // Moves the next complete line (or the final unterminated one at EOF) into `line`; a line
  // longer than `max_line` comes in pieces of that size. Lines are taken from `start` on; the
  // consumed front is dropped once per read, so many short lines cost no repeated moves.
  bool take_line(std::string& line) {
    const std::size_t available = buffer.size() - start;
    const auto newline = buffer.find('\n', start);
    const std::size_t length = newline == std::string::npos ? available : newline - start;
    if (max_line > 0 && length > max_line) {
      line.assign(buffer, start, max_line);
      start += max_line;
      return true;
    }
    if (newline != std::string::npos) {
      line.assign(buffer, start, length);
      start = newline + 1;
      return true;
    }
    if (eof && available > 0) {
      line.assign(buffer, start, available);
      buffer.clear();
      start = 0;
      return true;
    }
    return false;
  }

  // One read(); false on a hard error.
  bool fill(std::string& error) {
    char chunk[kReadChunk];
    for (;;) {
      ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
      if (got > 0) {
        buffer.erase(0, start);
        start = 0;
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
      }
      if (got == 0) {
        eof = true;
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      error = fmt::format("read failed: {}", errno_text(errno));
      eof = true;
      return false;
    }
  }
};

}  // namespace

struct ChildProcess::Impl {
  pid_t pid = -1;
  bool own_group = true;
  std::string program;
  std::optional<Clock::time_point> deadline;
  std::chrono::milliseconds kill_grace{2'000};
  Fd pidfd;

  std::mutex stdin_mutex;
  Fd stdin_fd;
  LineSource sources[2];

  std::mutex state_mutex;
  std::optional<ExitStatus> status;
  bool detached = false;

  // Reader threads of on_lines(); `stop_readers` wakes them when the handle goes away.
  Fd stop_readers{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::vector<std::thread> readers;
  std::mutex readers_mutex;
  std::condition_variable readers_changed;
  std::size_t readers_ended = 0;

  LineSource& source(Stream stream) { return sources[stream == Stream::Stdout ? 0 : 1]; }

  // Reaps if the child has exited; never blocks.
  std::optional<ExitStatus> try_reap() {
    std::lock_guard lock(state_mutex);
    if (status) return status;
    int raw = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid) {
      status = to_exit_status(raw);
    } else if (got < 0 && errno == ECHILD) {
      // Someone else reaped it; nothing more is known.
      status = ExitStatus{};
    }
    return status;
  }

  ExitStatus reap_blocking() {
    std::lock_guard lock(state_mutex);
    if (status) return *status;
    int raw = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &raw, 0);
    } while (got < 0 && errno == EINTR);
    status = got == pid ? to_exit_status(raw) : ExitStatus{};
    return *status;
  }

  // Exit status without reaping (waitid with WNOWAIT); nothing while running.
  std::optional<ExitStatus> peek() {
    std::lock_guard lock(state_mutex);
    if (status) return status;
    siginfo_t info{};
    int got;
    do {
      got = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return ExitStatus{};  // not ours to wait for: nothing more is known
    if (info.si_pid == 0) return std::nullopt;
    ExitStatus out;
    if (info.si_code == CLD_EXITED) {
      out.exit_code = info.si_status;
    } else {
      out.signal = info.si_status;
    }
    return out;
  }

  // Signals the group only while the leader is unreaped, so neither id can have been reused.
  void signal_unreaped(int sig) {
    std::lock_guard lock(state_mutex);
    if (status) return;
    ::kill(own_group ? -pid : pid, sig);
  }

  // Signals the group (it may outlive its reaped leader), else the child while unreaped.
  void signal_child(int sig) {
    std::lock_guard lock(state_mutex);
    if (own_group) {
      ::kill(-pid, sig);
    } else if (!status) {
      ::kill(pid, sig);
    }
  }

  ExitStatus kill_and_reap(bool timed_out, bool cancelled) {
    signal_child(SIGKILL);
    ExitStatus out = reap_blocking();
    out.timed_out = out.timed_out || timed_out;
    out.cancelled = out.cancelled || cancelled;
    std::lock_guard lock(state_mutex);
    status = out;
    return out;
  }

  enum class Wake { Exited, Deadline, Cancelled, Timeout };

  // Waits for the exit, the spawn deadline, the token or `until`, whichever comes first.
  Wake wait_until(std::optional<Clock::time_point> until, const CancellationToken& token) {
    CancelWake wake(token);
    for (;;) {
      if (try_reap()) return Wake::Exited;
      if (token.is_cancelled()) return Wake::Cancelled;
      auto now = Clock::now();
      if (deadline && now >= *deadline) return Wake::Deadline;
      if (until && now >= *until) return Wake::Timeout;
      std::optional<Clock::time_point> next = deadline;
      if (until && (!next || *until < *next)) next = until;
      pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
      int timeout =
          poll_timeout(next, pidfd.valid() ? std::nullopt : std::optional(kExitPollInterval));
      ::poll(fds, 2, timeout);
    }
  }

  Result<ExitStatus, std::string> finish_wait(Wake wake) {
    switch (wake) {
      case Wake::Exited:
        return *try_reap();
      case Wake::Deadline:
        return kill_and_reap(true, false);
      case Wake::Cancelled:
        return kill_and_reap(false, true);
      case Wake::Timeout:
        break;
    }
    return fail(std::string("timed out"));
  }

  void stop_reader_threads() {
    std::uint64_t one = 1;
    if (stop_readers.valid()) {
      [[maybe_unused]] ssize_t ignored = ::write(stop_readers.get(), &one, sizeof one);
    }
    for (auto& reader : readers) {
      if (reader.get_id() == std::this_thread::get_id()) {
        reader.detach();
      } else if (reader.joinable()) {
        reader.join();
      }
    }
    readers.clear();
  }

  ~Impl() {
    bool keep;
    {
      std::lock_guard lock(state_mutex);
      keep = detached;
    }
    if (!keep) {
      signal_child(SIGKILL);
      stop_reader_threads();
      reap_blocking();
      return;
    }
    stop_reader_threads();
    std::lock_guard lock(state_mutex);
    if (!status) {
      // Still our child: reap it whenever it ends, so it never lingers as a zombie.
      std::thread([pid = pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

namespace {

// PR_SET_PDEATHSIG fires when the *thread* that forked ends, and pool threads come and go: a
// child that must die with the process is forked from one thread that lives as long as it.
Result<process_detail::Launched, std::string> launch_from_lasting_thread(const ProcessSpec& spec) {
  struct Forker {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
  };
  static Forker* forker = [] {
    auto* created = new Forker();  // lives until the process ends, like its thread
    std::thread([created] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(created->mutex);
          created->ready.wait(lock, [&] { return !created->jobs.empty(); });
          job = std::move(created->jobs.front());
          created->jobs.pop_front();
        }
        job();
      }
    }).detach();
    return created;
  }();
  std::promise<Result<process_detail::Launched, std::string>> done;
  auto result = done.get_future();
  {
    std::lock_guard lock(forker->mutex);
    forker->jobs.emplace_back([&] { done.set_value(process_detail::launch(spec)); });
  }
  forker->ready.notify_one();
  return result.get();
}

}  // namespace

Result<ChildProcess, std::string> ChildProcess::spawn(const ProcessSpec& spec) {
  auto launched =
      spec.die_with_parent ? launch_from_lasting_thread(spec) : process_detail::launch(spec);
  if (!launched) return fail(launched.error());
  auto impl = std::make_unique<Impl>();
  impl->pid = launched->pid;
  impl->own_group = spec.new_process_group;
  impl->program = spec.program;
  impl->kill_grace = spec.kill_grace;
  if (spec.timeout) impl->deadline = Clock::now() + *spec.timeout;
  impl->pidfd.reset(open_pidfd(launched->pid));
  impl->stdin_fd = std::move(launched->stdin_fd);
  if (impl->stdin_fd.valid()) process_detail::set_nonblocking(impl->stdin_fd.get());
  impl->sources[0].fd = std::move(launched->stdout_fd);
  impl->sources[1].fd = std::move(launched->stderr_fd);
  for (auto& source : impl->sources) {
    source.max_line = spec.max_line_bytes;
    if (source.fd.valid()) {
      process_detail::set_nonblocking(source.fd.get());
    } else {
      source.eof = true;
    }
  }
  return ChildProcess(std::move(impl));
}

pid_t ChildProcess::pid() const { return impl_->pid; }

Result<void, std::string> ChildProcess::write_stdin(std::string_view bytes,
                                                    const CancellationToken& token) {
  std::lock_guard lock(impl_->stdin_mutex);
  if (!impl_->stdin_fd.valid()) return fail(std::string("stdin is closed"));
  CancelWake wake(token);
  while (!bytes.empty()) {
    ssize_t written =
        process_detail::write_without_sigpipe(impl_->stdin_fd.get(), bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EPIPE) return fail(std::string("the child closed its stdin"));
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail(fmt::format("write to stdin failed: {}", errno_text(errno)));
    }
    if (token.is_cancelled()) return fail(std::string("cancelled"));
    pollfd fds[2] = {{impl_->stdin_fd.get(), POLLOUT, 0}, {wake.fd(), POLLIN, 0}};
    ::poll(fds, 2, -1);
  }
  return {};
}

void ChildProcess::close_stdin() {
  std::lock_guard lock(impl_->stdin_mutex);
  impl_->stdin_fd.reset();
}

Result<std::optional<std::string>, std::string> ChildProcess::read_line(
    Stream stream, const CancellationToken& token,
    std::optional<std::chrono::milliseconds> timeout) {
  LineSource& source = impl_->source(stream);
  std::lock_guard lock(source.mutex);
  std::optional<Clock::time_point> until;
  if (timeout) until = Clock::now() + *timeout;
  CancelWake wake(token);
  std::string line;
  for (;;) {
    if (source.take_line(line)) return std::optional<std::string>(std::move(line));
    if (source.eof) return std::optional<std::string>();
    if (token.is_cancelled()) return fail(std::string("cancelled"));
    if (until && Clock::now() >= *until) return fail(std::string("timed out"));
    pollfd fds[2] = {{source.fd.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, poll_timeout(until));
    if (ready > 0 && fds[0].revents != 0) {
      std::string error;
      if (!source.fill(error)) return fail(error);
    }
  }
}

void ChildProcess::on_lines(Stream stream, std::function<void(std::string_view line)> on_line,
                            std::function<void()> on_end) {
  Impl* impl = impl_.get();
  LineSource* source = &impl->source(stream);
  impl->readers.emplace_back(
      [impl, source, on_line = std::move(on_line), on_end = std::move(on_end)] {
        std::lock_guard lock(source->mutex);
        std::string line;
        for (;;) {
          while (source->take_line(line)) on_line(line);
          if (source->eof) break;
          pollfd fds[2] = {{source->fd.get(), POLLIN, 0}, {impl->stop_readers.get(), POLLIN, 0}};
          if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
          if (fds[1].revents != 0) return;  // the handle is going away
          if (fds[0].revents != 0) {
            std::string error;
            source->fill(error);
          }
        }
        if (on_end) on_end();
        {
          std::lock_guard ended(impl->readers_mutex);
          ++impl->readers_ended;
        }
        impl->readers_changed.notify_all();
      });
}

int ChildProcess::take_stream_fd(Stream stream) {
  LineSource& source = impl_->source(stream);
  std::lock_guard lock(source.mutex);
  return source.fd.release();
}

bool ChildProcess::wait_readers(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->readers_mutex);
  return impl_->readers_changed.wait_for(
      lock, timeout, [&] { return impl_->readers_ended >= impl_->readers.size(); });
}

std::optional<ExitStatus> ChildProcess::peek_exit() { return impl_->peek(); }

void ChildProcess::signal(int sig) { impl_->signal_unreaped(sig); }

Result<ExitStatus, std::string> ChildProcess::wait(const CancellationToken& token) {
  return impl_->finish_wait(impl_->wait_until(std::nullopt, token));
}

Result<std::optional<ExitStatus>, std::string> ChildProcess::wait_for(
    std::chrono::milliseconds timeout, const CancellationToken& token) {
  auto wake = impl_->wait_until(Clock::now() + timeout, token);
  if (wake == Impl::Wake::Timeout) return std::optional<ExitStatus>();
  auto status = impl_->finish_wait(wake);
  if (!status) return fail(status.error());
  return std::optional<ExitStatus>(*status);
}

std::optional<ExitStatus> ChildProcess::try_wait() { return impl_->try_reap(); }

ExitStatus ChildProcess::terminate() {
  if (auto done = impl_->try_reap()) return *done;
  impl_->signal_child(SIGTERM);
  CancellationToken never;
  auto wake = impl_->wait_until(Clock::now() + impl_->kill_grace, never);
  if (wake == Impl::Wake::Exited) {
    // The leader is gone; members of its group that ignored SIGTERM are not left behind.
    if (impl_->own_group) impl_->signal_child(SIGKILL);
    return *impl_->try_reap();
  }
  return impl_->kill_and_reap(wake == Impl::Wake::Deadline, false);
}

ExitStatus ChildProcess::kill() { return impl_->kill_and_reap(false, false); }

void ChildProcess::detach() {
  std::lock_guard lock(impl_->state_mutex);
  impl_->detached = true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Appends to `out` up to `cap` bytes in total (0: no cap); reports whether some were dropped.
bool append_capped(std::string& out, const char* data, std::size_t size, std::size_t cap) {
  if (cap == 0) {
    out.append(data, size);
    return false;
  }
  std::size_t room = out.size() < cap ? cap - out.size() : 0;
  out.append(data, std::min(room, size));
  return size > room;
}

}  // namespace

Result<ProcessOutput, std::string> run_process(const ProcessSpec& spec,
                                               const CancellationToken& token) {
  ProcessSpec adjusted = spec;
  if (!spec.stdin_data && adjusted.stdin_mode == Stdio::Pipe) adjusted.stdin_mode = Stdio::Null;
  auto child = ChildProcess::spawn(adjusted);
  if (!child) return fail(child.error());
  ChildProcess::Impl& impl = *child->impl_;

  ProcessOutput output;
  std::string_view pending_input = spec.stdin_data ? std::string_view(*spec.stdin_data) : "";
  if (pending_input.empty()) impl.stdin_fd.reset();
  Fd* outputs[2] = {&impl.sources[0].fd, &impl.sources[1].fd};
  std::string* texts[2] = {&output.stdout_text, &output.stderr_text};
  std::optional<Clock::time_point> killed_at;
  std::optional<Clock::time_point> exited_at;
  bool exited = false;
  CancelWake wake(token);
  char chunk[kReadChunk];

  for (;;) {
    exited = exited || impl.try_reap().has_value();
    if (exited && !exited_at) exited_at = Clock::now();
    bool reading = outputs[0]->valid() || outputs[1]->valid();
    if (exited && !reading) break;
    if (killed_at && Clock::now() - *killed_at >= kDrainAfterKill) break;
    if (exited_at && spec.read_after_exit && Clock::now() - *exited_at >= *spec.read_after_exit) {
      break;  // something outside the reaped leader still holds the pipes
    }

    if (!killed_at) {
      if (token.is_cancelled()) {
        output.cancelled = true;
      } else if (impl.deadline && Clock::now() >= *impl.deadline) {
        output.timed_out = true;
      }
      if (output.cancelled || output.timed_out) {
        impl.signal_child(SIGKILL);
        impl.stdin_fd.reset();
        killed_at = Clock::now();
        continue;
      }
    }

    std::vector<pollfd> fds;
    if (impl.stdin_fd.valid()) fds.push_back({impl.stdin_fd.get(), POLLOUT, 0});
    for (Fd* fd : outputs) {
      if (fd->valid()) fds.push_back({fd->get(), POLLIN, 0});
    }
    if (!exited && impl.pidfd.valid()) fds.push_back({impl.pidfd.get(), POLLIN, 0});
    if (!killed_at) fds.push_back({wake.fd(), POLLIN, 0});

    std::optional<Clock::time_point> next =
        killed_at ? std::optional(*killed_at + kDrainAfterKill) : impl.deadline;
    if (exited_at && spec.read_after_exit) {
      const auto until = *exited_at + *spec.read_after_exit;
      if (!next || until < *next) next = until;
    }
    bool poll_for_exit = !exited && !impl.pidfd.valid();
    int timeout =
        poll_timeout(next, poll_for_exit ? std::optional(kExitPollInterval) : std::nullopt);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      return fail(fmt::format("waiting for {} failed: {}", spec.program, errno_text(errno)));
    }
    for (const pollfd& entry : fds) {
      if (entry.revents == 0) continue;
      if (entry.fd == impl.stdin_fd.get() && impl.stdin_fd.valid()) {
        ssize_t written = process_detail::write_without_sigpipe(entry.fd, pending_input.data(),
                                                                pending_input.size());
        if (written > 0) {
          pending_input.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
          pending_input = {};  // the child stopped reading; what is left has nowhere to go
        }
        if (pending_input.empty()) impl.stdin_fd.reset();
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (!outputs[i]->valid() || entry.fd != outputs[i]->get()) continue;
        ssize_t got = ::read(entry.fd, chunk, sizeof chunk);
        if (got > 0) {
          if (append_capped(*texts[i], chunk, static_cast<std::size_t>(got), spec.output_cap)) {
            output.truncated = true;
          }
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          outputs[i]->reset();
        }
      }
    }
  }

  ExitStatus status = impl.reap_blocking();
  // What the child started (a background job, a launched application) is left running.
  if (spec.read_after_exit && !killed_at) child->detach();
  output.exit_code = status.exit_code;
  output.signal = status.signal;
  return output;
}

Result<pid_t, std::string> spawn_detached(const ProcessSpec& spec) {
  return process_detail::launch_detached(spec);
}

}  // namespace zentova::core
