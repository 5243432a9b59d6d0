#pragma once

#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

// Registers every domain's commands into `table` (command_catalog.cpp: one line per domain).
void register_all_commands(CommandTable& table);

// The program's table with every registered command, built once on first use.
const CommandTable& program_command_table();

// The shell's invoke handler: hands the invocation to its command in program_command_table();
// false when the name is unknown (the shell then answers "Command <name> not found").
bool dispatch_ipc_command(CommandInvocation invocation);

}  // namespace zentova::commands
