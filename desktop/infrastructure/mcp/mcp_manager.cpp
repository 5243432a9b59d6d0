#include "desktop/infrastructure/mcp/mcp_manager.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "core/text/text.hpp"
#include "desktop/infrastructure/mcp/bundled_servers.hpp"
#include "desktop/infrastructure/mcp/executor_local.hpp"
#include "desktop/infrastructure/mcp/mcp_client.hpp"
#include "desktop/infrastructure/mcp/mcp_http_client.hpp"

namespace zentova::infra::mcp {

namespace {

McpManager::Hooks default_hooks() {
  McpManager::Hooks hooks;
  hooks.make_client = [](const McpServerSpec& spec) -> std::shared_ptr<McpServerClient> {
    if (const auto* stdio = std::get_if<McpStdioServerConfig>(&spec)) {
      return std::make_shared<McpClient>(*stdio);
    }
    return std::make_shared<McpHttpClient>(std::get<McpHttpServerConfig>(spec));
  };
  hooks.pre_start = apply_pre_start_hooks;
  hooks.repair_http = repair_executor_local_bearer_token_for_http_config;
  return hooks;
}

// Stops a client that will not be stored; the last reference would do it as well.
void discard(std::shared_ptr<McpServerClient>& client) {
  if (client) client->stop();
  client.reset();
}

}  // namespace

McpManager::McpManager() : McpManager(default_hooks()) {}

McpManager::McpManager(Hooks hooks) : hooks_(std::move(hooks)) {
  auto defaults = default_hooks();
  if (!hooks_.make_client) hooks_.make_client = std::move(defaults.make_client);
  if (!hooks_.pre_start) hooks_.pre_start = std::move(defaults.pre_start);
  if (!hooks_.repair_http) hooks_.repair_http = std::move(defaults.repair_http);
}

Result<void, std::string> McpManager::start_server_spec(McpServerSpec spec) {
  const std::string name = spec_name(spec);
  {
    std::lock_guard starting_lock(starting_mutex_);
    {
      std::shared_lock servers_lock(servers_mutex_);
      if (servers_.count(name) != 0) {
        logger_.record("INFO", fmt::format("MCP server '{}' already running", name));
        clear_server_error(name);
        return {};
      }
    }
    if (starting_servers_.count(name) != 0) {
      logger_.record("INFO", fmt::format("MCP server '{}' startup already in progress", name));
      return {};
    }
    starting_servers_.insert(name);
  }
  struct StartingServerGuard {
    McpManager& manager;
    const std::string& name;
    ~StartingServerGuard() {
      std::lock_guard lock(manager.starting_mutex_);
      auto found = manager.starting_servers_.find(name);
      if (found != manager.starting_servers_.end()) manager.starting_servers_.erase(found);
      auto client = manager.starting_clients_.find(name);
      if (client != manager.starting_clients_.end()) manager.starting_clients_.erase(client);
    }
  } guard{*this, name};

  if (auto* stdio = std::get_if<McpStdioServerConfig>(&spec)) {
    auto prepared = hooks_.pre_start(logger_, *stdio);
    if (!prepared) {
      record_server_error(name, prepared.error());
      return core::fail(std::move(prepared.error()));
    }
  } else {
    auto repaired = hooks_.repair_http(std::get<McpHttpServerConfig>(spec));
    if (!repaired) {
      logger_.record("WARN",
                     fmt::format("Failed to repair local Executor auth before MCP server '{}': {}",
                                 name, repaired.error()));
    } else if (*repaired) {
      logger_.record("INFO", "Repaired local Executor MCP auth from the daemon control manifest");
    }
  }

  std::shared_ptr<McpServerClient> client;
  Result<void, std::string> started;
  try {
    client = hooks_.make_client(spec);
    {
      // Reachable by a stop while it starts.
      std::lock_guard starting_lock(starting_mutex_);
      starting_clients_[name] = client;
    }
    started = client->start();
  } catch (...) {
    started = core::fail(fmt::format("MCP server '{}' startup panicked: {}", name,
                                     panic_payload_to_string(std::current_exception())));
  }
  if (!started) {
    record_server_error(name, started.error());
    discard(client);
    return started;
  }
  std::shared_ptr<McpServerClient> replaced;
  {
    std::unique_lock servers_lock(servers_mutex_);
    auto& slot = servers_[name];
    replaced = std::move(slot);
    slot = std::move(client);
  }
  discard(replaced);
  clear_server_error(name);
  return {};
}

Result<void, std::string> McpManager::stop_server(std::string_view name) {
  {
    std::unique_lock lock(servers_mutex_);
    auto found = servers_.find(name);
    if (found != servers_.end()) {
      found->second->stop();
      servers_.erase(found);
    }
  }
  clear_server_error(name);
  return {};
}

void McpManager::cancel_start(std::string_view name) {
  std::shared_ptr<McpServerClient> starting;
  {
    std::lock_guard lock(starting_mutex_);
    auto found = starting_clients_.find(name);
    if (found != starting_clients_.end()) starting = found->second;
  }
  if (starting) starting->stop();
}

Result<void, std::string> McpManager::stop_all() {
  std::vector<std::shared_ptr<McpServerClient>> starting;
  {
    std::lock_guard lock(starting_mutex_);
    for (const auto& [name, client] : starting_clients_) starting.push_back(client);
  }
  for (const auto& client : starting) client->stop();
  {
    std::unique_lock lock(servers_mutex_);
    for (auto& [name, client] : servers_) client->stop();
    servers_.clear();
  }
  std::unique_lock errors_lock(errors_mutex_);
  server_errors_.clear();
  return {};
}

std::vector<std::pair<std::string, McpTool>> McpManager::collect_tools(bool filtered) const {
  std::vector<std::pair<std::string, McpTool>> out;
  std::shared_lock lock(servers_mutex_);
  for (const auto& [name, client] : servers_) {
    for (auto& tool : client->get_tools()) {
      if (filtered && !client->is_tool_allowed(tool.name)) continue;
      out.emplace_back(name, std::move(tool));
    }
  }
  return out;
}

std::vector<std::pair<std::string, McpTool>> McpManager::get_all_tools() const {
  return collect_tools(true);
}

std::vector<std::pair<std::string, McpTool>> McpManager::get_all_tools_unfiltered() const {
  return collect_tools(false);
}

std::vector<McpTool> McpManager::get_server_tools(std::string_view name) const {
  std::shared_lock lock(servers_mutex_);
  auto found = servers_.find(name);
  if (found == servers_.end()) return {};
  auto tools = found->second->get_tools();
  std::erase_if(tools,
                [&](const McpTool& tool) { return !found->second->is_tool_allowed(tool.name); });
  return tools;
}

bool McpManager::is_server_running(std::string_view name) const {
  std::shared_lock lock(servers_mutex_);
  return servers_.find(name) != servers_.end();
}

std::vector<std::string> McpManager::get_running_servers() const {
  std::shared_lock lock(servers_mutex_);
  std::vector<std::string> names;
  for (const auto& [name, client] : servers_) names.push_back(name);
  return names;
}

std::vector<std::string> McpManager::get_starting_servers() const {
  std::lock_guard lock(starting_mutex_);
  return {starting_servers_.begin(), starting_servers_.end()};
}

std::optional<std::string> McpManager::get_server_error(std::string_view name) const {
  std::shared_lock lock(errors_mutex_);
  auto found = server_errors_.find(name);
  if (found == server_errors_.end()) return std::nullopt;
  return found->second;
}

void McpManager::record_server_error(std::string_view name, std::string error) {
  std::unique_lock lock(errors_mutex_);
  server_errors_.insert_or_assign(std::string(name), std::move(error));
}

void McpManager::clear_server_error(std::string_view name) {
  std::unique_lock lock(errors_mutex_);
  auto found = server_errors_.find(name);
  if (found != server_errors_.end()) server_errors_.erase(found);
}

Result<void, std::string> McpManager::update_server_allowed_tools(std::string_view name,
                                                                  std::vector<std::string> tools) {
  std::shared_lock lock(servers_mutex_);
  auto found = servers_.find(name);
  if (found != servers_.end()) found->second->set_allowed_tools(std::move(tools));
  return {};
}

Result<McpToolResult, std::string> McpManager::call_tool(std::string_view server,
                                                         std::string_view tool,
                                                         std::optional<Json> arguments) {
  std::shared_ptr<McpServerClient> client;
  {
    std::shared_lock lock(servers_mutex_);
    auto found = servers_.find(server);
    if (found == servers_.end()) {
      return core::fail(fmt::format("MCP server '{}' not found", server));
    }
    client = found->second;
  }
  // Not under the table's lock: a stop of the server must not wait for the call it ends.
  return client->call_tool(tool, std::move(arguments));
}

McpManager& mcp_manager() {
  static McpManager* manager = new McpManager();  // kept until the process ends
  return *manager;
}

std::string panic_payload_to_string(std::exception_ptr fault) {
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string("unknown panic");
  } catch (...) {
  }
  return "unknown panic";
}

std::string mcp_tool_id(std::string_view server, std::string_view tool) {
  return fmt::format("mcp__{}__{}", server, tool);
}

std::optional<std::pair<std::string, std::string>> parse_prefixed_tool_name(
    std::string_view name, std::string_view separator, const std::vector<std::string>& servers) {
  const std::string* best = nullptr;
  for (const auto& server : servers) {
    if (core::trim_view(server).empty()) continue;
    const std::string prefix = server + std::string(separator);
    if (name.substr(0, prefix.size()) != prefix) continue;
    if (best == nullptr || server.size() > best->size()) best = &server;
  }
  if (best == nullptr) return std::nullopt;
  const std::string_view rest = name.substr(best->size() + separator.size());
  if (rest.empty()) return std::nullopt;
  return std::make_pair(*best, std::string(rest));
}

}  // namespace zentova::infra::mcp
