#pragma once

#include "desktop/cli/command/cli_family_registry.hpp"

namespace zentova::cli {

// `zentova --cli conversations [list|load|save|delete|fork]`: the conversation store from the
// command line, through the same operations as the window's conversation commands.
void register_conversations_family(CliFamilyRegistry& registry);

CliCommandResponse execute_conversations_command(const CliCommand& command);

}  // namespace zentova::cli
