// Where each subsystem joins the desktop start-up and exit. A subsystem that lands adds its
// start step (at its StartSlot), its exit step (at its ShutdownSlot) and its clean-ups and
// owned-process stops here, calling its own service.
#include "desktop/main/app/app_wiring.hpp"

#include "core/log/logger.hpp"
#include "core/runtime/runtime.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/agent_execution/app_control_handle.hpp"
#include "desktop/application/app_state_service/app_state_service.hpp"
#include "desktop/application/chat/system_prompt.hpp"
#include "desktop/application/chat_input/chat_reaction.hpp"
#include "desktop/application/memory_service/memory_recall.hpp"
#include "desktop/application/memory_service/memory_setup.hpp"
#include "desktop/application/native_runtime/native_runtime_session.hpp"
#include "desktop/application/subagent_spawn_service/subagent_spawn_service.hpp"
#include "desktop/application/thread_coordination_service/thread_coordination_service.hpp"
#include "desktop/application/tool_approval/escalation.hpp"
#include "desktop/commands/mcp/mcp_operations.hpp"
#include "desktop/infrastructure/agent_next_gen/runtime/subagent_runner.hpp"
#include "desktop/infrastructure/internal_tool_relay/internal_tool_relay.hpp"
#include "desktop/infrastructure/mcp/mcp_manager.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/settings/hotkey_registration.hpp"
#include "desktop/infrastructure/settings/settings_runtime.hpp"
#include "desktop/main/app/launch_lifecycle.hpp"
#include "desktop/main/app/run_events.hpp"
#include "desktop/main/app/setup_routine.hpp"

namespace zentova::app {

StartSteps default_start_steps() {
  StartSteps steps;
  steps.add({StartSlot::MainWindow, "main window",
             [](SetupContext& context) -> Result<void, std::string> {
               context.main_window = context.app.get_window("main");
               if (!context.main_window) {
                 return tl::unexpected(std::string("the main window \"main\" does not exist"));
               }
               return {};
             },
             /*fatal=*/true});
  steps.add({StartSlot::HandleSlots, "application handle slots",
             [](SetupContext& context) -> Result<void, std::string> {
               agent_execution::set_turn_event_app_handle(&context.app);
               thread_coordination::set_thread_coordination_app_handle(&context.app);
               app_state::set_app_state_app_handle(&context.app);
               native_runtime::install_native_runtime();
               chat_input::set_chat_reaction_app_handle(&context.app);
               native_runtime::install_builtin_tool_package();
               chat::install_system_prompt_builder();
               memory_service::install_memory_agent_services();
               chat::set_memory_prompt_source(memory_service::memory_prompt_source);
               agent_execution::install_tool_approval_services();
               agent_execution::set_app_control_app_handle(&context.app);
               infra::agent_next_gen::install_subagent_runner();
               return {};
             }});
  steps.add(
      {StartSlot::ToolRelay, "internal tool relay", [](SetupContext&) -> Result<void, std::string> {
         auto services = infra::relay::default_internal_tool_relay_services();
         services.subagent = [](std::string_view tool, const core::Json& input,
                                const std::optional<std::string>& conversation_id,
                                const std::optional<std::string>& aws_profile,
                                const std::optional<std::string>& aws_region) {
           // Relayed spawns carry no tool call id, so they get a "spawn:" run id.
           auto output = subagent_spawn_service::execute_subagent_relay_tool(
               tool, input, {conversation_id, std::nullopt, aws_profile, aws_region});
           return infra::relay::InternalToolRelayResponse{std::move(output.output),
                                                          output.is_error};
         };
         infra::relay::set_internal_tool_relay_services(std::move(services));
         auto started = infra::relay::start_internal_tool_relay();
         if (!started) {
           return tl::unexpected("Failed to start Browser View internal tool relay: " +
                                 started.error());
         }
         return {};
       }});
  steps.add(
      {StartSlot::PanelPosition, "panel position", [](SetupContext&) -> Result<void, std::string> {
         auto synced = infra::sync_panel_position_from_saved_settings();
         if (!synced) {
           return tl::unexpected("Failed to sync saved panel position during setup: " +
                                 synced.error());
         }
         return {};
       }});
  steps.add({StartSlot::StartTasks, "escalation channels",
             [](SetupContext&) -> Result<void, std::string> {
               tool_approval::register_default_escalation_channels();
               return {};
             }});
  steps.add(
      {StartSlot::StartTasks, "MCP configuration", [](SetupContext&) -> Result<void, std::string> {
         // Brings the MCP configuration file up to date without holding up start-up.
         core::Runtime::global().post_blocking([] {
           auto done = commands::init_mcp_config();
           if (!done) {
             core::Logger().record("WARN", "Failed to initialize MCP config: " + done.error());
           }
         });
         return {};
       }});
  steps.add({StartSlot::Memory, "memory", [](SetupContext&) -> Result<void, std::string> {
               memory_service::setup_memory_at_start();
               return {};
             }});
  steps.add({StartSlot::HotKeys, "global hot keys",
             [](SetupContext& context) -> Result<void, std::string> {
               infra::sync_global_hotkeys_from_saved_settings(context.app);
               return {};
             }});
  return steps;
}

const ShutdownSteps& default_shutdown_steps() {
  static const ShutdownSteps steps = [] {
    ShutdownSteps built;
    built.add({ShutdownSlot::ToolRelay, "internal tool relay",
               [](platform::AppHandle&) { infra::relay::shutdown_internal_tool_relay(); }});
    return built;
  }();
  return steps;
}

void install_launch_lifecycle_services() {
  LaunchLifecycleServices& services = launch_lifecycle_services();
  services.owned_runtime_stops.push_back([](const core::Logger& logger) {
    auto stopped = infra::mcp::mcp_manager().stop_all();
    if (!stopped) logger.record("WARN", "Failed to stop MCP servers: " + stopped.error());
  });
  // Every registered child's group ends with the application.
  services.owned_runtime_stops.push_back(
      [](const core::Logger&) { infra::process_manager().kill_all(); });
}

}  // namespace zentova::app
