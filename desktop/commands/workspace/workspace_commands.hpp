#pragma once

#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

// load_zentova_workspace, save_zentova_workspace, load_zentova_session_todos,
// save_zentova_session_todos and sync_agent_app_state. Registering
// them also hands the app-state agent tools the cache that sync_agent_app_state fills.
void register_workspace_commands(CommandTable& table);

}  // namespace zentova::commands
