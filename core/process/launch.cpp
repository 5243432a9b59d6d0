#include "core/process/launch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace zentova::core::process_detail {
namespace {

enum Stage : int { kStageExec = 1, kStageChdir, kStageSetup, kStageFork, kStagePid };

// What the child reports through the status pipe before exec (kind kStagePid carries the
// grandchild's pid in a detached start).
struct Report {
  int stage;
  int value;
};

// Everything the child needs, built before fork: after fork only async-signal-safe calls.
struct Plan {
  std::string path;
  std::vector<std::string> arg_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  bool has_cwd = false;
  int stdio[3] = {-1, -1, -1};  // -1: inherit
  bool new_group = true;
  bool die_with_parent = false;
  pid_t parent = 0;
  int max_fd = 1024;
};

std::vector<std::string> effective_environment(const ProcessSpec& spec) {
  std::map<std::string, std::string> vars;
  if (spec.env) {
    vars = *spec.env;
  } else {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      auto eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  for (const auto& [key, value] : spec.env_overrides) vars[key] = value;
  for (const auto& key : spec.env_remove) vars.erase(key);
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
  return out;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// PATH lookup as the child would do it, with the child's PATH.
Result<std::string, std::string> resolve_program(const std::string& program,
                                                 const std::vector<std::string>& env) {
  if (program.empty()) return fail(std::string("program name is empty"));
  if (program.find('/') != std::string::npos) return program;
  std::string path_value = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) {
      path_value = entry.substr(5);
      break;
    }
  }
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    std::string dir = path_value.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return fail(fmt::format("program not found: {}", program));
}

int open_null() { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

Result<Plan, std::string> make_plan(const ProcessSpec& spec) {
  Plan plan;
  plan.env_storage = effective_environment(spec);
  auto path = resolve_program(spec.program, plan.env_storage);
  if (!path) return fail(path.error());
  plan.path = *path;
  plan.arg_storage.push_back(spec.program);
  plan.arg_storage.insert(plan.arg_storage.end(), spec.args.begin(), spec.args.end());
  for (auto& arg : plan.arg_storage) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  for (auto& entry : plan.env_storage) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  if (spec.cwd) {
    plan.cwd = *spec.cwd;
    plan.has_cwd = true;
  }
  plan.new_group = spec.new_process_group;
  plan.die_with_parent = spec.die_with_parent;
  plan.parent = ::getpid();
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    plan.max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }
  return plan;
}

// For a failed system call before the child exists; reads errno.
std::string start_failure(const ProcessSpec& spec, const char* call) {
  return fmt::format("cannot start {}: {} failed: {}", spec.program, call, errno_text(errno));
}

void report(int fd, int stage, int value) {
  Report message{stage, value};
  [[maybe_unused]] ssize_t ignored = ::write(fd, &message, sizeof message);
}

void close_from(int first, int keep, int max_fd) {
  auto close_range_or_loop = [max_fd](unsigned from, unsigned to) {
    if (from > to) return;
    if (::close_range(from, to, 0) == 0) return;
    for (unsigned fd = from; fd <= to && fd < static_cast<unsigned>(max_fd); ++fd) ::close(fd);
  };
  close_range_or_loop(first, static_cast<unsigned>(keep) - 1);
  close_range_or_loop(static_cast<unsigned>(keep) + 1, UINT_MAX);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const Plan& plan, int report_fd, bool own_group) {
  if (plan.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) _exit(127);
  }
  if (own_group && ::setpgid(0, 0) != 0) {
    report(report_fd, kStageSetup, errno);
    _exit(127);
  }
  // Dispositions set to "ignore" survive exec; give the program the defaults.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Move the sources out of 0..2 first so that no dup2 overwrites another source.
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (plan.stdio[i] < 0) continue;
    moved[i] = ::fcntl(plan.stdio[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) {
      report(report_fd, kStageSetup, errno);
      _exit(127);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) {
      report(report_fd, kStageSetup, errno);
      _exit(127);
    }
  }
  if (plan.has_cwd && ::chdir(plan.cwd.c_str()) != 0) {
    report(report_fd, kStageChdir, errno);
    _exit(127);
  }
  close_from(3, report_fd, plan.max_fd);
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  report(report_fd, kStageExec, errno);
  _exit(127);
}

std::string describe_failure(const ProcessSpec& spec, const Report& failure) {
  switch (failure.stage) {
    case kStageExec:
      if (failure.value == ENOENT) return fmt::format("program not found: {}", spec.program);
      return fmt::format("cannot run {}: {}", spec.program, errno_text(failure.value));
    case kStageChdir:
      return fmt::format("cannot start {}: cannot change to directory {}: {}", spec.program,
                         spec.cwd.value_or(""), errno_text(failure.value));
    case kStageFork:
      return fmt::format("cannot start {}: fork failed: {}", spec.program,
                         errno_text(failure.value));
    default:
      return fmt::format("cannot start {}: {}", spec.program, errno_text(failure.value));
  }
}

