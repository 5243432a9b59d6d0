#include "desktop/cli/families/mcp/mcp_family.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/application/mcp_canvas/canvas_mcp_connection_service.hpp"
#include "desktop/cli/command/cli_interrupt.hpp"
#include "desktop/commands/mcp/mcp_deeplink_install.hpp"
#include "desktop/commands/mcp/mcp_operations.hpp"
#include "desktop/infrastructure/mcp/mcp_manager.hpp"
#include "desktop/infrastructure/settings/secret_masking.hpp"

namespace zentova::cli {
namespace {

using infra::mcp::mcp_manager;

template <class T>
Json records_json(const std::vector<T>& records) {
  Json array = Json::array();
  for (const auto& record : records) array.push_back(core::to_json_value(record.to_json()));
  return array;
}

Json masked_servers(const std::vector<commands::McpServerConfigResponse>& servers) {
  Json array = Json::array();
  for (const auto& server : servers) {
    array.push_back(mask_mcp_server_record(core::to_json_value(server.to_json())));
  }
  return array;
}

// The configured servers together with their start inputs, in the file's order.
struct LoadedMcpConfig {
  std::vector<commands::McpServerConfigResponse> servers;
  std::vector<commands::McpServerInput> inputs;
};

CliResult<LoadedMcpConfig> load_mcp_config_inputs() {
  auto servers = commands::load_mcp_config_file();
  if (!servers) return tl::make_unexpected(std::move(servers.error()));
  LoadedMcpConfig loaded;
  for (const auto& server : *servers) {
    commands::McpServerInput input{server.name, server.config};
    input.config.auto_approve.clear();
    loaded.inputs.push_back(std::move(input));
  }
  loaded.servers = std::move(*servers);
  return loaded;
}

CliCommandResponse status(const CliCommand& command) {
  auto loaded = load_mcp_config_inputs();
  if (!loaded) return CliCommandResponse::error(command, loaded.error());
  const auto running = mcp_manager().get_running_servers();
  Json out = Json::object();
  out["servers"] = masked_servers(loaded->servers);
  out["statuses"] = records_json(commands::build_mcp_server_runtime_statuses(loaded->inputs));
  out["runningServers"] = running;
  return CliCommandResponse::ok(command, std::move(out));
}

CliCommandResponse load(const CliCommand& command) {
  auto servers = commands::load_mcp_config_file();
  if (!servers) return CliCommandResponse::error(command, servers.error());
  return CliCommandResponse::ok(command, Json{{"servers", masked_servers(*servers)}});
}

CliCommandResponse save(const CliCommand& command) {
  auto payload = read_cli_json_payload(command, "MCP config");
  if (!payload) return CliCommandResponse::error(command, payload.error());
  if (payload->is_array()) {
    auto stored = commands::load_mcp_config_file();
    Json stored_json = stored ? records_json(*stored) : Json::array();
    if (auto restored = restore_redacted_mcp_values(*payload, stored_json); !restored) {
      return CliCommandResponse::error(command, restored.error());
    }
  }
  auto records = commands::McpServerConfigResponseList::from_json_value(*payload);
  if (!records) {
    return CliCommandResponse::error(command,
                                     "Failed to parse MCP config JSON: " + records.error());
  }
  if (auto saved = commands::save_mcp_config_file(std::move(records->servers)); !saved) {
    return CliCommandResponse::error(command, saved.error());
  }
  return CliCommandResponse::ok(command, Json{{"saved", true}});
}

CliCommandResponse tools(const CliCommand& command) {
  std::optional<std::string> server;
  for (std::size_t i = 1; i < command.args.size(); ++i) {
    if (command.args[i] != "--server") continue;
    if (i + 1 < command.args.size() && !core::is_blank(command.args[i + 1])) {
      server = command.args[i + 1];
    }
    break;
  }
  Json array = Json::array();
  for (const auto& [name, tool] : mcp_manager().get_all_tools_unfiltered()) {
    if (server && name != *server) continue;
    Json info = Json::object();
    info["serverName"] = name;
    info["name"] = tool.name;
    info["description"] = tool.description ? Json(*tool.description) : Json(nullptr);
    info["inputSchema"] = tool.input_schema;
    array.push_back(std::move(info));
  }
  return CliCommandResponse::ok(command, Json{{"tools", std::move(array)}});
}

CliCommandResponse start(const CliCommand& command) {
  std::vector<commands::McpServerInput> servers;
  if (has_json_payload_arg(command)) {
    auto payload = read_cli_json_payload<commands::McpServerInputList>(
        command, "MCP server input", [](const nlohmann::json& value) {
          return commands::McpServerInputList::from_json_value(value);
        });
    if (!payload) return CliCommandResponse::error(command, payload.error());
    servers = std::move(payload->servers);
  } else {
    auto loaded = load_mcp_config_inputs();
    if (!loaded) return CliCommandResponse::error(command, loaded.error());
    servers = std::move(loaded->inputs);
  }
  // Interrupted, a start ends the server it is starting, starts no more, and stops what it
  // started once it returns.
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> names;
  for (const auto& server : servers) names.push_back(server.name);
  return run_interruptible_cli_work(
      command, "MCP startup task failed: ",
      [command, interrupted, servers = std::move(servers)]() mutable {
        auto started = commands::start_mcp_servers_blocking(
            std::move(servers), [interrupted] { return interrupted->load(); });
        if (interrupted->load()) {
          for (const auto& name : started) (void)mcp_manager().stop_server(name);
        }
        return CliCommandResponse::ok(command, Json{{"started", std::move(started)}});
      },
      [interrupted, names] {
        interrupted->store(true);
        for (const auto& name : names) mcp_manager().cancel_start(name);
        return true;
      });
}

CliCommandResponse stop(const CliCommand& command) {
  if (has_flag(command.args, "--all")) {
    (void)mcp_manager().stop_all();
    return CliCommandResponse::ok(command, Json{{"stoppedAll", true}});
  }
  auto name = required_positional_or_flag(command, 1, "--server");
  if (!name) return CliCommandResponse::error(command, name.error());
  if (auto stopped = mcp_manager().stop_server(*name); !stopped) {
    return CliCommandResponse::error(command, stopped.error());
  }
  return CliCommandResponse::ok(command, Json{{"server", *name}, {"stopped", true}});
}

CliCommandResponse call(const CliCommand& command) {
  auto server = required_positional_or_flag(command, 1, "--server");
  if (!server) return CliCommandResponse::error(command, server.error());
  auto tool = required_positional_or_flag(command, 2, "--tool");
  if (!tool) return CliCommandResponse::error(command, tool.error());
  std::optional<nlohmann::json> arguments;
  if (has_json_payload_arg(command)) {
    auto payload = read_cli_json_payload(command, "MCP tool arguments");
    if (!payload) return CliCommandResponse::error(command, payload.error());
    arguments = std::move(*payload);
  }
  // Interrupted, the call ends with the server it waits on (its process group).
  return run_interruptible_cli_work(
      command, "MCP tool task failed: ",
      [command, server = *server, tool = *tool, arguments = std::move(arguments)]() mutable {
        auto result = mcp_manager().call_tool(server, tool, std::move(arguments));
        if (!result) return CliCommandResponse::error(command, result.error());
        std::string output = commands::render_mcp_tool_result(*result);
        if (result->is_error) return CliCommandResponse::error(command, output);
        return CliCommandResponse::ok(
            command,
            Json{{"server", server}, {"tool", tool}, {"output", core::to_valid_utf8(output)}});
      },
      [server = *server] { return mcp_manager().stop_server(server).has_value(); });
}

CliCommandResponse install_deeplink(const CliCommand& command) {
  if (auto refused = require_cli_yes(command,
                                     "mcp install-deeplink requires --yes because it writes an MCP "
                                     "server entry from a deeplink payload.")) {
    return *refused;
  }
  auto input = read_cli_json_payload<commands::DeeplinkMcpInstallInput>(
      command, "MCP deeplink install", [](const nlohmann::json& value) {
        return commands::DeeplinkMcpInstallInput::from_json_value(value);
      });
  if (!input) return CliCommandResponse::error(command, input.error());
  auto outcome = commands::install_mcp_server_from_deeplink(*input);
  if (!outcome) return CliCommandResponse::error(command, outcome.error());
  Json out = Json::object();
  out["installed"] = true;
  out["outcome"] = core::to_json_value(outcome->to_json());
  out["disabled"] = true;
  out["requiresEnable"] = true;
  out["notes"] =
      "Installed through the same deeplink host command as the confirmation modal. Raw MCP "
      "deeplink install must be enabled in settings, and the server is saved disabled.";
  return CliCommandResponse::ok(command, std::move(out));
}

CliCommandResponse canvas(const CliCommand& command) {
  const std::string action = command.args.size() > 1 ? command.args[1] : "status";
  const app::CanvasMcpConnectionService service;
  Result<app::CanvasMcpConnectionStatus, std::string> status = tl::make_unexpected(std::string());
  if (action == "status") {
    status = service.get_status();
  } else if (action == "save") {
    auto input = read_cli_json_payload<app::SaveCanvasMcpConnectionInput>(
        command, "Canvas MCP connection", [](const nlohmann::json& value) {
          return app::SaveCanvasMcpConnectionInput::from_json_value(value);
        });
    if (!input) return CliCommandResponse::error(command, input.error());
    status = service.save_connection(*input);
  } else if (action == "clear") {
    status = service.clear_connection();
  } else {
    return CliCommandResponse::error(
        command, "Unknown mcp canvas command '" + action + "'. Expected status, save, or clear.");
  }
  if (!status) return CliCommandResponse::error(command, status.error());
  return CliCommandResponse::ok(command, core::to_json_value(status->to_json()));
}

}  // namespace

Json mask_mcp_server_record(Json record) {
  if (auto env = record.find("env"); env != record.end() && env->is_object()) {
    for (auto& [key, value] : env->items()) {
      if (value.is_string() && !value.get_ref<const std::string&>().empty() &&
          infra::is_secret_setting_key(key)) {
        value = std::string(infra::kRedactedSetting);
      }
    }
  }
  if (auto headers = record.find("headers"); headers != record.end() && headers->is_object()) {
    for (auto& [key, value] : headers->items()) {
      if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        value = std::string(infra::kRedactedSetting);
      }
    }
  }
  return record;
}

