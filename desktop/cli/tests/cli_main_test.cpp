#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "desktop/cli/cli.hpp"
#include "desktop/cli/cli_dispatcher.hpp"
#include "desktop/cli/tests/cli_test_support.hpp"

namespace zentova::cli {
namespace {

using testing::run_cli_main;
using Words = std::vector<std::string>;

const std::string kUsageHint = "Use --cli --help for usage.\n";

std::string golden_help() {
  std::ifstream in(std::string(ZENTOVA_TEST_DATA_DIR) + "/help.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A catalogue whose families answer by what the test puts in their words.
CliCatalogue scripted_catalogue() {
  CliCatalogue catalogue;
  for (CliFamily family : {CliFamily::Providers, CliFamily::Chat, CliFamily::Settings}) {
    catalogue.families.register_family(family, [](const CliCommand& command,
                                                  const CliDispatchContext& context) {
      const std::string_view sub = command.subcommand();
      if (sub.empty() || sub == "list") {
        return CliCommandResponse::ok(
            command, Json{{"providerId", "p"},
                          {"models", Json::array({"a", "b"})},
                          {"eventFormat",
                           context.event_format == CliEventFormat::Ndjson ? "ndjson" : "human"}});
      }
      if (sub == "fail") return CliCommandResponse::error(command, "it failed: Bearer tok");
      if (sub == "silent-fail") {
        auto response = CliCommandResponse::error(command, "");
        response.message.reset();
        return response;
      }
      if (sub == "throw") throw std::runtime_error("boom");
      return CliCommandResponse::error(command, unknown_subcommand_error(command.family, sub));
    });
  }
  return catalogue;
}

TEST(CliMainTest, HelpIsExactAndExitsZero) {
  const auto run = run_cli_main({"--cli", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, golden_help());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(cli_help_text(), golden_help());
  EXPECT_EQ(run_cli_main({"-h", "--cli"}).out, golden_help());
}

TEST(CliMainTest, NoCliMeansDesktop) {
  for (const Words& args :
       {Words{}, Words{"--internal-mcp-bridge"}, Words{"chat", "--cli"}, Words{"--bogus"}}) {
    const auto run = run_cli_main(args);
    EXPECT_EQ(run.exit_code, std::nullopt);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

TEST(CliMainTest, ArgumentErrorsExitTwoWithUsageHint) {
  const std::string dash = "\u2014";
  struct Case {
    Words args;
    std::string error;
  };
  const Case cases[] = {
      {{"--cli", "--bogus"}, "Unknown argument: --bogus"},
      {{"--cli", "--cwd", "--json"},
       "--cwd requires a value but got flag '--json' " + dash + " did you forget the value?"},
      {{"--cli", "nope"}, "Unknown CLI command family: nope"},
      {{"--cli", "--event-format", "xml"},
       "Unknown --event-format 'xml'. Expected: human or ndjson"},
  };
  for (const auto& c : cases) {
    const auto run = run_cli_main(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Argument error: " + c.error + "\n" + kUsageHint);
    EXPECT_EQ(run.logged, Words{"ERROR Argument error: " + c.error});
  }
}

TEST(CliMainTest, FamiliesNotBuiltAnswerPlainly) {
  const CliCatalogue empty;
  auto run = run_cli_main({"--cli", "providers", "list", "--json"}, empty);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(
      run.out,
      R"({"status":"error","family":"providers","command":["providers","list"],"message":"The providers commands are not available yet in this build."})"
      "\n");
  EXPECT_EQ(run.err, "CLI error: The providers commands are not available yet in this build.\n");
  EXPECT_EQ(run.logged,
            Words{"ERROR CLI error: The providers commands are not available yet in this build."});

  // "--help" before the family is ignored once a command is named.
  run = run_cli_main({"--cli", "--help", "providers", "list"}, empty);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "The providers commands are not available yet in this build.\n");

  run = run_cli_main({"--cli"}, empty);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "CLI error: The interactive REPL is not available yet in this build.\n");
  run = run_cli_main({"--cli", "chat", "repl"}, empty);
  EXPECT_EQ(run.err, "CLI error: The interactive REPL is not available yet in this build.\n");
  run = run_cli_main({"--internal-mcp-bridge", "--cli"}, empty);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "CLI error: The internal MCP bridge is not available yet in this build.\n");
}

TEST(CliMainTest, OutputModes) {
  const auto catalogue = scripted_catalogue();
  auto run = run_cli_main({"--cli", "providers", "list", "--json"}, catalogue);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      R"({"status":"ok","family":"providers","command":["providers","list"],"result":{"eventFormat":"human","models":["a","b"],"providerId":"p"}})"
      "\n");

  run = run_cli_main({"--cli", "--pretty", "providers"}, catalogue);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.substr(0, 18), "{\n  \"status\": \"ok\"");
  EXPECT_GT(line_count(run.out), 5u);

  run = run_cli_main({"--cli", "providers", "list"}, catalogue);
  EXPECT_EQ(run.out,
            "{\n  \"eventFormat\": \"human\",\n  \"models\": [\n    \"a\",\n    \"b\"\n  ],\n"
            "  \"providerId\": \"p\"\n}\n");

  // The tail wins over the head.
  run = run_cli_main({"--cli", "--pretty", "providers", "list", "--json"}, catalogue);
  EXPECT_EQ(line_count(run.out), 1u);

  // Under NDJSON events chat prints one compact line whatever the output option; other
  // families keep theirs. Only the turn-running families see the format.
  run = run_cli_main({"--cli", "--event-format", "ndjson", "--pretty", "chat"}, catalogue);
  EXPECT_EQ(line_count(run.out), 1u);
  EXPECT_NE(run.out.find(R"("eventFormat":"ndjson")"), std::string::npos);
  run = run_cli_main({"--cli", "--event-format", "ndjson", "--pretty", "providers"}, catalogue);
  EXPECT_GT(line_count(run.out), 1u);
}

TEST(CliMainTest, FailedEnvelopesExitOne) {
  const auto catalogue = scripted_catalogue();
  auto run = run_cli_main({"--cli", "providers", "fail", "--json"}, catalogue);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(
      run.out,
      R"({"status":"error","family":"providers","command":["providers","fail"],"message":"it failed: Bearer [redacted]"})"
      "\n");
  EXPECT_EQ(run.err, "CLI error: it failed: Bearer [redacted]\n");

  run = run_cli_main({"--cli", "providers", "silent-fail"}, catalogue);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "Error\n");
  EXPECT_EQ(run.err, "CLI error: CLI command failed.\n");

  run = run_cli_main({"--cli", "chat", "--help"}, catalogue);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "CLI error: Unknown chat command '--help'. Expected run, send, repl, prepare, "
            "resolve-context, prewarm, close-session, stop, or events.\n");