// Reads reports until every writer is gone (exec closes the child's copy).
std::vector<Report> read_reports(int fd) {
  std::vector<Report> reports;
  Report message{};
  std::size_t have = 0;
  for (;;) {
    ssize_t got = ::read(fd, reinterpret_cast<char*>(&message) + have, sizeof message - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
    if (have == sizeof message) {
      reports.push_back(message);
      have = 0;
    }
  }
  return reports;
}

void reap_blocking(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// PR_SET_PDEATHSIG fires when the thread that forked exits, not the process; pool threads
// come and go, so children that must die with us are forked from one thread that never ends.
class SpawnerThread {
 public:
  static SpawnerThread& instance() {
    static SpawnerThread* spawner = new SpawnerThread();
    return *spawner;
  }

  template <class F>
  auto run(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto future = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    cv_.notify_one();
    return future.get();
  }

 private:
  SpawnerThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          cv_.wait(lock, [&] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

struct StdioSetup {
  Fd null_fd;
  Fd child_ends[3];
  Fd our_ends[3];
};

Result<void, std::string> prepare_stdio(const ProcessSpec& spec, bool allow_pipes,
                                        StdioSetup& setup, Plan& plan) {
  const Stdio modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    Stdio mode = modes[i];
    if (mode == Stdio::Pipe && !allow_pipes) mode = Stdio::Null;
    if (mode == Stdio::Inherit) continue;
    if (mode == Stdio::Null) {
      if (!setup.null_fd.valid()) {
        setup.null_fd.reset(open_null());
        if (!setup.null_fd.valid()) {
          return fail(fmt::format("cannot start {}: cannot open /dev/null: {}", spec.program,
                                  errno_text(errno)));
        }
      }
      plan.stdio[i] = setup.null_fd.get();
      continue;
    }
    Fd read_end;
    Fd write_end;
    if (!make_pipe(read_end, write_end)) {
      return fail(start_failure(spec, "pipe"));
    }
    if (i == 0) {
      setup.child_ends[i] = std::move(read_end);
      setup.our_ends[i] = std::move(write_end);
    } else {
      setup.child_ends[i] = std::move(write_end);
      setup.our_ends[i] = std::move(read_end);
    }
    plan.stdio[i] = setup.child_ends[i].get();
  }
  return {};
}

// Forks with a close-on-exec pipe through which the child reports what failed before exec.
Result<pid_t, std::string> fork_with_report_pipe(const ProcessSpec& spec, Fd& report_read,
                                                 Fd& report_write) {
  if (!make_pipe(report_read, report_write)) return fail(start_failure(spec, "pipe"));
  pid_t pid = ::fork();
  if (pid < 0) return fail(start_failure(spec, "fork"));
  return pid;
}

Result<Launched, std::string> launch_here(const ProcessSpec& spec, Plan& plan, StdioSetup& setup) {
  Fd report_read;
  Fd report_write;
  auto forked = fork_with_report_pipe(spec, report_read, report_write);
  if (!forked) return fail(forked.error());
  pid_t pid = *forked;
  if (pid == 0) exec_child(plan, report_write.get(), plan.new_group);
  // Also set here: whoever signals the group right after we return must find it.
  if (plan.new_group) ::setpgid(pid, pid);
  report_write.reset();
  for (auto& end : setup.child_ends) end.reset();
  auto reports = read_reports(report_read.get());
  if (!reports.empty()) {
    reap_blocking(pid);
    return fail(describe_failure(spec, reports.front()));
  }
  Launched launched;
  launched.pid = pid;
  launched.stdin_fd = std::move(setup.our_ends[0]);
  launched.stdout_fd = std::move(setup.our_ends[1]);
  launched.stderr_fd = std::move(setup.our_ends[2]);
  return launched;
}

}  // namespace

Result<Launched, std::string> launch(const ProcessSpec& spec) {
  auto plan = make_plan(spec);
  if (!plan) return fail(plan.error());
  StdioSetup setup;
  if (auto ready = prepare_stdio(spec, true, setup, *plan); !ready) return fail(ready.error());
  if (spec.die_with_parent) {
    return SpawnerThread::instance().run([&] { return launch_here(spec, *plan, setup); });
  }
  return launch_here(spec, *plan, setup);
}

Result<pid_t, std::string> launch_detached(const ProcessSpec& spec) {
  auto plan = make_plan(spec);
  if (!plan) return fail(plan.error());
  plan->die_with_parent = false;
  StdioSetup setup;
  if (auto ready = prepare_stdio(spec, false, setup, *plan); !ready) return fail(ready.error());
  Fd report_read;
  Fd report_write;
  auto forked = fork_with_report_pipe(spec, report_read, report_write);
  if (!forked) return fail(forked.error());
  pid_t middle = *forked;
  if (middle == 0) {
    // A new session without a controlling terminal; the grandchild is not its leader, so it
    // cannot acquire one by opening a terminal.
    if (::setsid() < 0) {
      report(report_write.get(), kStageSetup, errno);
      _exit(127);
    }
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      report(report_write.get(), kStageFork, errno);
      _exit(127);
    }
    if (grandchild == 0) exec_child(*plan, report_write.get(), false);
    report(report_write.get(), kStagePid, grandchild);
    _exit(0);
  }
  report_write.reset();
  auto reports = read_reports(report_read.get());
  reap_blocking(middle);
  pid_t pid = -1;
  for (const auto& message : reports) {
    if (message.stage == kStagePid) {
      pid = message.value;
    } else {
      return fail(describe_failure(spec, message));
    }
  }
  if (pid <= 0) return fail(fmt::format("cannot start {}: no process was started", spec.program));
  return pid;
}

}  // namespace zentova::core::process_detail
