#include "core/process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "testsupport/temp_home.hpp"

namespace zentova::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for "ends promptly"; never a performance assertion.
constexpr auto kLong = 10s;

ProcessSpec shell(std::string script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script)};
  return spec;
}

// Alive means the pid exists and is not a zombie waiting for its parent.
bool process_alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close_paren = content.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= content.size()) return false;
  char state = content[close_paren + 2];
  return state != 'Z' && state != 'X';
}

// Processes killed outside our reach are reaped by init a moment later.
bool gone_soon(pid_t pid) {
  auto until = Clock::now() + kLong;
  while (process_alive(pid) && Clock::now() < until) std::this_thread::sleep_for(5ms);
  return !process_alive(pid);
}

pid_t parse_pid(const std::string& text) { return static_cast<pid_t>(std::atoi(text.c_str())); }

// A child role of this test binary: start `sleep 30` (with or without die_with_parent), print
// its pid and exit at once without cleaning up, as a crashing parent would.
const bool kOrphanRole = [] {
  const char* role = std::getenv("ZENTOVA_PROCESS_TEST_ROLE");
  if (role == nullptr) return false;
  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  spec.die_with_parent = std::string(role) == "die-with-parent";
  auto child = ChildProcess::spawn(spec);
  if (!child) _exit(2);
  std::string line = std::to_string(child->pid()) + "\n";
  [[maybe_unused]] auto written = ::write(1, line.data(), line.size());
  _exit(0);
}();

TEST(RunProcess, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    int exit_code;
    std::optional<int> signal;
  };
  for (const Case& c : {Case{"exit 0", 0, std::nullopt}, Case{"exit 3", 3, std::nullopt},
                        Case{"exit 255", 255, std::nullopt}, Case{"kill -TERM $$", -1, SIGTERM},
                        Case{"kill -KILL $$", -1, SIGKILL}}) {
    auto output = run_process(shell(c.script));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(output->signal, c.signal) << c.script;
    EXPECT_EQ(output->success(), c.exit_code == 0) << c.script;
    EXPECT_FALSE(output->timed_out || output->cancelled || output->truncated);
  }
}

TEST(RunProcess, SeparatesStdoutAndStderr) {
  auto output = run_process(shell("echo out; echo err >&2; printf tail"));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "out\ntail");
  EXPECT_EQ(output->stderr_text, "err\n");
}

TEST(RunProcess, StdinRoundTripsThroughCatWithoutDeadlock) {
  // Bigger than any pipe buffer in both directions: writing and reading must interleave.
  std::string input;
  for (int i = 0; input.size() < 3 * 1024 * 1024; ++i) input += "line " + std::to_string(i) + "\n";
  ProcessSpec spec;
  spec.program = "cat";
  spec.stdin_data = input;
  auto output = run_process(spec);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->stdout_text.size(), input.size());
  EXPECT_TRUE(output->stdout_text == input);
}

TEST(RunProcess, StdinIsEmptyWhenNoDataIsGiven) {
  ProcessSpec spec;
  spec.program = "cat";
  spec.timeout = kLong;
  auto output = run_process(spec);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_FALSE(output->timed_out);
}

TEST(RunProcess, ChildThatStopsReadingStdinDoesNotBreakTheCall) {
  ProcessSpec spec = shell("exec 0<&-; echo closed");
  spec.stdin_data = std::string(4 * 1024 * 1024, 'x');
  auto output = run_process(spec);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "closed\n");
  EXPECT_EQ(output->exit_code, 0);
}

TEST(RunProcess, EnvironmentReplacementOverridesAndRemoval) {
  setenv("ZENTOVA_PROCESS_TEST_INHERITED", "inherited", 1);
  setenv("ZENTOVA_PROCESS_TEST_REMOVED", "removed", 1);
  ProcessSpec inherit = shell(
      "echo \"$ZENTOVA_PROCESS_TEST_INHERITED|$ZENTOVA_PROCESS_TEST_X|"
      "${ZENTOVA_PROCESS_TEST_REMOVED-unset}\"");
  inherit.env_overrides = {{"ZENTOVA_PROCESS_TEST_X", "over"}};
  inherit.env_remove = {"ZENTOVA_PROCESS_TEST_REMOVED"};
  auto output = run_process(inherit);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "inherited|over|unset\n");

  ProcessSpec replaced;
  replaced.program = "/usr/bin/env";
  replaced.env = std::map<std::string, std::string>{{"ONLY", "this"}};
  replaced.env_overrides = {{"AND", "that"}};
  output = run_process(replaced);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "AND=that\nONLY=this\n");
  unsetenv("ZENTOVA_PROCESS_TEST_INHERITED");
  unsetenv("ZENTOVA_PROCESS_TEST_REMOVED");
}