  run = run_cli_main({"--cli", "providers", "throw", "--json"}, catalogue);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "CLI error: CLI command failed: boom\n");
  EXPECT_EQ(line_count(run.out), 1u);
}

TEST(CliMainTest, WindowOnlyAndGuardsAnswerBeforeAnyFamily) {
  const CliCatalogue empty;
  auto run = run_cli_main({"--cli", "desktop", "open", "--json"}, empty);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(
      run.out,
      R"({"status":"unsupported_in_headless","family":"desktop","command":["desktop","open"],"message":"Desktop open/focus/window operations require the app UI runtime and are not part of headless CLI parity."})"
      "\n");
  EXPECT_EQ(run.err,
            "CLI error: Desktop open/focus/window operations require the app UI runtime and are "
            "not part of headless CLI parity.\n");

  run = run_cli_main({"--cli", "nostr", "restart"}, empty);
  EXPECT_EQ(run.out,
            "Nostr bridge lifecycle actions require the live bridge service state and are not "
            "available in headless CLI mode.\n");

  run = run_cli_main({"--cli", "workflows", "delete", "wf-1"}, empty);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "workflows delete requires --yes to avoid accidental deletion.\n");
  run = run_cli_main({"--cli", "workflows", "delete", "wf-1", "--yes"}, empty);
  EXPECT_EQ(run.out, "The workflows commands are not available yet in this build.\n");

  run =
      run_cli_main({"--cli", "--event-format", "ndjson", "remote-messages", "process-next"}, empty);
  EXPECT_EQ(run.out, "remote-messages process-next does not support --event-format ndjson yet.\n");
}

TEST(CliMainTest, ReplGetsTheGlobalSettings) {
  CliCatalogue catalogue;
  std::vector<CliArgs> seen;
  catalogue.repl = [&](CliArgs args, const CliIo& io) -> tl::expected<void, std::string> {
    seen.push_back(args);
    io.out << "bye\n";
    return {};
  };
  auto run = run_cli_main({"--cli", "chat", "repl", "--provider", "x"}, catalogue);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "bye\n");
  run = run_cli_main({"--cli", "--provider", "x", "--no-stream", "chat", "repl", "--json"},
                     catalogue);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].provider, std::nullopt);
  EXPECT_EQ(seen[1].provider, "x");
  EXPECT_TRUE(seen[1].no_stream);
  EXPECT_EQ(seen[1].output, CliOutputMode::Json);
  EXPECT_EQ(seen[1].mode.kind, CliModeKind::Interactive);
  EXPECT_FALSE(seen[1].mode.command);
}

TEST(CliMainTest, JsonIsExactlyOneLine) {
  const auto catalogue = scripted_catalogue();
  const CliCatalogue empty;
  for (const Words& args :
       {Words{"--cli", "providers", "list", "--json"},
        Words{"--cli", "--json", "providers", "fail"},
        Words{"--cli", "providers", "--json", "nope"}, Words{"--cli", "--json", "desktop", "open"},
        Words{"--cli", "settings", "set", "--json", "--value", "multi\nline"}}) {
    for (const CliCatalogue* c : {&catalogue, &empty}) {
      const auto run = run_cli_main(args, *c);
      EXPECT_EQ(line_count(run.out), 1u) << run.out;
      EXPECT_EQ(run.out.back(), '\n');
      EXPECT_EQ(run.out.front(), '{');
    }
  }
}

TEST(CliDispatcherTest, RoutesOnFamilyWithEventFormat) {
  CliFamilyRegistry registry;
  std::vector<std::string> calls;
  registry.register_family(
      CliFamily::Agents, [&](const CliCommand& command, const CliDispatchContext& context) {
        calls.push_back(std::string(command.subcommand()) + ":" +
                        (context.event_format == CliEventFormat::Ndjson ? "ndjson" : "human"));
        return CliCommandResponse::ok(command, Json(true));
      });
  EXPECT_TRUE(execute_cli_command(CliCommand{CliFamily::Agents, {}}, registry).is_ok());
  EXPECT_TRUE(execute_cli_command_with_event_format(CliCommand{CliFamily::Agents, {"run"}},
                                                    CliEventFormat::Ndjson, registry)
                  .is_ok());
  EXPECT_EQ(calls, (Words{":human", "run:ndjson"}));
  const auto other = execute_cli_command(CliCommand{CliFamily::Skills, {"list"}}, registry);
  EXPECT_EQ(other.status, CliCommandStatus::Error);
  EXPECT_EQ(other.message, "The skills commands are not available yet in this build.");
}

}  // namespace
}  // namespace zentova::cli
