#include <ostream>

#include "desktop/cli/cli.hpp"

namespace zentova::cli {
namespace {

constexpr std::string_view kHelpHead =
    "Zentova CLI\n"
    "\n"
    "Usage:\n"
    "  zentova --cli chat run --message \"...\" [--session-id <id>] [--provider <id>] [--model "
    "<id>] [--cwd <path>] [--no-stream]\n"
    "  zentova --cli <family> <command> [--json|--pretty]\n"
    "  zentova --cli chat repl\n"
    "\n"
    "Provider IDs:\n"
    "  bedrock | anthropic | openai | openai-compatible | openai-compatible:<endpoint-name> | acp "
    "| codex-agent\n"
    "\n"
    "Interactive commands:\n"
    "  /help     Show commands\n"
    "  /status   Show active provider/model/settings\n"
    "  /reload   Reload app settings from ~/.zentova/app_settings.json\n"
    "  /clear    Clear chat history\n"
    "  /<family> Run a CLI command family, e.g. /providers list --json\n"
    "  /exit     Exit CLI\n"
    "\n"
    "Command families and subcommands:\n";

constexpr std::string_view kHelpExamples =
    "Examples:\n"
    "  zentova --cli local-inference models --json\n"
    "  zentova --cli local-inference download zentova-qwen3-1.7b-q5km\n"
    "  zentova --cli providers list --json\n"
    "  zentova --cli providers models openai --json\n"
    "  zentova --cli memory search \"project notes\" --limit 5 --json\n"
    "  zentova --cli spotlight query \"project notes\" --scope files --json\n"
    "  zentova --cli spotlight query \"review\" --scope skills --json\n"
    "  zentova --cli spotlight query \"scheduled\" --scope resources --json\n"
    "  zentova --cli spotlight attach ~/Documents/notes.md --json\n"
    "  zentova --cli chat prepare --message \"summarize\" --file ~/Documents/notes.md --json\n"
    "  zentova --cli chat run --message \"use this\" --skill coding-orchestrator --json\n"
    "  zentova --cli chat events --session-id cli-session-1 --json\n"
    "  zentova --cli extensions secrets list --json\n"
    "  zentova --cli extensions secrets save --name MY_TOKEN   # prompts for the value (hidden)\n";

std::string build_help_text() {
  std::string text(kHelpHead);
  for (CliFamily family : all_cli_families()) {
    text.append("  ").append(cli_family_name(family)).append("  ");
    const auto subcommands = cli_family_subcommands(family);
    if (subcommands.empty()) text.append("(no subcommands)");
    for (std::size_t i = 0; i < subcommands.size(); ++i) {
      if (i > 0) text.append(", ");
      text.append(subcommands[i].word);
    }
    text.push_back('\n');
  }
  text.push_back('\n');
  text.append(kHelpExamples);
  return text;
}

}  // namespace

const std::string& cli_help_text() {
  static const std::string text = build_help_text();
  return text;
}

void print_help(std::ostream& out) {
  const std::string& text = cli_help_text();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace zentova::cli