TEST(RunProcess, ProgramIsLookedUpInTheChildsPath) {
  testsupport::TempDir dir;
  auto tool = dir.path() / "zentova-test-tool";
  std::ofstream(tool) << "#!/bin/sh\necho found-in-path\n";
  ::chmod(tool.c_str(), 0755);
  ProcessSpec spec;
  spec.program = "zentova-test-tool";
  spec.env_overrides = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
  auto output = run_process(spec);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "found-in-path\n");
}

TEST(RunProcess, RunsInTheGivenWorkingDirectory) {
  testsupport::TempDir dir;
  ProcessSpec spec;
  spec.program = "pwd";
  spec.args = {"-P"};
  spec.cwd = dir.path().string();
  auto output = run_process(spec);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, StartFailuresNameTheProgram) {
  struct Case {
    ProcessSpec spec;
    std::string error;
  };
  ProcessSpec missing;
  missing.program = "zentova-no-such-program";
  ProcessSpec missing_path;
  missing_path.program = "/nonexistent/zentova-tool";
  testsupport::TempDir dir;
  auto plain_file = dir.path() / "plain.txt";
  std::ofstream(plain_file) << "echo not a program\n";
  ::chmod(plain_file.c_str(), 0644);
  ProcessSpec not_executable;
  not_executable.program = plain_file.string();
  ProcessSpec bad_cwd;
  bad_cwd.program = "true";
  bad_cwd.cwd = "/nonexistent-dir";
  ProcessSpec empty_path;
  empty_path.program = "sh";
  empty_path.env = std::map<std::string, std::string>{{"PATH", "/nonexistent"}};
  for (const Case& c :
       {Case{missing, "program not found: zentova-no-such-program"},
        Case{missing_path, "program not found: /nonexistent/zentova-tool"},
        Case{not_executable, "cannot run " + plain_file.string() + ": Permission denied"},
        Case{bad_cwd,
             "cannot start true: cannot change to directory /nonexistent-dir: No such "
             "file or directory"},
        Case{empty_path, "program not found: sh"}}) {
    auto output = run_process(c.spec);
    ASSERT_FALSE(output) << c.spec.program;
    EXPECT_EQ(output.error(), c.error);
  }
}

TEST(RunProcess, DeadlineKillsTheWholeProcessGroup) {
  ProcessSpec spec = shell("sleep 30 & echo $!; wait");
  spec.timeout = 300ms;
  auto start = Clock::now();
  auto output = run_process(spec);
  ASSERT_TRUE(output) << output.error();
  EXPECT_LT(Clock::now() - start, kLong);
  EXPECT_TRUE(output->timed_out);
  EXPECT_FALSE(output->success());
  EXPECT_EQ(output->signal, SIGKILL);
  pid_t grandchild = parse_pid(output->stdout_text);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(gone_soon(grandchild)) << "the background sleep was left running";
}

TEST(RunProcess, OutputCapTruncatesButKeepsDraining) {
  ProcessSpec spec = shell("head -c 5000000 /dev/zero; echo done >&2");
  spec.output_cap = 1000;
  spec.timeout = kLong;
  auto output = run_process(spec);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0) << "the child must not block on a full pipe";
  EXPECT_FALSE(output->timed_out);
  EXPECT_TRUE(output->truncated);
  EXPECT_EQ(output->stdout_text.size(), 1000u);
  EXPECT_EQ(output->stderr_text, "done\n");
}

TEST(RunProcess, ReadAfterExitIsBoundedAndLeavesTheBackgroundJobRunning) {
  ProcessSpec spec = shell("echo a; sleep 30 & echo $!");
  spec.read_after_exit = 300ms;
  auto started = Clock::now();
  auto output = run_process(spec);
  ASSERT_TRUE(output) << output.error();
  EXPECT_LT(Clock::now() - started, kLong);
  EXPECT_EQ(output->exit_code, 0);
  auto newline = output->stdout_text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(output->stdout_text.substr(0, newline), "a");
  const pid_t background = parse_pid(output->stdout_text.substr(newline + 1));
  EXPECT_TRUE(process_alive(background));
  ::kill(background, SIGKILL);
  EXPECT_TRUE(gone_soon(background));
}

TEST(RunProcess, CancelEndsTheWaitAndKillsTheGroup) {
  CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  auto start = Clock::now();
  auto output = run_process(shell("sleep 30 & echo $!; wait"), token);
  canceller.join();
  ASSERT_TRUE(output) << output.error();
  EXPECT_LT(Clock::now() - start, kLong);
  EXPECT_TRUE(output->cancelled);
  EXPECT_FALSE(output->timed_out);
  EXPECT_TRUE(gone_soon(parse_pid(output->stdout_text)));
}

