#include "desktop/commands/mcp/mcp_commands.hpp"

#include "desktop/application/mcp_canvas/canvas_mcp_connection_service.hpp"
#include "desktop/commands/mcp/executor_local_commands.hpp"
#include "desktop/commands/mcp/mcp_deeplink_install.hpp"
#include "desktop/commands/mcp/mcp_operations.hpp"
#include "desktop/infrastructure/mcp/mcp_manager.hpp"

namespace zentova::commands {

namespace {

using infra::mcp::mcp_manager;

CommandOutput fail(CommandError error) { return tl::unexpected(std::move(error)); }

template <class T>
nlohmann::ordered_json json_array(const std::vector<T>& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& record : records) out.push_back(record.to_json());
  return out;
}

}  // namespace

void register_mcp_commands(CommandTable& table) {
  // The built-in "canvas" server's preparation reads the connection kept here.
  app::install_canvas_mcp_runtime_env();

  // Asynchronous commands run on the blocking pool: starts, calls and stops wait on servers.
  table.add_async("start_mcp_servers", [](CommandContext& ctx) -> CommandOutput {
    auto servers = ctx.required<McpServerInputList>("servers");
    if (!servers) return fail(servers.error());
    return nlohmann::json(start_mcp_servers_blocking(std::move(servers->servers)));
  });
  table.add_async("stop_mcp_server", [](CommandContext& ctx) -> CommandOutput {
    auto name = ctx.required<std::string>("name");
    if (!name) return fail(name.error());
    auto stopped = mcp_manager().stop_server(*name);
    if (!stopped) return fail(stopped.error());
    return CommandValue();
  });
  table.add_async(
      "stop_all_mcp_servers",
      [](CommandContext&) -> CommandOutput {
        auto stopped = mcp_manager().stop_all();
        if (!stopped) return fail(stopped.error());
        return CommandValue();
      },
      ArgumentUse::None);
  table.add_async(
      "get_mcp_tools",
      [](CommandContext&) -> CommandOutput {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& [server, tool] : mcp_manager().get_all_tools_unfiltered()) {
          nlohmann::ordered_json info = nlohmann::ordered_json::object();
          info["serverName"] = server;
          info["name"] = tool.name;
          info["description"] =
              tool.description ? nlohmann::ordered_json(*tool.description) : nullptr;
          info["inputSchema"] = core::to_ordered_json(tool.input_schema);
          out.push_back(std::move(info));
        }
        return out;
      },
      ArgumentUse::None);
  table.add_async("get_mcp_server_statuses", [](CommandContext& ctx) -> CommandOutput {
    auto servers = ctx.required<McpServerInputList>("servers");
    if (!servers) return fail(servers.error());
    return json_array(build_mcp_server_runtime_statuses(servers->servers));
  });
  table.add_async(
      "get_running_mcp_servers",
      [](CommandContext&) -> CommandOutput {
        return nlohmann::json(mcp_manager().get_running_servers());
      },
      ArgumentUse::None);
  table.add_async("call_mcp_tool", [](CommandContext& ctx) -> CommandOutput {
    auto server = ctx.required<std::string>("serverName");
    if (!server) return fail(server.error());
    auto tool = ctx.required<std::string>("toolName");
    if (!tool) return fail(tool.error());
    auto arguments = ctx.optional<nlohmann::json>("arguments");
    if (!arguments) return fail(arguments.error());
    auto result = mcp_manager().call_tool(*server, *tool, std::move(*arguments));
    if (!result) return fail(result.error());
    std::string text = render_mcp_tool_result(*result);
    if (result->is_error) return fail(std::move(text));
    return nlohmann::json(std::move(text));
  });

  table.add_async(
      "load_mcp_config_file",
      [](CommandContext&) -> CommandOutput {
        auto servers = load_mcp_config_file();
        if (!servers) return fail(servers.error());
        return json_array(*servers);
      },
      ArgumentUse::None);
  table.add_async("save_mcp_config_file", [](CommandContext& ctx) -> CommandOutput {
    auto servers = ctx.required<McpServerConfigResponseList>("servers");
    if (!servers) return fail(servers.error());
    auto saved = save_mcp_config_file(std::move(servers->servers));
    if (!saved) return fail(saved.error());
    return CommandValue();
  });
  table.add_async(
      "get_mcp_config_path",
      [](CommandContext&) -> CommandOutput { return nlohmann::json(get_mcp_config_path()); },
      ArgumentUse::None);
  table.add_async(
      "init_mcp_config",
      [](CommandContext&) -> CommandOutput {
        auto done = init_mcp_config();
        if (!done) return fail(done.error());
        return CommandValue();
      },
      ArgumentUse::None);

  table.add_async(
      "get_canvas_mcp_connection_status",
      [](CommandContext&) -> CommandOutput {
        auto status = app::CanvasMcpConnectionService().get_status();
        if (!status) return fail(status.error());
        return status->to_json();
      },
      ArgumentUse::None);
  table.add_async("save_canvas_mcp_connection", [](CommandContext& ctx) -> CommandOutput {
    auto input = ctx.required<app::SaveCanvasMcpConnectionInput>("input");
    if (!input) return fail(input.error());
    auto status = app::CanvasMcpConnectionService().save_connection(*input);
    if (!status) return fail(status.error());
    return status->to_json();
  });
  table.add_async(
      "clear_canvas_mcp_connection",
      [](CommandContext&) -> CommandOutput {
        auto status = app::CanvasMcpConnectionService().clear_connection();
        if (!status) return fail(status.error());
        return status->to_json();
      },
      ArgumentUse::None);

  // Executor commands: the work blocks on probes, the vault and the install script.
  auto executor_command = [&table](const char* name, auto work) {
    table.add_async(name, [work](CommandContext& ctx) -> CommandOutput {
      auto base_url = ctx.required<std::string>("baseUrl");
      if (!base_url) return fail(base_url.error());
      auto result = work(*base_url);
      if (!result) return fail(result.error());
      return result->to_json();
    });
  };
  executor_command("get_executor_local_status", executor_local_status_for);
  executor_command("install_executor_local_service", install_executor_local_service_blocking);
  executor_command("prepare_executor_local_connection", prepare_executor_local_connection_blocking);
  executor_command("open_executor_local_ui", open_executor_local_ui_blocking);

  table.add_async("install_mcp_server_from_deeplink", [](CommandContext& ctx) -> CommandOutput {
    auto input = ctx.required<DeeplinkMcpInstallInput>("input");
    if (!input) return fail(input.error());
    auto outcome = install_mcp_server_from_deeplink(*input);
    if (!outcome) return fail(outcome.error());
    return outcome->to_json();
  });
}

}  // namespace zentova::commands
