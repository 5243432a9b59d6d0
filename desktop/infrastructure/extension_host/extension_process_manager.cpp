#include "desktop/infrastructure/extension_host/extension_process_manager.hpp"

#include <algorithm>

#include "desktop/infrastructure/agent_next_gen/extension_tool_schema_validator.hpp"

namespace zentova::infra::extension_host {

namespace {

std::string normalized_name_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    out.push_back(allowed ? c : '_');
  }
  return out;
}

// A tool of an extension, run by its process.
class SdkExtensionToolHandler final : public agent::ToolHandler {
 public:
  SdkExtensionToolHandler(std::weak_ptr<ExtensionProcessManager> manager, std::string extension_id,
                          std::string tool_name)
      : manager_(std::move(manager)),
        extension_id_(std::move(extension_id)),
        tool_name_(std::move(tool_name)) {}

  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    auto manager = manager_.lock();
    if (!manager) return tl::unexpected(agent::ToolError::execution("extension host is gone"));
    auto client = manager->ensure_started(extension_id_);
    if (!client) return tl::unexpected(agent::ToolError::execution(client.error()));
    (*client)->touch();
    auto result = (*client)->call_tool(tool_name_, invocation.input, invocation.cancel);
    if (!result) return tl::unexpected(agent::ToolError::execution(result.error()));
    return agent::ToolOutput::success(result->is_string() ? result->get<std::string>()
                                                          : result->dump());
  }

 private:
  std::weak_ptr<ExtensionProcessManager> manager_;
  std::string extension_id_;
  std::string tool_name_;
};

struct ManagerSlot {
  std::mutex mutex;
  std::shared_ptr<ExtensionProcessManager> manager;
};

ManagerSlot& manager_slot() {
  static ManagerSlot slot;
  return slot;
}

}  // namespace

std::chrono::steady_clock::time_point ExtensionProcessClient::last_activity() const {
  std::lock_guard lock(activity_mutex_);
  return last_activity_;
}

void ExtensionProcessClient::touch(std::chrono::steady_clock::time_point when) {
  std::lock_guard lock(activity_mutex_);
  last_activity_ = when;
}

Result<std::shared_ptr<ExtensionProcessClient>, std::string> unavailable_extension_launcher(
    const ExtensionProcessConfig&) {
  return tl::unexpected(std::string(kExtensionProcessesNotAvailable));
}

std::shared_ptr<ExtensionProcessManager> ExtensionProcessManager::new_with_app_handle(
    platform::AppHandle*, ExtensionLauncher launcher, core::Logger logger) {
  if (!launcher) launcher = unavailable_extension_launcher;
  return std::shared_ptr<ExtensionProcessManager>(
      new ExtensionProcessManager(std::move(launcher), std::move(logger)));
}

bool ExtensionProcessManager::is_empty() const {
  std::lock_guard lock(configs_mutex_);
  return configs_.empty();
}

namespace {
template <class Pred>
std::vector<std::string> ids_where(const std::map<std::string, ExtensionProcessConfig>& configs,
                                   Pred pred) {
  std::vector<std::string> ids;
  for (const auto& [id, config] : configs) {
    if (pred(config)) ids.push_back(id);
  }
  return ids;  // map order: sorted by bytes
}
}  // namespace

std::vector<std::string> ExtensionProcessManager::registered_subagent_provider_extension_ids()
    const {
  std::lock_guard lock(configs_mutex_);
  return ids_where(configs_, [](const auto& c) { return c.provides_subagents; });
}

std::vector<std::string> ExtensionProcessManager::registered_tool_provider_extension_ids() const {
  std::lock_guard lock(configs_mutex_);
  return ids_where(configs_, [](const auto& c) { return c.provides_tools; });
}

std::vector<std::string> ExtensionProcessManager::registered_hook_provider_extension_ids() const {
  std::lock_guard lock(configs_mutex_);
  return ids_where(configs_, [](const auto& c) { return c.provides_hooks; });
}

std::optional<ExtensionProcessConfig> ExtensionProcessManager::registered_config(
    std::string_view id) const {
  std::lock_guard lock(configs_mutex_);
  auto it = configs_.find(std::string(id));
  if (it == configs_.end()) return std::nullopt;
  return it->second;
}

std::string ExtensionProcessManager::display_name_of(const std::string& id) const {
  auto config = registered_config(id);
  return config && !config->display_name.empty() ? config->display_name : id;
}