CliResult<void> restore_redacted_mcp_values(Json& records, const Json& stored) {
  auto stored_value = [&](const std::string& server, const char* field,
                          const std::string& key) -> const Json* {
    for (const auto& entry : stored) {
      if (!entry.is_object() || entry.value("name", std::string()) != server) continue;
      auto map = entry.find(field);
      if (map == entry.end() || !map->is_object()) return nullptr;
      auto value = map->find(key);
      return value == map->end() || !value->is_string() ? nullptr : &*value;
    }
    return nullptr;
  };
  for (auto& record : records) {
    if (!record.is_object()) continue;
    const auto name = record.find("name");
    const std::string server =
        name != record.end() && name->is_string() ? name->get<std::string>() : std::string();
    for (const char* field : {"env", "headers"}) {
      auto map = record.find(field);
      if (map == record.end() || !map->is_object()) continue;
      for (auto& [key, value] : map->items()) {
        if (!value.is_string() || value.get_ref<const std::string&>() != infra::kRedactedSetting) {
          continue;
        }
        const Json* kept = stored_value(server, field, key);
        if (kept == nullptr) {
          return tl::make_unexpected("MCP server '" + server + "' " + field + " value '" + key +
                                     "' is redacted and no stored value exists to keep.");
        }
        value = *kept;
      }
    }
  }
  return {};
}

