#pragma once

// The dispatcher's fixed answers: destructive subcommands that need the bare flag "--yes",
// and window-only actions that answer unsupported_in_headless.

#include <optional>
#include <string_view>

#include "desktop/cli/command/cli_command.hpp"
#include "desktop/cli/command/cli_response.hpp"

namespace zentova::cli {

// The guard text of a destructive subcommand of the dispatcher's table (for example
// "workflows delete requires --yes to avoid accidental deletion."), or nothing.
std::optional<std::string_view> cli_yes_guard_message(CliFamily family,
                                                      std::string_view subcommand);

// For a command of the guard table given without "--yes": its error envelope. A family calls
// this at the point its Part puts the guard (usually after reading the id it acts on); the
// dispatcher applies it itself only while the family has no handler yet.
std::optional<CliCommandResponse> check_cli_yes_guard(const CliCommand& command);

// The explanation of a window-only action (for example "desktop open"), or nothing. The
// dispatcher answers these itself, before any handler, and touches nothing.
std::optional<std::string_view> cli_headless_unsupported_message(CliFamily family,
                                                                 std::string_view subcommand);

}  // namespace zentova::cli
