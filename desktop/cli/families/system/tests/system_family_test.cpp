#include "desktop/cli/families/system/system_family.hpp"

#include <gtest/gtest.h>

#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

CliCommand system_command(std::vector<std::string> args) {
  CliCommand command;
  command.family = CliFamily::System;
  command.args = std::move(args);
  return command;
}

TEST(ShellRunRequest, CommandTextFlagsAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::size_t first;
    std::string command;
    Env env;
  };
  const std::vector<Case> cases{
      {{"run-bash", "--yes", "echo", "hi"}, 1, "echo hi", {}},
      {{"run-bash", "echo", "hi", "--yes"}, 1, "echo hi", {}},
      {{"shell", "run", "--yes", "ls", "-la"}, 2, "ls -la", {}},
      {{"run-bash", "--command", " ", "make", "--yes"}, 1, "make", {}},
      {{"run-bash", "--cmd", "make test", "more", "words"}, 1, "make test", {}},
      {{"run-bash", "--command", " x ", "--cmd", "y"}, 1, " x ", {}},
      {{"run-bash", "--env", "A=1", "env", "--env", "B=", "--env", "C=x=y"},
       1,
       "env",
       {{"A", "1"}, {"B", ""}, {"C", "x=y"}}},
      {{"run-bash", "--env", " K =--v", "--stdin", "in", "cat"}, 1, "cat", {{"K", "--v"}}},
  };
  for (const auto& c : cases) {
    auto request = parse_shell_command_run_request(system_command(c.args), c.first);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->command, c.command);
    EXPECT_EQ(request->env, c.env);
  }
}

TEST(ShellRunRequest, Errors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"run-bash", "--env", "=1", "ls"}, "--env key cannot be empty."},
      {{"run-bash", "--env", "NOPE", "ls"}, "Invalid --env 'NOPE'. Expected KEY=VALUE."},
      {{"run-bash", "ls", "--env"}, "--env requires KEY=VALUE"},
      {{"run-bash", "--yes", "--cwd", "/tmp"},
       "system run-bash --yes --cwd /tmp requires COMMAND or --command COMMAND"},
  };
  for (const auto& [args, error] : cases) {
    auto request = parse_shell_command_run_request(system_command(args), 1);
    ASSERT_FALSE(request) << error;
    EXPECT_EQ(request.error(), error);
  }
}

TEST(ShellRunRequest, WorkingFolderStandardInputAndSession) {
  testsupport::ScopedEnv home("HOME", "/home/me");
  auto request = parse_shell_command_run_request(
      system_command({"run-bash", "--cwd", " ", "--working-dir", "~/p", "--stdin", " raw ",
                      "--session-id", "s1", "ls"}),
      1);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->working_dir, "/home/me/p");
  EXPECT_EQ(request->stdin_text, " raw ");
  EXPECT_EQ(request->session_id, "s1");
}

TEST(SystemPaths, ExpandPathKeepsHomeAsItIs) {
  const std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> cases{
      {"/tmp/h/", "~/x", "/tmp/h//x"},
      {"/tmp/h", "~//a", "/tmp/h//a"},
      {"/tmp/h", "~", "~"},
      {"/tmp/h", "~user/x", "~user/x"},
      {"/tmp/h", "a/~/x", "a/~/x"},
      {std::nullopt, "~/x", "./x"},
      {std::string("/tmp/\xff"), "~/x", "./x"},
  };
  for (const auto& [home, path, expected] : cases) {
    testsupport::ScopedEnv env("HOME", home);
    EXPECT_EQ(expand_system_path(path), expected) << path;
  }
}

}  // namespace
}  // namespace zentova::cli
