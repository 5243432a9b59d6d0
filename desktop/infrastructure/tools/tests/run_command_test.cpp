#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using process_operations::extract_env_vars;
using process_operations::resolve_working_dir;
using process_operations::run_command_for_conversation;

struct RunCommandTest : testing::Test {
  testsupport::TempHome home;
  std::string home_dir = std::filesystem::canonical(home.path()).string();

  ToolOutput call(const json& input, std::optional<std::string> dir = std::nullopt,
                  std::optional<std::string> conversation = std::nullopt) {
    return AgentTools().execute_with_context("run_command", input, std::move(dir),
                                             std::move(conversation));
  }
};

TEST_F(RunCommandTest, CommandAndWorkingDirectoryFromEveryInputShape) {
  std::filesystem::create_directories(home.path() / "default");
  const std::string fallback = home_dir + "/default";
  struct Case {
    json input;
    std::optional<std::string> default_dir;
    ToolOutput expected;
  };
  const Case cases[] = {
      {json("pwd"), fallback, ToolOutput::error("Missing required parameter: command")},
      // A non-string command hides cmd on the same level, but not on a deeper one.
      {json{{"command", 5}, {"cmd", "pwd"}}, fallback,
       ToolOutput::error("Missing required parameter: command")},
      {json{{"command", 5}, {"input", {{"cmd", "pwd -P"}}}}, fallback,
       ToolOutput::success(fallback)},
      {json{{"arguments", {{"command", "pwd"}, {"cwd", "/tmp"}}}}, std::nullopt,
       ToolOutput::success("/tmp")},
      {json{{"input", {{"arguments", {{"cmd", "pwd -P"}}}}}}, fallback,
       ToolOutput::success(fallback)},
      {json{{"input", {{"arguments", {{"cmd", "pwd -P"}}}}}}, std::nullopt,
       ToolOutput::success(home_dir)},
      // A blank directory is the home folder even with a default; a number falls back.
      {json{{"command", "pwd -P"}, {"working_dir", "   "}}, fallback,
       ToolOutput::success(home_dir)},
      {json{{"command", "pwd -P"}, {"working_dir", 7}}, fallback, ToolOutput::success(fallback)},
      {json{{"command", "   "}}, fallback,
       ToolOutput::error("Missing required parameter: command")},
  };
  for (const Case& c : cases) {
    // Called directly: the executor would add the default as a top-level "working_dir".
    EXPECT_EQ(run_command_for_conversation(c.input, c.default_dir, std::nullopt), c.expected)
        << c.input.dump();
  }
  EXPECT_EQ(resolve_working_dir(json{{"workingDir", " /x "}}, "/d"), "/x");
  EXPECT_EQ(resolve_working_dir(json::object(), std::nullopt), std::nullopt);
  // Through the executor the default is written into the input.
  EXPECT_EQ(call(json{{"arguments", {{"cmd", "pwd -P"}, {"cwd", "/tmp"}}}}, fallback),
            ToolOutput::success(fallback));
}

TEST_F(RunCommandTest, EnvironmentAndStandardInputLookup) {
  const json env_input = {
      {"env",
       {{"A", "x"}, {"B", true}, {"C", 3}, {"F", 1.5}, {"D", nullptr}, {"E", json::array()}}}};
  EXPECT_EQ(extract_env_vars(env_input), (std::vector<std::pair<std::string, std::string>>{
                                             {"A", "x"}, {"B", "true"}, {"C", "3"}, {"F", "1.5"}}));
  EXPECT_TRUE(extract_env_vars(json{{"env", "A=1"}}).empty());
  EXPECT_EQ(extract_env_vars(json{{"environment", 5}, {"input", {{"env", {{"Z", "z"}}}}}}),
            (std::vector<std::pair<std::string, std::string>>{{"Z", "z"}}));

  EXPECT_EQ(call(json{{"command", "echo $A-$B-$C"}, {"env", env_input["env"]}}),
            ToolOutput::success("x-true-3"));
  // A numeric stdin hides input_text on its level; a text stdin inside "input" still counts.
  EXPECT_EQ(call(json{{"command", "cat"}, {"stdin", 5}, {"input_text", "no"}}),
            ToolOutput::success("Command executed successfully (no output)"));
  EXPECT_EQ(call(json{{"command", "cat"}, {"stdin", 5}, {"input", {{"stdin", "fed"}}}}),
            ToolOutput::success("fed"));
}

