#include <gtest/gtest.h>

#include <array>
#include <random>

#include "desktop/cli/cli.hpp"
#include "desktop/cli/tests/cli_test_support.hpp"

namespace zentova::cli {
namespace {

// Families answer ok, error, unsupported or throw depending on their words, or are missing.
CliCatalogue mixed_catalogue() {
  CliCatalogue catalogue;
  std::size_t index = 0;
  for (CliFamily family : all_cli_families()) {
    if (index++ % 3 == 0) continue;
    catalogue.families.register_family(
        family, [](const CliCommand& command, const CliDispatchContext&) -> CliCommandResponse {
          switch (command.args.size() % 4) {
            case 0:
              return CliCommandResponse::ok(command, Json{{"args", command.args}});
            case 1:
              return CliCommandResponse::error(command, command.command_path_text());
            case 2:
              return CliCommandResponse::unsupported(command, "window only");
            default:
              if (!command.args.empty() && command.args.back().size() % 2 == 0) {
                throw std::runtime_error("handler failure");
              }
              return CliCommandResponse::ok_message(command, Json(), "note\nwith lines");
          }
        });
  }
  return catalogue;
}

std::vector<std::string> vocabulary() {
  std::vector<std::string> words = {"--cli",
                                    "--cli",
                                    "--cli",
                                    "-h",
                                    "--help",
                                    "--json",
                                    "--pretty",
                                    "--no-stream",
                                    "--cwd",
                                    "--model",
                                    "--provider",
                                    "--event-format",
                                    "--internal-mcp-bridge",
                                    "human",
                                    "ndjson",
                                    "NDJSON",
                                    "",
                                    " ",
                                    "-",
                                    "--",
                                    "-x",
                                    "--bogus",
                                    "--yes",
                                    "--payload",
                                    "{",
                                    "--value",
                                    "Bearer",
                                    "Bearer abc",
                                    "repl",
                                    "run",
                                    "list",
                                    "open",
                                    "delete",
                                    "process-next",
                                    "\xff",
                                    "a\nb",
                                    "\"quoted\"",
                                    "=",
                                    "--token=x",
                                    "Chat",
                                    "\xC3\xA9",
                                    "~/x"};
  for (CliFamily family : all_cli_families()) {
    words.emplace_back(cli_family_name(family));
    for (const auto& entry : cli_family_subcommands(family)) words.emplace_back(entry.word);
  }
  return words;
}

TEST(CliFuzzTest, AnyArgumentListGivesZeroOneOrTwo) {
  const auto catalogue = mixed_catalogue();
  const auto words = vocabulary();
  std::mt19937 rng(20240517);
  std::uniform_int_distribution<std::size_t> length(0, 8);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> coin(0, 9);

  std::array<int, 4> outcomes{};  // desktop, 0, 1, 2
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> args;
    const std::size_t n = length(rng);
    for (std::size_t i = 0; i < n; ++i) {
      if (coin(rng) == 0) {
        std::string noise(static_cast<std::size_t>(byte(rng) % 6), '\0');
        for (auto& c : noise) c = static_cast<char>(byte(rng));
        args.push_back(noise);
      } else {
        args.push_back(words[pick(rng)]);
      }
    }
    // Most lists are command-line runs: put "--cli" somewhere, usually first.
    if (coin(rng) != 0) {
      const std::size_t at =
          coin(rng) < 7 ? 0 : std::uniform_int_distribution<std::size_t>(0, args.size())(rng);
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), "--cli");
    }
    const auto run = testing::run_cli_main(args, catalogue);
    SCOPED_TRACE(::testing::PrintToString(args));
    ++outcomes[run.exit_code ? *run.exit_code + 1 : 0];
    if (!run.exit_code) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
      continue;
    }
    const int code = *run.exit_code;
    ASSERT_TRUE(code == 0 || code == 1 || code == 2) << code;
    if (code == 2) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("Argument error: ", 0), 0u);
      EXPECT_TRUE(run.err.ends_with("\nUse --cli --help for usage.\n"));
    } else if (code == 1) {
      EXPECT_EQ(run.err.rfind("CLI error: ", 0), 0u) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    auto parsed = parse_cli_args(args);
    ASSERT_TRUE(parsed || code == 2);
    if (parsed && parsed->mode.kind == CliModeKind::Command &&
        parsed->output == CliOutputMode::Json && parsed->mode.command->subcommand() != "repl") {
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    }
  }
  for (int count : outcomes) EXPECT_GT(count, 200);
}

}  // namespace
}  // namespace zentova::cli