Result<std::shared_ptr<ExtensionProcessClient>, std::string>
ExtensionProcessManager::ensure_started(const std::string& id) {
  if (auto client = running_client(id)) return client;
  std::shared_ptr<std::mutex> start_lock;
  {
    std::lock_guard lock(start_locks_mutex_);
    auto& slot = start_locks_[id];
    if (!slot) slot = std::make_shared<std::mutex>();
    start_lock = slot;
  }
  std::lock_guard starting(*start_lock);
  if (auto client = running_client(id)) return client;
  if (is_shutting_down()) {
    return tl::unexpected("extension host is shutting down; not starting '" + id + "'");
  }
  auto config = registered_config(id);
  if (!config) return tl::unexpected("extension '" + id + "' is not registered");
  auto launched = launcher_(*config);
  if (!launched) return tl::unexpected(std::move(launched.error()));
  if (!*launched) return tl::unexpected("extension '" + id + "' did not start");
  (*launched)->touch();
  {
    std::lock_guard lock(clients_mutex_);
    clients_[id] = *launched;
  }
  return *launched;
}

std::shared_ptr<ExtensionProcessClient> ExtensionProcessManager::running_client(
    std::string_view id) const {
  std::lock_guard lock(clients_mutex_);
  auto it = clients_.find(std::string(id));
  return it == clients_.end() ? nullptr : it->second;
}

std::vector<std::string> ExtensionProcessManager::running_extension_ids() const {
  std::lock_guard lock(clients_mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, client] : clients_) ids.push_back(id);
  return ids;
}

void ExtensionProcessManager::stop_client_with_timeout(
    const std::shared_ptr<ExtensionProcessClient>& client, const std::string& id,
    const std::string& reason) {
  if (!client) return;
  Result<void, std::string> stopped;
  try {
    stopped =
        client->stop(std::chrono::duration_cast<std::chrono::milliseconds>(kExtensionStopLimit));
  } catch (const std::exception& error) {
    stopped = tl::unexpected(std::string(error.what()));
  }
  if (stopped) return;
  if (stopped.error() == "timed out") {
    logger_.record("WARN", "ExtHost: timed out stopping extension '" + id + "' during " + reason +
                               "; force-killing process group");
  } else {
    logger_.record("WARN", "ExtHost: error stopping extension '" + id + "' during " + reason +
                               ": " + stopped.error() + "; force-killing process group");
  }
  client->kill();
}

void ExtensionProcessManager::stop_all() {
  std::map<std::string, std::shared_ptr<ExtensionProcessClient>> taken;
  {
    std::lock_guard lock(clients_mutex_);
    taken.swap(clients_);
  }
  for (const auto& [id, client] : taken) stop_client_with_timeout(client, id, "shutdown");
}

void ExtensionProcessManager::evict_idle(std::chrono::seconds limit,
                                         std::chrono::steady_clock::time_point now) {
  std::vector<std::pair<std::string, std::shared_ptr<ExtensionProcessClient>>> snapshot;
  {
    std::lock_guard lock(clients_mutex_);
    snapshot.assign(clients_.begin(), clients_.end());
  }
  std::vector<std::pair<std::string, std::shared_ptr<ExtensionProcessClient>>> candidates;
  for (auto& [id, client] : snapshot) {
    const auto idle =
        std::max(now - client->last_activity(), std::chrono::steady_clock::duration::zero());
    if (idle > limit) candidates.emplace_back(id, client);
  }
  std::vector<std::pair<std::string, std::shared_ptr<ExtensionProcessClient>>> removed;
  {
    std::lock_guard lock(clients_mutex_);
    for (auto& [id, client] : candidates) {
      auto it = clients_.find(id);
      if (it != clients_.end() && it->second == client) {
        clients_.erase(it);
        removed.emplace_back(id, client);
      }
    }
  }
  for (auto& [id, client] : removed) {
    logger_.record("INFO",
                   "ExtHost: evicting idle extension '" + display_name_of(id) + "' (" + id + ")");
    stop_client_with_timeout(client, id, "idle eviction");
  }
  refresh_tool_approval_available_from_clients();
}

