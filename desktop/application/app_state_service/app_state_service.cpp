#include "desktop/application/app_state_service/app_state_service.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "core/text/text.hpp"
#include "desktop/application/lumtap_payload_decoder/lumtap_payload_decoder.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/infrastructure/settings/secret_masking.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"

namespace zentova::app::app_state {

namespace {

using nlohmann::json;

constexpr const char* kLegacyLumtapType = "lumtap.workspace.apply_response";
constexpr const char* kExtensionsType = "extensions.workspace.apply_response";

std::atomic<platform::EventSink*> g_app_handle{nullptr};

struct BuiltinAgentAppControlCommandSpec {
  const char* type;
  const char* label;
  const char* description;
  const char* feature;
};

constexpr std::array<BuiltinAgentAppControlCommandSpec, 13> kBuiltinCatalog = {{
    {"agent_studio.navigate", "Navigate AgentStudio",
     "Switches AgentStudio section (agents/tasks/skills/traces/memory/compare).", "agent_studio"},
    {"agent_studio.task_form.open_create", "Open Task Create Form",
     "Opens scheduled task form in create mode.", "agent_studio"},
    {"agent_studio.task_form.open_edit", "Open Task Edit Form",
     "Opens scheduled task form for an existing task.", "agent_studio"},
    {"agent_studio.task_form.update", "Update Task Form Fields",
     "Writes task form field values in AgentStudio.", "agent_studio"},
    {"agent_studio.task_form.save", "Save Task Form",
     "Creates or updates a scheduled task from current form values.", "agent_studio"},
    {"agent_studio.task.run_now", "Run Task Now",
     "Triggers immediate execution of a scheduled task.", "agent_studio"},
    {"agent_studio.agent.create", "Create Agent", "Creates or updates a custom agent record.",
     "agent_studio"},
    {"agent_studio.agent.update", "Update Agent", "Updates a custom agent record.", "agent_studio"},
    {"agent_studio.agent.delete", "Delete Agent", "Deletes a custom agent record.", "agent_studio"},
    {kExtensionsType, "Apply Extensions Workspace Response",
     "Writes an assistant app or markdown document into the Extensions workspace.", "extensions"},
    {"architecture_diagram.open", "Open Architecture Diagram",
     "Opens or replaces the transient Mermaid Architecture Studio diagram in the right sidebar.",
     "architecture_diagram"},
    {"settings.update", "Update Setting", "Updates a single allowlisted app setting.", "settings"},
    {"settings.batch_update", "Batch Update Settings",
     "Updates multiple allowlisted app settings together.", "settings"},
}};

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
std::string pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string now_text() { return core::rfc3339_utc_now(core::kRfc3339AutoOffset); }

// A string member's text, or empty for anything else.
std::string text_of(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

json initial_snapshot() {
  return json{{"activity", json::object()},
              {"overview", {{"status", "uninitialized"}, {"surface", "unknown"}}},
              {"slices", json::object()}};
}

const json* walk(const json& root, std::string_view path) {
  const json* current = &root;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto dot = path.find('.', start);
    std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!segment.empty()) {
      if (!current->is_object()) return nullptr;
      auto it = current->find(std::string(segment));
      if (it == current->end()) return nullptr;
      current = &*it;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return current;
}

json paths_json() { return json(available_paths()); }

std::string new_command_id() {
  thread_local boost::uuids::random_generator generator;
  std::string text = boost::uuids::to_string(generator());
  std::erase(text, '-');
  return "backend_" + text;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

bool is_protected_setting(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kExact = {"toolApprovalMode", "shellApproval",
                                                             "approvedTools", "toolApprovalAgent"};
  if (std::find(kExact.begin(), kExact.end(), name) != kExact.end()) return true;
  return name.starts_with("agentAppControl") || infra::is_secret_setting_key(name);
}

void find_protected(const json& value, std::optional<std::string>& found) {
  if (found) return;
  if (value.is_string()) {
    if (is_protected_setting(value.get_ref<const std::string&>())) found = value.get<std::string>();
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end() && !found; ++it) {
      if (is_protected_setting(it.key())) {
        found = it.key();
      } else {
        find_protected(*it, found);
      }
    }
  } else if (value.is_array()) {
    for (const auto& item : value) find_protected(item, found);
  }
}

std::optional<std::string> extensions_not_available(const std::string&) {
  return std::string("The Extensions workspace is not available yet in this build.");
}

}  // namespace

// ---- shared rules ----

const std::vector<std::string>& available_paths() {
  static const std::vector<std::string> paths = {"overview",
                                                 "activity",
                                                 "slices.chat",
                                                 "slices.agent",
                                                 "slices.settings",
                                                 "slices.ui",
                                                 "slices.scheduledTasks",
                                                 "slices.lumtap",
                                                 "slices.agentAppControl"};
  return paths;
}

std::vector<json> builtin_command_catalog() {
  std::vector<json> out;
  for (const auto& row : kBuiltinCatalog) {
    out.push_back(json{{"type", row.type},
                       {"label", row.label},
                       {"description", row.description},
                       {"feature", row.feature}});
  }
  return out;
}

std::vector<std::string> builtin_approved_command_types() {
  std::vector<std::string> out;
  for (const auto& row : kBuiltinCatalog) out.emplace_back(row.type);
  return out;
}

void normalize_approved_command_types(std::vector<std::string>& types) {
  std::erase(types, kLegacyLumtapType);
}

std::vector<json> command_catalog_from_cache_or_defaults(const json& snapshot) {
  const json* catalog = walk(snapshot, "slices.agentAppControl.commandCatalog");
  if (catalog != nullptr && catalog->is_array()) {
    return std::vector<json>(catalog->begin(), catalog->end());
  }
  return builtin_command_catalog();
}

std::vector<std::string> approved_command_types_from_cache_or_defaults(const json& snapshot) {
  auto strings_of = [](const json& array) {
    std::vector<std::string> out;
    for (const auto& item : array) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
  };
  std::optional<std::vector<std::string>> types;
  const json* cached = walk(snapshot, "slices.settings.public.agentAppControlApprovedCommandTypes");
  if (cached != nullptr && cached->is_array()) {
    types = strings_of(*cached);
  } else {
    auto stored = infra::AppSettingsRepository().load();
    if (stored && *stored && (*stored)->is_object()) {
      auto it = (*stored)->find("agentAppControlApprovedCommandTypes");
      if (it != (*stored)->end() && it->is_array()) types = strings_of(*it);
    }
  }
  if (!types) types = builtin_approved_command_types();
  normalize_approved_command_types(*types);
  return std::move(*types);
}

std::optional<json> extract_command_for_dispatch(const json& value) {
  if (value.is_object()) {
    if (auto it = value.find("command"); it != value.end()) {
      if (it->is_string()) {
        if (auto parsed =
                lumtap::parse_json_object_with_wrappers(it->get_ref<const std::string&>())) {
          if (auto found = extract_command_for_dispatch(*parsed)) return found;
        }
      } else if (it->is_object()) {
        if (auto kind = lumtap::classify_lumtap_payload(*it);
            kind && *kind != lumtap::LumtapPayloadKind::Dashboard) {
          return lumtap::wrap_payload_as_command(*it);
        }
        if (auto decoded = lumtap::decode_lumtap_command(*it)) {
          return json{{"response", decoded->response}, {"type", decoded->command}};
        }
        return *it;
      }
    }
    if (auto it = value.find("type"); it != value.end() && it->is_string()) {
      if (auto decoded = lumtap::decode_lumtap_command(value)) {
        return json{{"response", decoded->response}, {"type", decoded->command}};
      }
      return value;
    }
  }
  if (value.is_string()) {
    if (auto parsed =
            lumtap::parse_json_object_with_wrappers(value.get_ref<const std::string&>())) {
      return extract_command_for_dispatch(*parsed);
    }
    return std::nullopt;
  }
  if (auto kind = lumtap::classify_lumtap_payload(value);
      kind && *kind != lumtap::LumtapPayloadKind::Dashboard) {
    return lumtap::wrap_payload_as_command(value);
  }
  if (value.is_object()) {
    if (auto it = value.find("payload"); it != value.end() && it->is_string()) {
      if (auto parsed =
              lumtap::parse_json_object_with_wrappers(it->get_ref<const std::string&>())) {
        return extract_command_for_dispatch(*parsed);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> protected_setting_in(const json& command) {
  std::optional<std::string> found;
  find_protected(command, found);
  return found;
}

// ---- the service ----

void set_app_state_app_handle(platform::EventSink* handle) {
  platform::EventSink* expected = nullptr;
  g_app_handle.compare_exchange_strong(expected, handle);
}

platform::EventSink* app_state_app_handle() { return g_app_handle.load(); }

AppStateService::AppStateService() : AppStateService(Options{}) {}

AppStateService::AppStateService(Options options)
    : options_(std::move(options)), snapshot_(initial_snapshot()) {
  if (!options_.events) options_.events = app_state_app_handle;
  if (!options_.write_extensions_response) {
    options_.write_extensions_response = extensions_not_available;
  }
}

std::optional<std::string> AppStateService::sync_for_tooling(const json& payload) {
  if (!payload.is_object()) return std::string("app state payload must be a JSON object");
  // Masked before the lock: a large snapshot never holds up the readers.
  json masked = infra::mask_secret_setting_values(payload);
  std::unique_lock lock(mutex_);
  snapshot_ = std::move(masked);
  return std::nullopt;
}

std::string AppStateService::overview_for_tool() const {
  json out;
  {
    std::shared_lock lock(mutex_);
    auto member = [&](const char* key) {
      auto it = snapshot_.find(key);
      return it != snapshot_.end() ? *it : json::object();
    };
    out["activity"] = member("activity");
    out["overview"] = member("overview");
  }
  out["availablePaths"] = paths_json();
  out["capabilities"] = {{"appActionDispatchAvailable", options_.events() != nullptr}};
  out["updatedAt"] = now_text();
  return pretty(out);
}

std::string AppStateService::get_path_for_tool(const json& input) const {
  const std::string path = core::trim(text_of(input, "path"));
  if (path.empty()) {
    return compact(
        {{"availablePaths", paths_json()}, {"error", "Missing required parameter: path"}});
  }
  const auto& roots = available_paths();
  const bool allowed = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
    return path == root || (path.starts_with(root) && path[root.size()] == '.');
  });
  if (!allowed) {
    return compact(
        {{"availablePaths", paths_json()}, {"error", "Path '" + path + "' is not allowed"}});
  }
  std::shared_lock lock(mutex_);
  const json* found = walk(snapshot_, path);
  if (found == nullptr) {
    return compact({{"note", "Path not present in current app state cache"},
                    {"path", path},
                    {"value", nullptr}});
  }
  return pretty({{"path", path}, {"value", *found}});
}

std::string AppStateService::search_actions_for_tool(const json& input) const {
  const std::string query = core::unicode_lower(core::trim(text_of(input, "query")));
  const std::string filter = core::unicode_lower(core::trim(text_of(input, "feature")));
  const bool approved_only = flag_of(input, "approved_only");
  std::vector<json> catalog;
  std::vector<std::string> approved;
  {
    std::shared_lock lock(mutex_);
    catalog = command_catalog_from_cache_or_defaults(snapshot_);
    approved = approved_command_types_from_cache_or_defaults(snapshot_);
  }
  std::set<std::string> features;
  std::vector<json> results;
  for (const auto& entry : catalog) {
    if (!entry.is_object()) continue;
    const std::string type = core::trim(text_of(entry, "type"));
    if (type.empty()) continue;
    const std::string label = core::trim(text_of(entry, "label"));
    const std::string description = core::trim(text_of(entry, "description"));
    std::string feature;
    if (auto it = entry.find("feature"); it != entry.end() && it->is_string()) {
      feature = core::trim(it->get<std::string>());
    } else {
      feature = core::trim(type.substr(0, type.find('.')));
    }
    const bool is_approved = std::find(approved.begin(), approved.end(), type) != approved.end();
    features.insert(feature);
    if (approved_only && !is_approved) continue;
    if (!filter.empty() && core::unicode_lower(feature) != filter) continue;
    if (!query.empty()) {
      const std::string haystack =
          core::unicode_lower(type + " " + label + " " + description + " " + feature);
      if (haystack.find(query) == std::string::npos) continue;
    }
    results.push_back({{"approved", is_approved},
                       {"description", description},
                       {"feature", feature},
                       {"label", label},
                       {"type", type}});
  }
  std::stable_sort(results.begin(), results.end(), [](const json& a, const json& b) {
    return a["type"].get_ref<const std::string&>() < b["type"].get_ref<const std::string&>();
  });
  json out{{"approvedOnly", approved_only},
           {"availableFeatures", features},
           {"count", results.size()},
           {"feature", filter.empty() ? json(nullptr) : json(filter)},
           {"query", query.empty() ? json(nullptr) : json(query)},
           {"results", results}};
  return pretty(out);
}

std::string AppStateService::dispatch_action_for_tool(const json& input) const {
  const bool dry_run = flag_of(input, "dry_run");
  auto command = extract_command_for_dispatch(input);
  if (!command) {
    return compact(
        {{"error", "Missing required parameter: command"},
         {"hint",
          "Pass an object with at least a 'type' field, for example: {\"command\": {\"type\": "
          "\"settings.update\", ...}}"}});
  }
  const std::string type = core::trim(text_of(*command, "type"));
  if (type.empty()) return compact({{"error", "Command must include a non-empty 'type' field"}});
  {
    std::shared_lock lock(mutex_);
    std::vector<std::string> catalog_types;
    for (const auto& entry : command_catalog_from_cache_or_defaults(snapshot_)) {
      if (entry.is_object()) {
        if (auto it = entry.find("type"); it != entry.end() && it->is_string()) {
          catalog_types.push_back(it->get<std::string>());
        }
      }
    }
    if (std::find(catalog_types.begin(), catalog_types.end(), type) == catalog_types.end()) {
      return compact(
          {{"availableTypes", catalog_types}, {"error", "Unknown app action type '" + type + "'"}});
    }
    auto approved = approved_command_types_from_cache_or_defaults(snapshot_);
    if (std::find(approved.begin(), approved.end(), type) == approved.end()) {
      return compact({{"approvedTypes", approved},
                      {"error", "Command type '" + type + "' is not approved"},
                      {"hint", "Approve command type in Settings > Advanced > Agent App Control"}});
    }
  }
  // The agent may not raise its own permissions or touch credentials through the window.
  if (type.starts_with("settings.")) {
    if (auto key = protected_setting_in(*command)) {
      return compact(
          {{"commandType", type},
           {"error", "Setting '" + *key + "' can only be changed by the user in Settings."}});
    }
  }
  if (dry_run) {
    return compact(
        {{"command", *command}, {"commandType", type}, {"dryRun", true}, {"status", "ready"}});
  }
  auto failure = [&](std::string text) {
    return compact({{"commandType", type}, {"error", std::move(text)}});
  };
  json copy = *command;
  if (type == kExtensionsType) {
    auto decoded = lumtap::decode_lumtap_command(copy);
    if (!decoded) {
      return failure(
          "extensions.workspace.apply_response command must include a non-empty 'response' or a "
          "supported 'payload'");
    }
    if (auto error = options_.write_extensions_response(decoded->response)) {
      return failure("failed to persist Extensions workspace response: " + *error);
    }
    copy["response"] = decoded->response;
  }
  platform::EventSink* sink = options_.events();
  if (sink == nullptr) {
    std::this_thread::sleep_for(options_.handle_retry_wait);
    sink = options_.events();
  }
  if (sink == nullptr) {
    if (type != kExtensionsType) {
      return failure(
          "app handle not initialized for app action dispatch after one retry "
          "(command type: " +
          type + "). Open the Zentova desktop app to enable app-control commands.");
    }
  } else {
    json payload{{"command", copy},
                 {"commandId", new_command_id()},
                 {"source", "assistant"},
                 {"sourceWindow", "backend"},
                 {"timestamp", now_ms()}};
    if (auto error = sink->try_emit(kAppControlCommandEvent, json(compact(payload)))) {
      return failure("failed to emit app action command: " + *error);
    }
  }
  return compact({{"at", now_text()}, {"commandType", type}, {"status", "dispatched"}});
}

AppStateService& app_state_service() {
  static AppStateService service;
  return service;
}

void install_app_state_tools() {
  infra::tools::AppStateBridge bridge;
  bridge.overview = [] { return app_state_service().overview_for_tool(); };
  bridge.get_path = [](const json& input) { return app_state_service().get_path_for_tool(input); };
  bridge.search_actions = [](const json& input) {
    return app_state_service().search_actions_for_tool(input);
  };
  bridge.dispatch_action = [](const json& input) {
    return app_state_service().dispatch_action_for_tool(input);
  };
  infra::tools::set_app_state_bridge(std::move(bridge));
}

}  // namespace zentova::app::app_state
