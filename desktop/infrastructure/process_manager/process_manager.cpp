#include "desktop/infrastructure/process_manager/process_manager.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "core/process/process.hpp"
#include "core/text/text.hpp"

namespace zentova::infra {
namespace {

using namespace std::chrono_literals;

constexpr auto kKillPause = 100ms;
constexpr auto kMaxPoll = 50ms;
// How long output is still read after the shell exited (or was killed).
constexpr auto kReadAfterExit = 500ms;

// An owned pidfd: it names one process for good, so a signal through it never reaches a process
// that later got the same id.
struct Pidfd {
  int fd = -1;
  std::uint32_t pid = 0;
  explicit Pidfd(std::uint32_t target) : pid(target) {
#ifdef SYS_pidfd_open
    fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(target), 0));
#endif
  }
  Pidfd(const Pidfd&) = delete;
  Pidfd& operator=(const Pidfd&) = delete;
  ~Pidfd() {
    if (fd >= 0) ::close(fd);
  }
  bool alive() const {
    if (fd < 0) return false;
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;  // readable once the process has exited
  }
  void signal(int sig) const {
    if (!alive()) return;
    // The group first (it exists while its leader lives), then the process itself.
    ::kill(-static_cast<pid_t>(pid), sig);
#ifdef SYS_pidfd_send_signal
    ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
#endif
  }
};

bool valid_pid(std::uint32_t pid) {
  // Zero or an id that does not fit would signal our own group or every process.
  return pid != 0 && pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
}

SignalTarget pidfd_target(std::uint32_t pid) {
  if (!valid_pid(pid)) return [](int) {};
  auto pidfd = std::make_shared<Pidfd>(pid);
  return [pidfd](int sig) { pidfd->signal(sig); };
}

// The child of one run, shared with its registry entry: the entry can signal the child's group
// only while the run still holds it.
struct RunChild {
  std::mutex mutex;
  core::ChildProcess* child = nullptr;
  void signal(int sig) {
    std::lock_guard lock(mutex);
    if (child) child->signal(sig);
  }
  void release() {
    std::lock_guard lock(mutex);
    child = nullptr;
  }
};

// The lines of one stream kept for the result, and the gate that closes when the run returns.
struct Collector {
  std::mutex mutex;
  std::string text;  // the kept lines joined with "\n"
  bool any = false;
  std::size_t collected = 0;
  bool closed = false;
  std::atomic<bool> full{false};
  std::atomic<bool> closed_flag{false};
};

struct RunState {
  LineCallback on_line;
  StopCheck stop;
  std::size_t limit = kDefaultMaxOutputBytes;
  Collector streams[2];

  void deliver(std::string_view raw, bool is_stderr) {
    if (stop()) return;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string repaired;
    std::string_view line = raw;
    if (!core::is_valid_utf8(raw)) {
      repaired = core::to_valid_utf8(raw);
      line = repaired;
    }
    Collector& collector = streams[is_stderr ? 1 : 0];
    // Past the limit lines are only counted out; the lock is taken again only to close.
    if (!collector.full.load(std::memory_order_relaxed)) {
      std::lock_guard lock(collector.mutex);
      if (collector.closed) return;
      if (collector.collected < limit) {
        collector.collected =
            collector.collected > std::numeric_limits<std::size_t>::max() - line.size() - 1
                ? std::numeric_limits<std::size_t>::max()
                : collector.collected + line.size() + 1;
        if (collector.any) collector.text += '\n';
        collector.text += line;
        collector.any = true;
      }
      if (collector.collected >= limit) collector.full.store(true, std::memory_order_relaxed);
    } else if (collector.closed_flag.load(std::memory_order_relaxed)) {
      return;
    }
    if (on_line) on_line(line, is_stderr);
  }

  std::string take(int index) {
    Collector& collector = streams[index];
    std::lock_guard lock(collector.mutex);
    collector.closed = true;
    collector.closed_flag.store(true);
    return std::move(collector.text);
  }
};

}  // namespace