TEST_F(RunCommandTest, RenderingOfOutputAndExitCodes) {
  struct Case {
    const char* command;
    ToolOutput expected;
  };
  const Case cases[] = {
      {"echo oops >&2; exit 1", ToolOutput::error("oops")},
      {"echo out; echo err >&2", ToolOutput::success("out\n--- stderr ---\nerr")},
      {"echo out; exit 4", ToolOutput::error("out")},
      {"true", ToolOutput::success("Command executed successfully (no output)")},
      {"exit 2", ToolOutput::error("Command exited with code 2")},
      {"kill -KILL $$", ToolOutput::error("Command exited with code -1")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(json{{"command", c.command}}), c.expected) << c.command;
  EXPECT_EQ(call(json{{"command", "ls"}}, "/no/such/dir"),
            ToolOutput::error("Error executing command: Working directory does not exist: "
                              "/no/such/dir"));
}

TEST_F(RunCommandTest, OutputIsCutAt20000BytesOnACharacterBoundary) {
  // 19999 ASCII bytes then "é" (two bytes): byte 20000 falls inside the character.
  auto out = call(json{{"command", "head -c 19999 /dev/zero | tr '\\0' a; printf '\\303\\251b'"}});
  EXPECT_FALSE(out.is_error);
  EXPECT_EQ(out.output, "Output (truncated):\n" + std::string(19999, 'a'));
  auto exact = call(json{{"command", "head -c 20000 /dev/zero | tr '\\0' a"}});
  EXPECT_EQ(exact.output, std::string(20000, 'a'));
  auto over = call(json{{"command", "head -c 20001 /dev/zero | tr '\\0' a"}});
  EXPECT_EQ(over.output, "Output (truncated):\n" + std::string(20000, 'a'));
}

TEST_F(RunCommandTest, DestructiveCommandsAreBlockedBeforeTheStopCheck) {
  const std::string blocked =
      "This command is blocked for safety reasons. Destructive commands like rm -rf, shutdown, "
      "etc. are not allowed.";
  process_manager().signal_stop_for("stopped-conversation");
  EXPECT_EQ(call(json{{"command", "rm -rf /"}}, std::nullopt, "stopped-conversation"),
            ToolOutput::error(blocked));
  EXPECT_EQ(call(json{{"command", "echo hi"}}, std::nullopt, "stopped-conversation"),
            ToolOutput::error("Command cancelled: stop signal received"));
  process_manager().reset_for("stopped-conversation");
  EXPECT_EQ(call(json{{"cmd", "sh -c 'shutdown -h now'"}}), ToolOutput::error(blocked));
  // An installed check replaces the policy; an empty one restores it.
  AgentTools::set_command_blocked_check(
      [](std::string_view command) { return command.find("forbidden") != std::string_view::npos; });
  EXPECT_EQ(call(json{{"command", "echo forbidden"}}), ToolOutput::error(blocked));
  AgentTools::set_command_blocked_check(nullptr);
  EXPECT_EQ(call(json{{"command", "echo forbidden"}}), ToolOutput::success("forbidden"));
  EXPECT_TRUE(AgentTools::is_command_blocked("rm -rf ~"));
}

TEST_F(RunCommandTest, StopsEndTheRunWithTheCancellationNotThePartialOutput) {
  for (bool global : {false, true}) {
    const std::string conversation = global ? "run-global" : "run-conversation";
    std::atomic<bool> done{false};
    auto running = std::async(std::launch::async, [&] {
      auto out = call(json{{"command", "echo partial; sleep 600"}}, std::nullopt, conversation);
      done = true;
      return out;
    });
    while (process_manager().get_process_count() == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    if (global) {
      process_manager().signal_stop();
    } else {
      process_manager().signal_stop_for(conversation);
    }
    EXPECT_EQ(running.get(), ToolOutput::error("Command cancelled: stop signal received"));
    process_manager().reset_for(conversation);
  }
  // The old stop-all does not cancel a later call, with or without a conversation.
  EXPECT_EQ(call(json{{"command", "echo later"}}, std::nullopt, "run-global"),
            ToolOutput::success("later"));
  EXPECT_EQ(call(json{{"command", "echo later"}}), ToolOutput::success("later"));
}

TEST_F(RunCommandTest, ABackgroundJobDoesNotHoldTheAnswer) {
  auto out = call(json{{"command", "printf 'a\\nb\\n'; sleep 600 & echo $! > bg.pid"}}, home_dir);
  EXPECT_EQ(out, ToolOutput::success("a\nb"));
  const pid_t background = std::atoi(test::read_text(home.path() / "bg.pid").c_str());
  ASSERT_GT(background, 0);
  ::kill(background, SIGKILL);
}

}  // namespace
}  // namespace zentova::infra::tools