TEST(RunProcess, DoesNotLeakOurFileDescriptors) {
  int leaked = ::dup(1);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  auto output = run_process(shell("if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                                  " ]; then echo leaked; else echo closed; fi"));
  ::close(leaked);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "closed\n");
}

TEST(RunProcess, ChildGetsDefaultSignalDispositions) {
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  auto output =
      run_process(shell("grep -q '^SigIgn:[[:space:]]*0*$' /proc/self/status && echo ok"));
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "ok\n");
}

TEST(ChildProcess, InteractiveLinesThroughCat) {
  ProcessSpec spec;
  spec.program = "cat";
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  for (std::string message : {"{\"id\":1}", "{\"id\":2}"}) {
    ASSERT_TRUE(child->write_stdin(message + "\n"));
    auto line = child->read_line(Stream::Stdout, {}, kLong);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, message);
  }
  child->close_stdin();
  auto end = child->read_line(Stream::Stdout);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, std::nullopt);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST(ChildProcess, ReadLineTimesOutAndIsCancellable) {
  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  auto timed = child->read_line(Stream::Stdout, {}, 50ms);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error(), "timed out");

  CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  auto cancelled = child->read_line(Stream::Stderr, token);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
}

TEST(ChildProcess, LineCallbacksSeeEveryLineAndTheEnd) {
  auto child =
      ChildProcess::spawn(shell("for i in 1 2 3; do echo out$i; echo err$i >&2; done; "
                                "printf last"));
  ASSERT_TRUE(child) << child.error();
  std::mutex mutex;
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  std::atomic<int> ended{0};
  auto collect_into = [&](std::vector<std::string>& lines) {
    return [&](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  };
  child->on_lines(Stream::Stdout, collect_into(out_lines), [&] { ++ended; });
  child->on_lines(Stream::Stderr, collect_into(err_lines), [&] { ++ended; });
  ASSERT_TRUE(child->wait());
  auto until = Clock::now() + kLong;
  while (ended < 2 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(out_lines, (std::vector<std::string>{"out1", "out2", "out3", "last"}));
  EXPECT_EQ(err_lines, (std::vector<std::string>{"err1", "err2", "err3"}));
  EXPECT_EQ(ended.load(), 2);
}

TEST(ChildProcess, LongLinesComeInPiecesOfTheCap) {
  // 10 bytes, a 25-byte line, an exact 10-byte line, a short unterminated tail.
  ProcessSpec spec = shell("printf 'short\\n%s\\n0123456789\\ntail' $(printf 'x%.0s' $(seq 25))");
  spec.max_line_bytes = 10;
  spec.stdin_mode = Stdio::Null;
  for (bool callbacks : {false, true}) {
    auto child = ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    std::vector<std::string> lines;
    if (callbacks) {
      std::mutex mutex;
      child->on_lines(Stream::Stdout, [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
      });
      ASSERT_TRUE(child->wait_readers(kLong));
    } else {
      for (;;) {
        auto line = child->read_line(Stream::Stdout, {}, kLong);
        ASSERT_TRUE(line) << line.error();
        if (!*line) break;
        lines.push_back(**line);
      }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"short", "xxxxxxxxxx", "xxxxxxxxxx", "xxxxx",
                                               "0123456789", "tail"}))
        << (callbacks ? "on_lines" : "read_line");
    EXPECT_TRUE(child->wait());
  }
}

TEST(ChildProcess, ReadersOutlivedByABackgroundJobAreWaitedForAtMostTheTimeout) {
  ProcessSpec spec = shell("echo first; sleep 30 & echo $!");
  spec.stdin_mode = Stdio::Null;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  std::mutex mutex;
  std::vector<std::string> lines;
  child->on_lines(Stream::Stdout, [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  child->on_lines(Stream::Stderr, [](std::string_view) {});
  // The shell has exited, yet the background sleep holds both pipes open.
  EXPECT_FALSE(child->wait_readers(300ms));
  std::lock_guard lock(mutex);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first");
  const pid_t background = parse_pid(lines[1]);
  EXPECT_TRUE(process_alive(background));
  child->kill();  // the group, background included
  EXPECT_TRUE(gone_soon(background));
}

TEST(ChildProcess, PeekKeepsTheExitedChildUnreapedSoItsGroupCanStillBeSignalled) {
  ProcessSpec spec = shell("sleep 30 & echo $!");
  spec.stdin_mode = Stdio::Null;
  spec.stderr_mode = Stdio::Null;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  auto line = child->read_line(Stream::Stdout, {}, kLong);
  ASSERT_TRUE(line && *line);
  const pid_t background = parse_pid(**line);
  std::optional<ExitStatus> peeked;
  for (auto until = Clock::now() + kLong; !peeked && Clock::now() < until;) {
    peeked = child->peek_exit();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->exit_code, 0);
  EXPECT_EQ(peeked->exit_code, child->peek_exit()->exit_code);  // still the same answer
  EXPECT_TRUE(process_alive(background));
  child->signal(SIGKILL);
  EXPECT_TRUE(gone_soon(background));
  auto status = child->try_wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exit_code, 0);
  child->signal(SIGKILL);  // reaped: a no-op, never a stray signal to a reused id
}

TEST(ChildProcess, WaitForLeavesTheChildAndCancelKillsIt) {
  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  auto still = child->wait_for(30ms);
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, std::nullopt);
  EXPECT_TRUE(process_alive(child->pid()));

  CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  auto start = Clock::now();
  auto status = child->wait(token);
  canceller.join();
  ASSERT_TRUE(status);
  EXPECT_LT(Clock::now() - start, kLong);
  EXPECT_TRUE(status->cancelled);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_FALSE(process_alive(child->pid()));
}

