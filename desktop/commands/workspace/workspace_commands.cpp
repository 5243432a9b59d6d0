#include "desktop/commands/workspace/workspace_commands.hpp"

#include <chrono>

#include "desktop/application/app_state_service/app_state_service.hpp"
#include "desktop/application/zentova_workspace_service/zentova_workspace_service.hpp"
#include "desktop/infrastructure/repositories/zentova_session_todos_repository.hpp"

namespace zentova::commands {

namespace {

using nlohmann::json;

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

CommandOutput load_session_todos(CommandContext&) {
  auto file = infra::ZentovaSessionTodosRepository::from_home().read_file();
  if (!file) return tl::unexpected(CommandError(file.error()));
  nlohmann::ordered_json plans = nlohmann::ordered_json::array();
  for (const auto& [id, plan] : file->plans) plans.push_back(infra::to_json(plan));
  return CommandValue(std::move(plans));
}

CommandOutput save_session_todos(CommandContext& ctx) {
  auto session_id = ctx.required<std::string>("sessionId");
  if (!session_id) return tl::unexpected(std::move(session_id.error()));
  auto raw = ctx.required<json>("todos");
  if (!raw) return tl::unexpected(std::move(raw.error()));
  auto todos = infra::read_session_todos(*raw);
  if (!todos) {
    return tl::unexpected(CommandError(invalid_args_text(ctx.command(), "todos", todos.error())));
  }
  auto saved = infra::ZentovaSessionTodosRepository::from_home().save_plan(
      *session_id, std::move(*todos), now_ms());
  if (!saved) return tl::unexpected(CommandError(saved.error()));
  return CommandValue();
}

CommandOutput load_workspace(CommandContext&) {
  auto loaded = app::workspace::zentova_workspace_service().load_workspace();
  if (!loaded) return tl::unexpected(CommandError(loaded.error()));
  if (!*loaded) return CommandValue();
  return CommandValue(infra::workspace::to_json(**loaded));
}

CommandOutput save_workspace(CommandContext& ctx) {
  auto raw = ctx.required<json>("state");
  if (!raw) return tl::unexpected(std::move(raw.error()));
  auto state = infra::workspace::read_state_value(*raw);
  if (!state) {
    return tl::unexpected(CommandError(invalid_args_text(ctx.command(), "state", state.error())));
  }
  auto saved = app::workspace::zentova_workspace_service().save_workspace(std::move(*state));
  if (!saved) return tl::unexpected(CommandError(saved.error()));
  return CommandValue(infra::workspace::to_json(*saved));
}

CommandOutput sync_agent_app_state(CommandContext& ctx) {
  auto state = ctx.required<json>("state");
  if (!state) return tl::unexpected(std::move(state.error()));
  if (auto refused = app::app_state::app_state_service().sync_for_tooling(*state)) {
    return tl::unexpected(CommandError(*refused));
  }
  return CommandValue();
}

}  // namespace

void register_workspace_commands(CommandTable& table) {
  app::app_state::install_app_state_tools();
  table.add_async("load_zentova_workspace", load_workspace, ArgumentUse::None);
  table.add_async("save_zentova_workspace", save_workspace);
  table.add_async("load_zentova_session_todos", load_session_todos, ArgumentUse::None);
  table.add_async("save_zentova_session_todos", save_session_todos);
  table.add_async("sync_agent_app_state", sync_agent_app_state);
}

}  // namespace zentova::commands
