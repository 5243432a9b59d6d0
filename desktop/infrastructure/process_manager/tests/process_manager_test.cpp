#include "desktop/infrastructure/process_manager/process_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/process/process.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

using testing::HasSubstr;

core::ChildProcess start_sleeper() {
  core::ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  spec.stdin_mode = core::Stdio::Null;
  spec.die_with_parent = true;
  auto child = core::ChildProcess::spawn(spec);
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

struct LogFixture : testing::Test {
  testsupport::TempDir dir;
  std::string log_path = (dir.path() / "zentova.log").string();
  testsupport::ScopedEnv log_env{"ZENTOVA_LOG_PATH", log_path};
  std::string log() const { return testsupport::read_file(log_path); }
};

using ProcessManagerTest = LogFixture;

TEST_F(ProcessManagerTest, RegistryIdsIncreaseAndUnknownKillIsFalse) {
  ProcessManager manager;
  auto first = manager.register_pid(4242);
  auto second = manager.register_pid_for("c1", 4243);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(manager.get_process_count(), 2u);
  manager.unregister(first);
  manager.unregister(second);
  EXPECT_FALSE(manager.has_running_processes());
  EXPECT_FALSE(manager.kill(99));
  EXPECT_THAT(log(), HasSubstr("Registering process: id=1, pid=4242"));
  EXPECT_THAT(log(), HasSubstr("Unregistering process: id=2, pid=4243"));
  EXPECT_THAT(log(), testing::Not(HasSubstr("Killing process: id=99")));
}

TEST_F(ProcessManagerTest, StopForConversationKillsOnlyItsChildrenUntilReset) {
  ProcessManager manager;
  auto mine = start_sleeper();
  auto other = start_sleeper();
  manager.register_pid_for("c1", static_cast<std::uint32_t>(mine.pid()));
  manager.register_pid_for("c2", static_cast<std::uint32_t>(other.pid()));
  auto check = manager.make_stop_check(std::string("c1"));
  EXPECT_FALSE(check());

  manager.signal_stop_for("c1");
  EXPECT_TRUE(check());
  EXPECT_TRUE(manager.should_stop_for("c1"));
  EXPECT_FALSE(manager.should_stop_for("c2"));
  EXPECT_FALSE(manager.should_stop_for("c1 "));
  auto status = mine.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signal.has_value());
  EXPECT_FALSE(other.try_wait().has_value());
  EXPECT_EQ(manager.get_process_count(), 1u);
  EXPECT_THAT(log(), HasSubstr("Signal stop for conversation c1"));

  manager.reset_for("c1");
  EXPECT_FALSE(manager.should_stop_for("c1"));
  manager.kill_all();
  EXPECT_TRUE(other.wait()->signal.has_value());
  EXPECT_EQ(manager.get_process_count(), 0u);
}

// A global stop ends the runs and turns going on at that moment; nobody clears the flag for
// others, and a later check does not see the old stop.
TEST_F(ProcessManagerTest, ChecksSeeOnlyGlobalStopsSignalledAfterThem) {
  ProcessManager manager;
  auto command = manager.make_stop_check(std::nullopt);
  auto command_for_a = manager.make_stop_check(std::string("a"));
  auto turn_b = manager.make_turn_stop_check("b");
  EXPECT_FALSE(command() || command_for_a() || turn_b());
  manager.signal_stop();
  EXPECT_TRUE(command());
  EXPECT_TRUE(command_for_a());
  EXPECT_TRUE(turn_b());
  EXPECT_TRUE(manager.global_stop_flag());
  EXPECT_TRUE(manager.should_stop_for("anything"));
  EXPECT_THAT(log(), HasSubstr("Signal stop received - stopping all processes"));

  auto later = manager.make_stop_check(std::string("a"));
  auto later_turn = manager.make_turn_stop_check("a");
  EXPECT_FALSE(later() || later_turn());
  manager.signal_stop_for("a");
  EXPECT_TRUE(later());
  EXPECT_TRUE(later_turn());
  EXPECT_TRUE(manager.is_conversation_stopped("a"));
  manager.reset_for("a");
  EXPECT_FALSE(later() || later_turn());
  manager.reset();
  EXPECT_FALSE(manager.should_stop_for("anything"));
  EXPECT_TRUE(command());  // the stop it saw still counts for it
}

// ---- runs ----

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool process_alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
         stat[close_paren + 2] != 'Z';
}

bool gone_soon(pid_t pid) {
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
    if (!process_alive(pid)) return true;
  }
  return false;
}

struct RunTest : LogFixture {
  testsupport::TempHome home;
  ProcessManager manager;