TEST(ChildProcess, DeadlineAppliesToWait) {
  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  spec.timeout = 100ms;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->timed_out);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(ChildProcess, TerminateEscalatesToKillForAChildIgnoringTerm) {
  ProcessSpec polite = shell("exec sleep 30");
  ProcessSpec stubborn = shell("trap '' TERM; echo ready; while :; do sleep 1; done");
  stubborn.kill_grace = 200ms;
  auto first = ChildProcess::spawn(polite);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->terminate().signal, SIGTERM);

  auto second = ChildProcess::spawn(stubborn);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(second->read_line(Stream::Stdout, {}, kLong));  // the trap is in place
  EXPECT_EQ(second->terminate().signal, SIGKILL);
}

TEST(ChildProcess, DroppingTheHandleKillsTheChildAndItsGroup) {
  pid_t child_pid = 0;
  pid_t grandchild_pid = 0;
  {
    auto child = ChildProcess::spawn(shell("sleep 30 & echo $!; wait"));
    ASSERT_TRUE(child) << child.error();
    child_pid = child->pid();
    auto line = child->read_line(Stream::Stdout, {}, kLong);
    ASSERT_TRUE(line && *line) << (line ? "eof" : line.error());
    grandchild_pid = parse_pid(**line);
    EXPECT_TRUE(process_alive(grandchild_pid));
  }
  EXPECT_FALSE(process_alive(child_pid));
  EXPECT_EQ(::waitpid(child_pid, nullptr, WNOHANG), -1) << "the child was reaped";
  EXPECT_TRUE(gone_soon(grandchild_pid));
}

TEST(ChildProcess, DetachedHandleLetsTheChildLive) {
  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  pid_t pid = 0;
  {
    auto child = ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    child->detach();
  }
  EXPECT_TRUE(process_alive(pid));
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(gone_soon(pid)) << "a detached child is still reaped when it ends";
}

TEST(SpawnDetached, OutlivesUsInItsOwnSession) {
  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  auto pid = spawn_detached(spec);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_TRUE(process_alive(*pid));
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1) << "not our child, so never our zombie";
  EXPECT_NE(::getsid(*pid), ::getsid(0));
  ::kill(*pid, SIGKILL);
  EXPECT_TRUE(gone_soon(*pid));

  spec.program = "zentova-no-such-program";
  auto missing = spawn_detached(spec);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "program not found: zentova-no-such-program");
}

TEST(ChildProcess, DieWithParentKillsTheChildWhenTheParentDies) {
  for (bool die_with_parent : {true, false}) {
    ProcessSpec spec;
    spec.program = "/proc/self/exe";
    spec.env_overrides = {
        {"ZENTOVA_PROCESS_TEST_ROLE", die_with_parent ? "die-with-parent" : "orphan"}};
    auto output = run_process(spec);
    ASSERT_TRUE(output) << output.error();
    ASSERT_EQ(output->exit_code, 0);
    pid_t orphan = parse_pid(output->stdout_text);
    ASSERT_GT(orphan, 0);
    if (die_with_parent) {
      EXPECT_TRUE(gone_soon(orphan));
    } else {
      EXPECT_TRUE(process_alive(orphan)) << "without the option the child outlives its parent";
      ::kill(orphan, SIGKILL);
    }
  }
}

TEST(ChildProcess, DieWithParentChildOutlivesTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  std::thread([&] {
    ProcessSpec spec;
    spec.program = "sleep";
    spec.args = {"30"};
    spec.die_with_parent = true;
    auto spawned = ChildProcess::spawn(spec);
    ASSERT_TRUE(spawned) << spawned.error();
    child.emplace(std::move(*spawned));
  }).join();
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(process_alive(pid)) << "the starting thread ended, the process did not";
  child->kill();
}

}  // namespace
}  // namespace zentova::core
