#pragma once

#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

// The MCP settings screen's commands: running servers (start, stop, states, tools, tool calls)
// and the configuration file (load, save, path, initialisation).
void register_mcp_commands(CommandTable& table);

}  // namespace zentova::commands
