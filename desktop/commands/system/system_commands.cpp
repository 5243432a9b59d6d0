#include "desktop/commands/system/system_commands.hpp"

#include "core/log/logger.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/agent_execution/stop_hooks.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"

namespace zentova::commands {

namespace exec = app::agent_execution;

void stop_agent(const std::optional<std::string>& conversation_id) {
  core::Logger logger;

  std::vector<std::shared_ptr<exec::AgentRuntimeEventListener>> listeners;
  if (auto manager = exec::lifecycle_extension_manager()) listeners.push_back(std::move(manager));
  auto hooks = exec::resolve_plugin_hook_listener();
  if (!hooks) {
    logger.record("WARN", "Failed to discover plugin hooks for stop event: " + hooks.error());
  } else if (*hooks) {
    listeners.push_back(std::move(*hooks));
  }
  if (!listeners.empty()) {
    // The event never names the conversation, also when one is given.
    exec::AgentRuntimeEventBus(std::move(listeners))
        .publish(exec::runtime_event::StopRequested{"user", std::nullopt});
  }

  auto broker = exec::approval_broker();
  if (conversation_id) {
    logger.record("INFO", "Stopping agent for conversation " + *conversation_id);
    infra::process_manager().signal_stop_for(*conversation_id);
    broker->cancel_session(*conversation_id);
    broker->clear_session_tool_approvals(*conversation_id);
  } else {
    logger.record("INFO", "Stopping all agents (global stop)...");
    infra::process_manager().signal_stop();
    broker->cancel_all();
    broker->clear_all_session_tool_approvals();
  }
}

void register_system_commands(CommandTable& table) {
  table.add_async(
      "list_active_chat_turns",
      [](CommandContext&) -> CommandOutput {
        return nlohmann::json(exec::agent_execution_service().list_active_conversation_turns());
      },
      ArgumentUse::None);

  table.add_async("stop_agent", [](CommandContext& ctx) -> CommandOutput {
    auto conversation_id = ctx.optional<std::string>("conversationId");
    if (!conversation_id) return tl::unexpected(std::move(conversation_id.error()));
    stop_agent(*conversation_id);
    return nlohmann::json(nullptr);
  });
}

}  // namespace zentova::commands