  ProcessRunOutput run(const std::string& command, ProcessRunOptions options = {},
                       std::optional<std::string> dir = std::nullopt) {
    auto out = manager.run_blocking_with_options(command, std::move(dir), options);
    EXPECT_TRUE(out) << command << ": " << (out ? "" : out.error());
    return out ? *out : ProcessRunOutput{};
  }
};

TEST_F(RunTest, ExitCodesStreamsAndLineEnds) {
  struct Case {
    const char* command;
    const char* out;
    const char* err;
    int exit_code;
  };
  const Case cases[] = {
      {"printf 'a\\nb\\n'", "a\nb", "", 0},
      {"echo out; echo err >&2; exit 3", "out", "err", 3},
      {"kill -KILL $$", "", "", -1},
      {"printf 'one\\r\\ntwo\\r\\n'", "one\ntwo", "", 0},
      {"printf 'unterminated'", "unterminated", "", 0},
      // A line that is not UTF-8 is kept, its bad byte replaced; the lines around it remain.
      {"printf 'before\\n\\377bad\\nafter\\n'",
       "before\n\xEF\xBF\xBD"
       "bad\nafter",
       "", 0},
  };
  for (const Case& c : cases) {
    auto out = run(c.command);
    EXPECT_EQ(out.stdout_text, c.out) << c.command;
    EXPECT_EQ(out.stderr_text, c.err) << c.command;
    EXPECT_EQ(out.exit_code, c.exit_code) << c.command;
  }
  EXPECT_THAT(log(), HasSubstr("Running command: echo out; echo err >&2; exit 3"));
  EXPECT_EQ(manager.get_process_count(), 0u);
}

TEST_F(RunTest, EveryLineReachesTheCallbackWhileAboutTheLimitIsKept) {
  std::atomic<int> seen{0};
  auto out =
      manager.run_streaming("seq 1 100000", std::nullopt, [&](std::string_view, bool is_stderr) {
        if (!is_stderr) ++seen;
      });
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(seen.load(), 100000);
  EXPECT_EQ(out->exit_code, 0);
  // Lines are kept while fewer than 65536 bytes (each line plus one) are kept.
  EXPECT_GE(out->stdout_text.size() + 1, kDefaultMaxOutputBytes);
  EXPECT_LT(out->stdout_text.size(), kDefaultMaxOutputBytes + 8);
  EXPECT_EQ(out->stdout_text.substr(0, 4), "1\n2\n");

  ProcessRunOptions small;
  small.max_output_bytes = 4;
  EXPECT_EQ(run("printf 'ab\\ncd\\nef\\n'", small).stdout_text, "ab\ncd");
}

TEST_F(RunTest, AnEndlessLineArrivesInPieces) {
  std::vector<std::size_t> sizes;
  std::mutex mutex;
  auto out = manager.run_streaming("head -c 200000 /dev/zero | tr '\\0' x; echo", std::nullopt,
                                   [&](std::string_view line, bool) {
                                     std::lock_guard lock(mutex);
                                     sizes.push_back(line.size());
                                   });
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kMaxLineBytes, kMaxLineBytes, kMaxLineBytes,
                                             200000 - 3 * kMaxLineBytes}));
  EXPECT_EQ(out->stdout_text.size(), kMaxLineBytes);  // the first piece reaches the limit
}

TEST_F(RunTest, ABackgroundJobHoldingTheOutputDoesNotHoldTheRun) {
  auto out = run("printf 'a\\nb\\n'; sleep 600 & echo $! >&2");
  EXPECT_EQ(out.stdout_text, "a\nb");
  EXPECT_EQ(out.exit_code, 0);
  const pid_t background = std::atoi(out.stderr_text.c_str());
  EXPECT_TRUE(process_alive(background));  // left running, as a shell would
  ::kill(background, SIGKILL);
  EXPECT_TRUE(gone_soon(background));
}

TEST_F(RunTest, StandardInput) {
  // Without input text the child reads /dev/null: never our terminal or approval answers.
  EXPECT_EQ(run("readlink /proc/self/fd/0; cat").stdout_text, "/dev/null");

  // A big input while the child floods its output: neither side may block the other.
  std::string input;
  while (input.size() < 3 * 1024 * 1024) input += "line of input\n";
  ProcessRunOptions options;
  options.stdin_text = input;
  std::atomic<std::size_t> lines{0};
  auto out = manager.run_streaming_with_options("yes flood | head -n 200000; cat", std::nullopt,
                                                options, [&](std::string_view, bool) { ++lines; });
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(lines.load(), 200000 + input.size() / 14);

  // A child that never reads its input does not fail the run.
  options.stdin_text = std::string(4 * 1024 * 1024, 'x');
  auto ignored = run("echo done", options);
  EXPECT_EQ(ignored.stdout_text, "done");
  EXPECT_EQ(ignored.exit_code, 0);
}

