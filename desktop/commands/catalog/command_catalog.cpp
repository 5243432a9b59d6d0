#include "desktop/commands/catalog/command_catalog.hpp"

#include "desktop/commands/app/app_commands.hpp"
#include "desktop/commands/approvals/approval_commands.hpp"
#include "desktop/commands/chat/chat_commands.hpp"
#include "desktop/commands/chat_input/chat_input_commands.hpp"
#include "desktop/commands/conversations/conversation_commands.hpp"
#include "desktop/commands/mcp/mcp_commands.hpp"
#include "desktop/commands/memory/memory_commands.hpp"
#include "desktop/commands/memory/memory_view_commands.hpp"
#include "desktop/commands/provider/provider_commands.hpp"
#include "desktop/commands/settings/settings_commands.hpp"
#include "desktop/commands/system/system_commands.hpp"
#include "desktop/commands/tools/tool_commands.hpp"
#include "desktop/commands/voice_control/voice_control_commands.hpp"
#include "desktop/commands/workspace/workspace_commands.hpp"

namespace zentova::commands {

void register_all_commands(CommandTable& table) {
  // One line per domain library under desktop/commands/.
  register_app_commands(table);
  register_conversation_commands(table);
  register_settings_commands(table);
  register_provider_commands(table);
  register_system_commands(table);
  tools::register_tool_commands(table);
  register_approval_commands(table);
  register_chat_commands(table);
  register_mcp_commands(table);
  register_chat_input_commands(table);
  register_voice_control_commands(table);
  register_workspace_commands(table);
  register_memory_commands(table);
  register_memory_view_commands(table);
}

const CommandTable& program_command_table() {
  static const CommandTable table = [] {
    CommandTable built;
    register_all_commands(built);
    return built;
  }();
  return table;
}

bool dispatch_ipc_command(CommandInvocation invocation) {
  return program_command_table().dispatch(std::move(invocation));
}

}  // namespace zentova::commands