CliCommandResponse execute_mcp_command(const CliCommand& command) {
  const std::string_view word = command.subcommand();
  try {
    if (word.empty() || word == "status") return status(command);
    if (word == "path") {
      return CliCommandResponse::ok(
          command, Json{{"path", core::to_valid_utf8(commands::get_mcp_config_path())}});
    }
    if (word == "load") return load(command);
    if (word == "init") {
      if (auto done = commands::init_mcp_config(); !done) {
        return CliCommandResponse::error(command, done.error());
      }
      return CliCommandResponse::ok(command, Json{{"initialized", true}});
    }
    if (word == "save") return save(command);
    if (word == "running") {
      return CliCommandResponse::ok(command,
                                    Json{{"runningServers", mcp_manager().get_running_servers()}});
    }
    if (word == "tools") return tools(command);
    if (word == "start") return start(command);
    if (word == "stop") return stop(command);
    if (word == "stop-all") {
      (void)mcp_manager().stop_all();
      return CliCommandResponse::ok(command, Json{{"stoppedAll", true}});
    }
    if (word == "call") return call(command);
    if (word == "install-deeplink") return install_deeplink(command);
    if (word == "canvas") return canvas(command);
  } catch (const std::exception& error) {
    return CliCommandResponse::error(command, std::string("MCP command failed: ") + error.what());
  }
  return CliCommandResponse::error(command, unknown_subcommand_error(CliFamily::Mcp, word));
}

void register_mcp_family(CliFamilyRegistry& registry) {
  registry.register_family(CliFamily::Mcp,
                           [](const CliCommand& command, const CliDispatchContext&) {
                             return execute_mcp_command(command);
                           });
}

}  // namespace zentova::cli