void ExtensionProcessManager::register_extensions(std::vector<ExtensionProcessConfig> configs) {
  if (is_shutting_down()) return;
  std::set<std::string> listed;
  for (const auto& config : configs) listed.insert(config.id);
  std::set<std::string> to_stop;
  {
    std::lock_guard lock(configs_mutex_);
    for (auto it = configs_.begin(); it != configs_.end();) {
      if (!listed.contains(it->first)) {
        to_stop.insert(it->first);
        it = configs_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& config : configs) {
      auto it = configs_.find(config.id);
      if (it == configs_.end() || !(it->second == config)) {
        logger_.record("INFO", "ExtHost: registered extension '" + config.display_name + "' (" +
                                   config.id + ")");
        to_stop.insert(config.id);
      }
      configs_[config.id] = std::move(config);
    }
  }
  std::vector<std::pair<std::string, std::shared_ptr<ExtensionProcessClient>>> taken;
  {
    std::lock_guard lock(clients_mutex_);
    for (const auto& id : to_stop) {
      if (auto it = clients_.find(id); it != clients_.end()) {
        taken.emplace_back(id, it->second);
        clients_.erase(it);
      }
    }
  }
  if (!to_stop.empty()) {
    std::lock_guard lock(approval_mutex_);
    for (const auto& id : to_stop) tool_approval_providers_.erase(id);
  }
  {
    std::lock_guard lock(start_locks_mutex_);
    std::erase_if(start_locks_, [&](const auto& entry) { return !listed.contains(entry.first); });
  }
  for (auto& [id, client] : taken) stop_client_with_timeout(client, id, "config refresh");
  refresh_tool_approval_available_from_clients();
}

void ExtensionProcessManager::start_hook_provider_extensions() {
  for (const auto& id : registered_hook_provider_extension_ids()) {
    auto started = ensure_started(id);
    if (!started) {
      logger_.record("WARN", "ExtHost: failed to start SDK extension '" + id +
                                 "' for hook registration (fail-open): " + started.error());
    }
  }
}

void ExtensionProcessManager::refresh_tool_approval_available_from_clients() {
  std::set<std::string> providers;
  for (const auto& id : running_extension_ids()) {
    if (auto config = registered_config(id); config && config->provides_tool_approval) {
      providers.insert(id);
    }
  }
  std::lock_guard lock(approval_mutex_);
  tool_approval_providers_ = std::move(providers);
}

std::set<std::string> ExtensionProcessManager::tool_approval_provider_ids() const {
  std::lock_guard lock(approval_mutex_);
  return tool_approval_providers_;
}

void ExtensionProcessManager::set_shutting_down(bool value) {
  std::lock_guard lock(shutdown_mutex_);
  shutting_down_ = value;
}

bool ExtensionProcessManager::is_shutting_down() const {
  std::lock_guard lock(shutdown_mutex_);
  return shutting_down_;
}

std::size_t ExtensionProcessManager::start_lock_count() const {
  std::lock_guard lock(start_locks_mutex_);
  return start_locks_.size();
}

void reconcile_agent_loop_extensions(std::vector<ExtensionProcessConfig> configs,
                                     ExtensionProcessManager& manager) {
  manager.evict_idle(kExtensionIdleLimit);
  if (configs.empty()) return;
  manager.register_extensions(std::move(configs));
  manager.start_hook_provider_extensions();
}

std::string extension_tool_registered_name(std::string_view extension_id, std::string_view name) {
  return "ext_" + normalized_name_part(extension_id) + "_" + normalized_name_part(name);
}

Result<void, std::string> register_sdk_extension_tools(
    agent::ToolRegistry& registry, const std::string& extension_id,
    const std::vector<nlohmann::json>& tools, std::shared_ptr<ExtensionProcessManager> manager) {
  std::vector<std::pair<agent::ToolSpec, std::string>> specs;
  for (const auto& tool : tools) {
    const std::string name = tool.is_object() && tool.contains("name") && tool["name"].is_string()
                                 ? tool["name"].get<std::string>()
                                 : std::string();
    const std::string registered = extension_tool_registered_name(extension_id, name);
    nlohmann::json schema = nlohmann::json::object();
    if (tool.is_object()) {
      if (auto it = tool.find("inputSchema"); it != tool.end()) schema = *it;
    }
    auto valid = agent_next_gen::validate_extension_tool_spec(registered, schema);
    if (!valid) {
      return tl::unexpected("SDK extension tool '" + registered + "' from extension '" +
                            extension_id +
                            "' failed schema validation: " + valid.error().to_string());
    }
    agent::ToolSpec spec(registered,
                         tool.value("description", nlohmann::json("")).is_string()
                             ? tool.value("description", std::string())
                             : std::string(),
                         schema);
    spec.mutating = tool.is_object() && tool.value("mutating", false) == true;
    specs.emplace_back(std::move(spec), name);
  }
  for (auto& [spec, tool_name] : specs) {
    registry.register_handler(
        spec.name, std::make_shared<SdkExtensionToolHandler>(manager, extension_id, tool_name));
    registry.register_spec(std::move(spec));
  }
  return {};
}

void set_agent_loop_extension_manager(std::shared_ptr<ExtensionProcessManager> manager) {
  auto& slot = manager_slot();
  std::lock_guard lock(slot.mutex);
  slot.manager = std::move(manager);
}

std::shared_ptr<ExtensionProcessManager> agent_loop_extension_manager() {
  auto& slot = manager_slot();
  std::lock_guard lock(slot.mutex);
  return slot.manager;
}

}  // namespace zentova::infra::extension_host
