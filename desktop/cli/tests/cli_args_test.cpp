#include <gtest/gtest.h>

#include "desktop/cli/cli.hpp"

namespace zentova::cli {
namespace {

using Words = std::vector<std::string>;

const std::string kDash = "\u2014";

TEST(ParseCliArgsTest, WithoutExactCliNothingIsParsed) {
  for (const Words& args : {Words{}, Words{"--bogus", "--cwd"}, Words{"--CLI", "chat"},
                            Words{"--internal-mcp-bridge"}, Words{"--cli=1"}, Words{" --cli"}}) {
    auto parsed = parse_cli_args(args);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_FALSE(parsed->cli);
    EXPECT_EQ(parsed->mode.kind, CliModeKind::Interactive);
  }
}

TEST(ParseCliArgsTest, CliAfterTheFamilyStartsTheDesktop) {
  auto parsed = parse_cli_args({"chat", "--cli"});
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->cli);
  // Whatever the family's words are.
  parsed = parse_cli_args({"--json", "chat", "--cli", "--event-format", "bad", "\xff"});
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->cli);
}

TEST(ParseCliArgsTest, Errors) {
  struct Case {
    Words args;
    std::string error;
  };
  const Case cases[] = {
      {{"--cli", "--bogus"}, "Unknown argument: --bogus"},
      {{"--cli", "-"}, "Unknown argument: -"},
      {{"--cli", "--limit", "5", "memory", "search", "x"}, "Unknown argument: --limit"},
      {{"--cli", "Chat", "run"}, "Unknown CLI command family: Chat"},
      {{"--cli", ""}, "Unknown CLI command family: "},
      {{"--cli", "--cwd"}, "--cwd requires a value"},
      {{"--cli", "--model"}, "--model requires a value"},
      {{"--cli", "--provider"}, "--provider requires a value"},
      {{"--cli", "--event-format"}, "--event-format requires a value"},
      {{"--cli", "--cwd", "--json"},
       "--cwd requires a value but got flag '--json' " + kDash + " did you forget the value?"},
      {{"--cli", "--model", "--cli"},
       "--model requires a value but got flag '--cli' " + kDash + " did you forget the value?"},
      {{"--cli", "--provider", "--"},
       "--provider requires a value but got flag '--' " + kDash + " did you forget the value?"},
      {{"--cli", "--cwd", "   "}, "--cwd requires a non-empty value"},
      {{"--cli", "--provider", ""}, "--provider requires a non-empty value"},
      {{"--cli", "--event-format", "NDJSON"},
       "Unknown --event-format 'NDJSON'. Expected: human or ndjson"},
      {{"--cli", "--event-format", " text "},
       "Unknown --event-format 'text'. Expected: human or ndjson"},
      // After the family: no trimming and no flag test.
      {{"--cli", "chat", "run", "--event-format", " ndjson"},
       "Unknown --event-format ' ndjson'. Expected: human or ndjson"},
      {{"--cli", "chat", "run", "--event-format", "--json"},
       "Unknown --event-format '--json'. Expected: human or ndjson"},
      {{"--cli", "chat", "run", "--event-format"}, "--event-format requires a value"},
      {{"--cli", "\xff"}, "Argument is not valid UTF-8: \xEF\xBF\xBD"},
      {{"--cli", "chat", "run", "a\xc3"}, "Argument is not valid UTF-8: a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cli_args(c.args);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ParseCliArgsTest, HeadOptions) {
  auto parsed = parse_cli_args({"--provider", "  p  ", "--cli", "--cwd", "  /tmp  ", "--model",
                                "-x", "--model", "m2", "--no-stream", "-h", "--json", "--pretty",
                                "--event-format", "ndjson"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->cli);
  EXPECT_TRUE(parsed->help);
  EXPECT_TRUE(parsed->no_stream);
  EXPECT_EQ(parsed->provider, "p");
  EXPECT_EQ(parsed->cwd, "/tmp");
  EXPECT_EQ(parsed->model, "m2");  // the last one wins
  EXPECT_EQ(parsed->output, CliOutputMode::Pretty);
  EXPECT_EQ(parsed->event_format, CliEventFormat::Ndjson);
  EXPECT_EQ(parsed->mode.kind, CliModeKind::Interactive);
  EXPECT_TRUE(parsed->approved_tools.empty());
  EXPECT_FALSE(parsed->session_id);

  parsed = parse_cli_args({"--cli", "--model", "-"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->model, "-");
}

TEST(ParseCliArgsTest, FamilyAndTail) {
  auto parsed = parse_cli_args({"--cli", "--pretty", "providers", "list", "--json", "--help",
                                "--cwd", "x", "--event-format", "ndjson", "--no-stream"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->output, CliOutputMode::Json);  // the tail wins
  EXPECT_EQ(parsed->event_format, CliEventFormat::Ndjson);
  EXPECT_FALSE(parsed->help);
  EXPECT_FALSE(parsed->cwd);
  ASSERT_EQ(parsed->mode.kind, CliModeKind::Command);
  ASSERT_TRUE(parsed->mode.command);
  EXPECT_EQ(parsed->mode.command->family, CliFamily::Providers);
  EXPECT_EQ(parsed->mode.command->args, (Words{"list", "--help", "--cwd", "x", "--no-stream"}));

  // The bridge flag before a family: the family wins.
  parsed = parse_cli_args({"--internal-mcp-bridge", "--cli", "providers", "list"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->mode.kind, CliModeKind::Command);
  parsed = parse_cli_args({"--internal-mcp-bridge", "--cli"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->mode.kind, CliModeKind::InternalMcpBridge);
  EXPECT_FALSE(parsed->mode.command);

  // Family words are never taken as head options, even "--cli".
  parsed = parse_cli_args({"--cli", "chat", "--cli", "--bogus"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->mode.command->args, (Words{"--cli", "--bogus"}));
}

TEST(ExtractTailGlobalsTest, OnlyOutputAndEventFormat) {
  CliOutputMode output = CliOutputMode::Human;
  CliEventFormat format = CliEventFormat::Ndjson;
  auto rest = extract_command_tail_globals(
      {"run", "--pretty", "--event-format", "human", "--json", "--model", "m"}, output, format);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, (Words{"run", "--model", "m"}));
  EXPECT_EQ(output, CliOutputMode::Json);
  EXPECT_EQ(format, CliEventFormat::Human);
}

}  // namespace
}  // namespace zentova::cli
