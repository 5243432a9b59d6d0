#pragma once

#include <optional>
#include <string>

#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

// list_active_chat_turns and stop_agent.
void register_system_commands(CommandTable& table);

// Stops the agent of one conversation, or of all of them: announces "stopRequested" to the
// extension and plugin hooks first (waiting for them), then signals the process manager and
// cancels pending tool approvals. Takes no turn lock and does not wait for the turns to end.
void stop_agent(const std::optional<std::string>& conversation_id);

}  // namespace zentova::commands
