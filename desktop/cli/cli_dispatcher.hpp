#pragma once

#include "desktop/cli/command/cli_command.hpp"
#include "desktop/cli/command/cli_family_registry.hpp"
#include "desktop/cli/command/cli_response.hpp"

namespace zentova::cli {

// Carries out one command and answers exactly one envelope; every failure is an error
// envelope. Before the family's handler it answers, by its own tables, the window-only actions
// (status unsupported_in_headless) and the destructive subcommands given without "--yes".
CliCommandResponse execute_cli_command_with_event_format(const CliCommand& command,
                                                         CliEventFormat event_format,
                                                         const CliFamilyRegistry& registry);

// The same with the Human event format.
CliCommandResponse execute_cli_command(const CliCommand& command,
                                       const CliFamilyRegistry& registry);

}  // namespace zentova::cli
