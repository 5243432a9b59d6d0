#include "desktop/cli/families/tools/tools_family.hpp"

#include <gtest/gtest.h>

#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

CliCommand tools(std::vector<std::string> args) { return CliCommand{CliFamily::Tools, args}; }

TEST(ToolsFamily, WorkingDirFlag) {
  testsupport::ScopedEnv home("HOME", "/home/u/");
  const std::vector<std::pair<CliArgList, std::optional<std::string>>> cases{
      {{"call"}, std::nullopt},
      {{"call", "--cwd", "/a"}, "/a"},
      {{"call", "--cwd", " ", "--working-dir", "~/proj"}, "/home/u/proj"},
      {{"call", "--cwd", "/a", "--working-dir", "/b"}, "/a"},
      {{"call", "--working-dir", "  "}, std::nullopt},
      {{"call", "--cwd", "~"}, "/home/u/"},
      {{"call", "--cwd"}, std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(optional_working_dir_flag(args), expected) << args.back();
  }
}

TEST(ToolsFamily, OutputJson) {
  domain::tools::ToolOutput out = domain::tools::ToolOutput::error("bad");
  EXPECT_EQ(tool_output_json(out).dump(), R"({"errorKind":null,"isError":true,"output":"bad"})");
  out.error_kind = domain::tools::ToolErrorKind{"session_id"};
  EXPECT_EQ(tool_output_json(out)["errorKind"],
            "MissingRequiredArgument { field: \"session_id\" }");
}

TEST(ToolsFamily, ListGetAndGuards) {
  // No subcommand lists, as "list" does.
  EXPECT_EQ(execute_tools_command(tools({})).result, execute_tools_command(tools({"list"})).result);
  auto got = execute_tools_command(tools({"get", "todo_write"}));
  ASSERT_TRUE(got.is_ok());
  EXPECT_EQ((*got.result)["label"], "Todo Write");
  auto miss = execute_tools_command(tools({"get", "Todo_write"}));
  EXPECT_EQ(miss.message, "No builtin app tool matched 'Todo_write'.");

  auto guarded = execute_tools_command(tools({"call", "run_command", "--payload", "{bad"}));
  EXPECT_EQ(guarded.message,
            "tools call run_command requires --yes because it can mutate local "
            "state, launch apps, or run commands.");
  // The memory tools run through the memory facade; the writing ones need --yes too.
  auto unconfirmed = execute_tools_command(tools({"call", "memory_store"}));
  EXPECT_EQ(unconfirmed.message,
            "tools call memory_store requires --yes because it can mutate local "
            "state, launch apps, or run commands.");
  auto failing = execute_tools_command(tools({"call", "memory_store", "--yes"}));
  ASSERT_TRUE(failing.is_ok());
  EXPECT_EQ((*failing.result)["isError"], true);
  EXPECT_EQ((*failing.result)["output"], "Invalid input: Memory content cannot be empty");
  auto unknown_tool = execute_tools_command(tools({"call", "memory_forget", "--yes"}));
  EXPECT_EQ((*unknown_tool.result)["output"], "Unknown tool: memory_forget");
  auto unknown = execute_tools_command(tools({"frob"}));
  EXPECT_FALSE(unknown.is_ok());
}

}  // namespace
}  // namespace zentova::cli