bool ProcessManager::StopState::is_marked(std::string_view conversation_id) const {
  std::lock_guard lock(stopped_mutex);
  return stopped_conversations.find(conversation_id) != stopped_conversations.end();
}

ProcessManager::ProcessManager()
    : logger_(std::make_shared<core::Logger>()), stop_(std::make_shared<StopState>()) {}

// ---- runs ----

Result<std::string, std::string> ProcessManager::resolve_home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(name)) return std::string(value);
  }
  return fail(std::string("HOME/USERPROFILE is not set"));
}

Result<std::string, std::string> ProcessManager::normalize_working_dir(
    const std::optional<std::string>& working_dir) {
  std::string text = working_dir ? core::trim(*working_dir) : std::string();
  if (text.empty()) text = "~";
  std::string path;
  if (text == "~" || (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\'))) {
    auto home = resolve_home_dir();
    if (!home) return fail(home.error());
    path = text == "~" ? *home : (std::filesystem::path(*home) / text.substr(2)).string();
  } else {
    path = text;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail("Working directory does not exist: " + core::to_valid_utf8(path));
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail("Working directory is not a directory: " + core::to_valid_utf8(path));
  }
  return core::to_valid_utf8(path);
}

Result<ProcessRunOutput, std::string> ProcessManager::run_blocking_with_options(
    std::string_view command, std::optional<std::string> working_dir,
    const ProcessRunOptions& options) {
  return run_streaming_with_options(command, std::move(working_dir), options, nullptr);
}

Result<ProcessRunOutput, std::string> ProcessManager::run_streaming(
    std::string_view command, std::optional<std::string> working_dir, LineCallback on_line) {
  return run_streaming_with_options(command, std::move(working_dir), ProcessRunOptions{},
                                    std::move(on_line));
}

Result<ProcessRunOutput, std::string> ProcessManager::run_streaming_with_options(
    std::string_view command, std::optional<std::string> working_dir,
    const ProcessRunOptions& options, LineCallback on_line) {
  logger_->record("INFO", "Running command: " + std::string(command));
  auto state = std::make_shared<RunState>();
  state->on_line = std::move(on_line);
  state->stop = make_stop_check(options.conversation_id);
  state->limit = options.max_output_bytes.value_or(kDefaultMaxOutputBytes);
  if (state->stop()) return fail(std::string("Cancelled: stop signal received"));
  auto dir = normalize_working_dir(working_dir);
  if (!dir) return fail(dir.error());

  core::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", std::string(command)};
  spec.cwd = *dir;
  for (const auto& [name, value] : options.env) spec.env_overrides[name] = value;
  // Without input text the child reads /dev/null, never our terminal or the approval answers.
  spec.stdin_mode = options.stdin_text ? core::Stdio::Pipe : core::Stdio::Null;
  spec.new_process_group = true;
  spec.die_with_parent = true;
  spec.max_line_bytes = kMaxLineBytes;
  auto child = core::ChildProcess::spawn(spec);
  if (!child) return fail("Failed to spawn: " + child.error());
  const auto pid = static_cast<std::uint32_t>(child->pid());

  auto handle = std::make_shared<RunChild>();
  handle->child = &*child;
  const std::uint64_t id = register_target(
      pid, [handle](int sig) { handle->signal(sig); }, options.conversation_id);

  // The input is written from its own thread while both outputs are read, so a child that
  // floods its output before reading all of its input cannot block the run.
  core::CancellationToken writer_stop;
  std::mutex write_mutex;
  std::optional<std::string> write_error;
  std::thread writer;
  if (options.stdin_text) {
    writer = std::thread([&] {
      auto written = child->write_stdin(*options.stdin_text, writer_stop);
      child->close_stdin();
      if (!written && written.error() != "the child closed its stdin" &&
          written.error() != "cancelled") {
        std::lock_guard lock(write_mutex);
        write_error = written.error();
      }
    });
  }
  child->on_lines(core::Stream::Stdout,
                  [state](std::string_view line) { state->deliver(line, false); });
  child->on_lines(core::Stream::Stderr,
                  [state](std::string_view line) { state->deliver(line, true); });

  int exit_code = -1;
  bool stopped = false;
  std::optional<std::string> failure;
  auto interval = 1ms;
  for (;;) {
    {
      std::lock_guard lock(write_mutex);
      if (write_error) failure = "Failed to write command stdin: " + *write_error;
    }
    if (failure || state->stop()) {
      if (!failure) {
        logger_->record("INFO", "Stop signal - killing process pid=" + std::to_string(pid));
      }
      stopped = true;
      logger_->record("INFO", "Killing PID " + std::to_string(pid) + " with SIGTERM");
      handle->signal(SIGTERM);
      std::this_thread::sleep_for(kKillPause);
      handle->signal(SIGKILL);
      break;
    }
    if (auto status = child->peek_exit()) {
      exit_code = status->signal ? -1 : status->exit_code;
      break;
    }
    std::this_thread::sleep_for(interval);
    interval = std::min<std::chrono::milliseconds>(interval * 2, kMaxPoll);
  }

  unregister(id);
  child->wait_readers(kReadAfterExit);
  ProcessRunOutput output;
  output.stdout_text = state->take(0);
  output.stderr_text = state->take(1);
  output.exit_code = exit_code;

  writer_stop.cancel();
  if (writer.joinable()) writer.join();
  handle->release();
  if (stopped) {
    child->kill();
  } else {
    // The shell has exited; a background job it left keeps running.
    child->try_wait();
    child->detach();
  }
  if (failure) return fail(*failure);
  return output;
}

// ---- registry ----

std::uint64_t ProcessManager::register_target(std::uint32_t pid, SignalTarget signal,
                                              const std::optional<std::string>& conversation_id) {
  const std::uint64_t id = next_id_.fetch_add(1);
  logger_->record("INFO",
                  "Registering process: id=" + std::to_string(id) + ", pid=" + std::to_string(pid));
  {
    std::lock_guard lock(processes_mutex_);
    processes_.insert_or_assign(id, Registered{pid, std::move(signal)});
  }
  if (conversation_id) {
    std::lock_guard lock(conversations_mutex_);
    process_conversations_.insert_or_assign(id, *conversation_id);
  }
  return id;
}

std::uint64_t ProcessManager::register_pid(std::uint32_t pid) {
  return register_target(pid, pidfd_target(pid), std::nullopt);
}

std::uint64_t ProcessManager::register_pid_for(std::string_view conversation_id,
                                               std::uint32_t pid) {
  return register_target(pid, pidfd_target(pid), std::string(conversation_id));
}

void ProcessManager::unregister(std::uint64_t registry_id) {
  std::optional<std::uint32_t> pid;
  {
    std::lock_guard lock(processes_mutex_);
    auto it = processes_.find(registry_id);
    if (it != processes_.end()) {
      pid = it->second.pid;
      processes_.erase(it);
    }
  }
  if (pid) {
    logger_->record("INFO", "Unregistering process: id=" + std::to_string(registry_id) +
                                ", pid=" + std::to_string(*pid));
  }
  std::lock_guard lock(conversations_mutex_);
  process_conversations_.erase(registry_id);
}

void ProcessManager::escalate(
    const std::vector<std::pair<std::uint64_t, Registered>>& victims) const {
  if (victims.empty()) return;
  for (const auto& [id, entry] : victims) {
    logger_->record(
        "INFO", "Killing process: id=" + std::to_string(id) + ", pid=" + std::to_string(entry.pid));
    logger_->record("INFO", "Killing PID " + std::to_string(entry.pid) + " with SIGTERM");
    if (entry.signal) entry.signal(SIGTERM);
  }
  std::this_thread::sleep_for(kKillPause);
  for (const auto& [id, entry] : victims) {
    if (entry.signal) entry.signal(SIGKILL);
  }
}

bool ProcessManager::kill(std::uint64_t registry_id) {
  std::vector<std::pair<std::uint64_t, Registered>> victims;
  {
    std::lock_guard lock(processes_mutex_);
    auto it = processes_.find(registry_id);
    if (it != processes_.end()) {
      victims.emplace_back(it->first, std::move(it->second));
      processes_.erase(it);
    }
  }
  {
    std::lock_guard lock(conversations_mutex_);
    process_conversations_.erase(registry_id);
  }
  escalate(victims);
  return !victims.empty();
}

void ProcessManager::kill_all() {
  std::vector<std::pair<std::uint64_t, Registered>> victims;
  {
    std::lock_guard lock(processes_mutex_);
    for (auto& [id, entry] : processes_) victims.emplace_back(id, std::move(entry));
    processes_.clear();
  }
  {
    std::lock_guard lock(conversations_mutex_);
    process_conversations_.clear();
  }
  escalate(victims);
}

void ProcessManager::kill_pid(std::uint32_t pid) const {
  logger_->record("INFO", "Killing PID " + std::to_string(pid) + " with SIGTERM");
  auto target = pidfd_target(pid);
  target(SIGTERM);
  std::this_thread::sleep_for(kKillPause);
  target(SIGKILL);
}

std::size_t ProcessManager::get_process_count() const {
  std::lock_guard lock(processes_mutex_);
  return processes_.size();
}

bool ProcessManager::has_running_processes() const { return get_process_count() > 0; }

// ---- stop state ----

bool ProcessManager::should_stop_for(std::string_view conversation_id) const {
  return stop_->stop_flag.load() || stop_->is_marked(conversation_id);
}

bool ProcessManager::is_conversation_stopped(std::string_view conversation_id) const {
  return stop_->is_marked(conversation_id);
}

void ProcessManager::signal_stop_for(std::string_view conversation_id) {
  logger_->record("INFO", "Signal stop for conversation " + std::string(conversation_id));
  {
    std::lock_guard lock(stop_->stopped_mutex);
    stop_->stopped_conversations.insert(std::string(conversation_id));
  }
  std::vector<std::uint64_t> tagged;
  {
    std::lock_guard lock(conversations_mutex_);
    for (const auto& [id, conversation] : process_conversations_) {
      if (conversation == conversation_id) tagged.push_back(id);
    }
  }
  std::vector<std::pair<std::uint64_t, Registered>> victims;
  {
    std::lock_guard lock(processes_mutex_);
    for (auto id : tagged) {
      auto it = processes_.find(id);
      if (it == processes_.end()) continue;
      victims.emplace_back(id, std::move(it->second));
      processes_.erase(it);
    }
  }
  {
    std::lock_guard lock(conversations_mutex_);
    for (auto id : tagged) process_conversations_.erase(id);
  }
  escalate(victims);
}

void ProcessManager::reset_for(std::string_view conversation_id) {
  std::lock_guard lock(stop_->stopped_mutex);
  auto it = stop_->stopped_conversations.find(conversation_id);
  if (it != stop_->stopped_conversations.end()) stop_->stopped_conversations.erase(it);
}

void ProcessManager::signal_stop() {
  logger_->record("INFO", "Signal stop received - stopping all processes");
  stop_->stop_flag.store(true);
  stop_->global_stops.fetch_add(1);
  kill_all();
}

void ProcessManager::reset() { stop_->stop_flag.store(false); }

StopCheck ProcessManager::make_stop_check(std::optional<std::string> conversation_id) const {
  const std::uint64_t seen = stop_->global_stops.load();
  return [state = stop_, id = std::move(conversation_id), seen] {
    if (state->global_stops.load() != seen) return true;
    return id ? state->is_marked(*id) : false;
  };
}

StopCheck ProcessManager::make_turn_stop_check(std::string conversation_id) const {
  return make_stop_check(std::move(conversation_id));
}

bool ProcessManager::global_stop_flag() const { return stop_->stop_flag.load(); }

std::uint64_t ProcessManager::global_stop_count() const { return stop_->global_stops.load(); }

ProcessManager& process_manager() {
  static auto* manager = new ProcessManager();
  return *manager;
}

}  // namespace zentova::infra
