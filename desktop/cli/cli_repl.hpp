#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "desktop/cli/cli.hpp"

namespace zentova::cli {

// One "/<family> ..." line of the REPL, with the output mode and event format of that command.
struct ParsedReplCommand {
  CliCommand command;
  CliOutputMode output = CliOutputMode::Human;
  CliEventFormat event_format = CliEventFormat::Human;
};

// Nothing when the line names no family; an error for a line that cannot be split
// ("Failed to parse CLI command shortcut: ...") or a bad trailing global option.
tl::expected<std::optional<ParsedReplCommand>, std::string> parse_repl_cli_command(
    std::string_view line, CliOutputMode output, CliEventFormat event_format);

// The interactive REPL of command-line mode; family lines run through `catalogue`'s families.
CliReplRunner chat_repl_runner();

}  // namespace zentova::cli