TEST_F(RunTest, EnvironmentPairsLaterOnesWin) {
  ProcessRunOptions options;
  options.env = {{"ZENTOVA_RUN_A", "first"}, {"ZENTOVA_RUN_B", "b"}, {"ZENTOVA_RUN_A", "second"}};
  EXPECT_EQ(run("echo $ZENTOVA_RUN_A-$ZENTOVA_RUN_B", options).stdout_text, "second-b");
}

TEST_F(RunTest, WorkingDirectories) {
  const auto home_dir = std::filesystem::canonical(home.path()).string();
  std::filesystem::create_directories(home.path() / "projects");
  std::ofstream(home.path() / "plain.txt") << "x";
  struct Case {
    std::optional<std::string> given;
    std::string result;  // a path, or the error text
    bool ok;
  };
  const Case cases[] = {
      {std::nullopt, home_dir, true},
      {"   ", home_dir, true},
      {" ~ ", home_dir, true},
      {"~/projects", home_dir + "/projects", true},
      {"~other", "Working directory does not exist: ~other", false},
      {home_dir + "/plain.txt", "Working directory is not a directory: " + home_dir + "/plain.txt",
       false},
  };
  for (const Case& c : cases) {
    auto out = manager.run_blocking_with_options("pwd -P", c.given, {});
    if (c.ok) {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->stdout_text, c.result);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.result);
    }
  }
  testsupport::ScopedEnv no_home("HOME", std::nullopt);
  testsupport::ScopedEnv no_profile("USERPROFILE", std::nullopt);
  auto out = manager.run_blocking_with_options("pwd", "~/x", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "HOME/USERPROFILE is not set");
  EXPECT_TRUE(manager.run_blocking_with_options("pwd", "/", {}));  // no home needed
}

TEST_F(RunTest, AConversationStopKillsTheWholeGroupAndBlocksNewRunsUntilReset) {
  ProcessRunOptions options;
  options.conversation_id = "c1";
  std::atomic<pid_t> background{0};
  std::atomic<bool> started{false};
  auto running = std::async(std::launch::async, [&] {
    return manager.run_streaming_with_options("echo started; sleep 600 & echo $! >&2; sleep 600",
                                              std::nullopt, options,
                                              [&](std::string_view line, bool is_stderr) {
                                                if (is_stderr)
                                                  background = std::atoi(std::string(line).c_str());
                                                else
                                                  started = true;
                                              });
  });
  // Both streams are read apart: lines read after the stop are dropped, so wait for each.
  while (background.load() == 0 || !started.load()) std::this_thread::sleep_for(5ms);
  manager.signal_stop_for("c1");
  auto out = running.get();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, -1);
  EXPECT_EQ(out->stdout_text, "started");
  EXPECT_TRUE(gone_soon(background.load()));
  EXPECT_EQ(manager.get_process_count(), 0u);

  auto blocked = manager.run_blocking_with_options("echo no", std::nullopt, options);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Cancelled: stop signal received");
  EXPECT_TRUE(manager.run_blocking_with_options("echo other", std::nullopt, {}));
  manager.reset_for("c1");
  EXPECT_EQ(run("echo yes", options).stdout_text, "yes");
}

TEST_F(RunTest, AGlobalStopEndsRunsUnderWayButNotRunsStartedLater) {
  std::atomic<bool> started{false};
  auto running = std::async(std::launch::async, [&] {
    return manager.run_streaming("echo go; sleep 600", std::nullopt,
                                 [&](std::string_view, bool) { started = true; });
  });
  while (!started) std::this_thread::sleep_for(5ms);
  manager.signal_stop();
  auto out = running.get();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, -1);
  // The flag stays set; a run started afterwards is not stopped by it.
  EXPECT_TRUE(manager.global_stop_flag());
  EXPECT_EQ(run("echo after").stdout_text, "after");
}

TEST_F(RunTest, KillAllEndsEveryRegisteredGroup) {
  std::vector<core::ChildProcess> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.push_back(start_sleeper());
    manager.register_pid(static_cast<std::uint32_t>(sleepers.back().pid()));
  }
  manager.kill_all();
  EXPECT_EQ(manager.get_process_count(), 0u);
  for (auto& sleeper : sleepers) EXPECT_TRUE(sleeper.wait()->signal.has_value());
}

TEST_F(RunTest, AnExitedRegisteredProcessIsNotSignalledThroughItsOldId) {
  auto sleeper = start_sleeper();
  const auto id = manager.register_pid(static_cast<std::uint32_t>(sleeper.pid()));
  sleeper.kill();  // reaped: its id may now be given to someone else
  EXPECT_TRUE(manager.kill(id));
  EXPECT_EQ(manager.get_process_count(), 0u);
}

}  // namespace
}  // namespace zentova::infra
