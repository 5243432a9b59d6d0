#include "desktop/commands/mcp/mcp_operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/json/reader.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/mcp/mcp_manager.hpp"

namespace zentova::commands {

using core::JsonCursor;
using core::OrderedJson;
using infra::McpConfigFile;
using infra::McpConfigRepository;
using infra::McpServerConfig;

namespace {

std::vector<std::string_view> with_fields(std::vector<std::string_view> extra,
                                          bool with_auto_approve) {
  for (auto name : infra::mcp_server_field_names()) {
    if (!with_auto_approve && name == "autoApprove") continue;
    extra.push_back(name);
  }
  return extra;
}

std::string read_name(const core::JsonRecord& record) {
  if (!record.has("name")) return {};
  return record.required("name").string();
}

McpServerInput read_input(const JsonCursor& cur) {
  static const auto fields = with_fields({"name"}, false);
  auto record = cur.record("struct McpServerInput", fields);
  McpServerInput input;
  input.name = read_name(record);
  input.config = infra::read_mcp_server_fields(record, /*with_auto_approve=*/false);
  return input;
}

McpServerConfigResponse read_response(const JsonCursor& cur) {
  static const auto fields = with_fields({"name", "managedByPlugin", "readOnly"}, true);
  auto record = cur.record("struct McpServerConfigResponse", fields);
  McpServerConfigResponse response;
  response.name = read_name(record);
  response.config = infra::read_mcp_server_fields(record);
  response.managed_by_plugin = record.optional("managedByPlugin", &JsonCursor::string);
  if (record.has("readOnly")) response.read_only = record.required("readOnly").boolean();
  return response;
}

const char* state_name(McpServerRuntimeState state) {
  switch (state) {
    case McpServerRuntimeState::Running:
      return "running";
    case McpServerRuntimeState::Starting:
      return "starting";
    case McpServerRuntimeState::Stopped:
      return "stopped";
    case McpServerRuntimeState::Error:
      return "error";
    case McpServerRuntimeState::Disabled:
      return "disabled";
  }
  return "stopped";
}

bool declaration_matches(const PluginManagedMcpServer& declared, const McpServerConfig& entry) {
  return declared.command == entry.command && declared.args == entry.args &&
         declared.env == entry.env && declared.disabled == entry.disabled &&
         declared.allowed_tools == entry.allowed_tools;
}

}  // namespace

Result<McpServerInput, std::string> McpServerInput::from_json_value(const nlohmann::json& value) {
  return core::read_json_value(value, read_input);
}

Result<McpServerInputList, std::string> McpServerInputList::from_json_value(
    const nlohmann::json& value) {
  return core::read_json_value(
      value, [](const JsonCursor& cur) { return McpServerInputList{cur.sequence_of(read_input)}; });
}

OrderedJson McpServerRuntimeStatus::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  out["status"] = state_name(status);
  out["error"] = error ? OrderedJson(*error) : OrderedJson(nullptr);
  return out;
}

std::vector<std::string> start_mcp_servers_blocking(std::vector<McpServerInput> servers,
                                                    const std::function<bool()>& stop_requested) {
  core::Logger logger;
  std::vector<std::string> started;
  for (auto& input : servers) {
    if (stop_requested && stop_requested()) break;
    if (input.config.disabled) {
      logger.record("INFO", "Skipping disabled MCP server: " + input.name);
      continue;
    }
    auto spec = input.config.to_runtime_spec(input.name);
    if (!spec) {
      logger.record("ERROR", fmt::format("Malformed MCP server config '{}': {}", input.name,
                                         spec.error().to_string()));
      continue;
    }
    auto done = infra::mcp::mcp_manager().start_server_spec(std::move(*spec));
    if (!done) {
      logger.record("ERROR",
                    fmt::format("Failed to start MCP server '{}': {}", input.name, done.error()));
      continue;
    }
    started.push_back(input.name);
  }
  return started;
}

std::vector<McpServerRuntimeStatus> build_mcp_server_runtime_statuses(
    const std::vector<McpServerInput>& servers) {
  auto& manager = infra::mcp::mcp_manager();
  const auto running_list = manager.get_running_servers();
  const auto starting_list = manager.get_starting_servers();
  const std::set<std::string> running(running_list.begin(), running_list.end());
  const std::set<std::string> starting(starting_list.begin(), starting_list.end());
  std::vector<McpServerRuntimeStatus> out;
  for (const auto& input : servers) {
    McpServerRuntimeStatus status;
    status.name = input.name;
    if (input.config.disabled) {
      status.status = McpServerRuntimeState::Disabled;
    } else if (running.count(input.name) != 0) {
      status.status = McpServerRuntimeState::Running;
    } else if (starting.count(input.name) != 0) {
      status.status = McpServerRuntimeState::Starting;
    } else if (auto error = manager.get_server_error(input.name)) {
      status.status = McpServerRuntimeState::Error;
      status.error = std::move(error);
    } else {
      status.status = McpServerRuntimeState::Stopped;
    }
    out.push_back(std::move(status));
  }
  return out;
}

std::string render_mcp_tool_result(const infra::mcp::McpToolResult& result) {
  std::string out;
  for (std::size_t i = 0; i < result.content.size(); ++i) {
    const auto& block = result.content[i];
    if (i > 0) out.push_back('\n');
    switch (block.kind) {
      case infra::mcp::McpContentKind::Text:
        out += block.text;
        break;
      case infra::mcp::McpContentKind::Image:
        out += fmt::format("[Image: {} bytes, type: {}]", block.data.size(), block.mime_type);
        break;
      case infra::mcp::McpContentKind::Resource:
        out += block.resource_text ? *block.resource_text : "[Resource: " + block.uri + "]";
        break;
    }
  }
  return out;
}

int compare_mcp_server_names(std::string_view a, std::string_view b) {
  const int folded = core::ascii_lower(a).compare(core::ascii_lower(b));
  if (folded != 0) return folded;
  return a.compare(b);
}

Result<std::vector<PluginManagedMcpServerRecord>, std::string>
list_enabled_extension_mcp_servers() {
  return std::vector<PluginManagedMcpServerRecord>();
}

void merge_mcp_server_records(McpConfigFile& file,
                              std::vector<PluginManagedMcpServerRecord> records) {
  for (auto& record : records) {
    auto& declared = record.server;
    if (file.mcp_servers.count(declared.name) != 0) continue;
    McpServerConfig entry;
    entry.command = std::move(declared.command);
    entry.args = std::move(declared.args);
    entry.env = std::move(declared.env);
    entry.allowed_tools = std::move(declared.allowed_tools);
    entry.disabled = declared.disabled;
    file.mcp_servers.emplace(declared.name, std::move(entry));
  }
}

OrderedJson McpServerConfigResponse::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  OrderedJson fields = OrderedJson::object();
  infra::write_mcp_server_fields(config, fields);
  out["command"] = fields["command"];
  out["args"] = fields["args"];
  out["env"] = fields["env"];
  out["disabled"] = fields["disabled"];
  out["autoApprove"] = fields["autoApprove"];
  if (fields.contains("allowedTools")) out["allowedTools"] = fields["allowedTools"];
  if (managed_by_plugin) out["managedByPlugin"] = *managed_by_plugin;
  out["readOnly"] = read_only;
  for (const char* key : {"transport", "uri", "headers", "envKeys", "auth"}) {
    if (fields.contains(key)) out[key] = fields[key];
  }
  return out;
}

Result<McpServerConfigResponse, std::string> McpServerConfigResponse::from_json_value(
    const nlohmann::json& value) {
  return core::read_json_value(value, read_response);
}

Result<McpServerConfigResponseList, std::string> McpServerConfigResponseList::from_json_value(
    const nlohmann::json& value) {
  return core::read_json_value(value, [](const JsonCursor& cur) {
    return McpServerConfigResponseList{cur.sequence_of(read_response)};
  });
}

std::vector<McpServerConfigResponse> build_mcp_server_config_responses(
    McpConfigFile merged, const std::set<std::string>& names_in_file,
    std::vector<PluginManagedMcpServerRecord> declarations) {
  std::map<std::string, PluginManagedMcpServerRecord> index;
  for (auto& record : declarations) {
    std::string key = record.server.name;
    index.insert_or_assign(std::move(key), std::move(record));
  }
  std::vector<std::pair<std::string, McpServerConfig>> pairs(
      std::make_move_iterator(merged.mcp_servers.begin()),
      std::make_move_iterator(merged.mcp_servers.end()));
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return compare_mcp_server_names(a.first, b.first) < 0;
  });
  std::vector<McpServerConfigResponse> out;
  out.reserve(pairs.size());
  for (auto& [name, config] : pairs) {
    McpServerConfigResponse response;
    if (names_in_file.count(name) == 0) {
      auto found = index.find(name);
      if (found != index.end() && declaration_matches(found->second.server, config)) {
        response.managed_by_plugin = found->second.plugin_id;
      }
    }
    response.read_only = response.managed_by_plugin.has_value();
    response.name = name;
    response.config = std::move(config);
    out.push_back(std::move(response));
  }
  return out;
}

Result<McpConfigFile> load_merged_mcp_config() {
  auto file = McpConfigRepository().load_mcp_config();
  if (!file) return file;
  auto declared = list_enabled_extension_mcp_servers();
  if (!declared) return tl::unexpected(DomainError::file_system(declared.error()));
  merge_mcp_server_records(*file, std::move(*declared));
  return file;
}

Result<std::vector<McpServerConfigResponse>, std::string> load_mcp_config_file() {
  auto merged = load_merged_mcp_config();
  if (!merged) return core::fail(merged.error().to_string());
  auto in_file = McpConfigRepository().load_mcp_config();
  if (!in_file) return core::fail(in_file.error().to_string());
  std::set<std::string> names;
  for (const auto& [name, config] : in_file->mcp_servers) names.insert(name);
  auto declared = list_enabled_extension_mcp_servers();
  if (!declared) return core::fail(std::move(declared.error()));
  return build_mcp_server_config_responses(std::move(*merged), names, std::move(*declared));
}

void apply_bundled_server_suppression_for_save(McpConfigFile& file) {
  for (const auto& name : McpConfigFile::bundled_server_names()) {
    if (file.mcp_servers.count(name) != 0) {
      file.unsuppress_bundled_server(name);
    } else {
      file.suppress_bundled_server(name);
    }
  }
  file.normalize_suppressed_bundled_servers();
}

Result<void, std::string> save_mcp_config_file(std::vector<McpServerConfigResponse> servers) {
  std::map<std::string, McpServerConfig> written;
  for (auto& record : servers) {
    if (record.managed_by_plugin) continue;
    written.insert_or_assign(record.name, std::move(record.config));
  }
  auto saved = McpConfigRepository().modify([&](McpConfigFile& file) -> Result<void> {
    file.mcp_servers = written;
    apply_bundled_server_suppression_for_save(file);
    return {};
  });
  if (!saved) return core::fail(saved.error().to_string());
  for (const auto& [name, config] : written) {
    auto updated =
        infra::mcp::mcp_manager().update_server_allowed_tools(name, config.allowed_tools);
    if (!updated) return updated;
  }
  return {};
}

Result<void, std::string> init_mcp_config() {
  auto merged = load_merged_mcp_config();
  if (!merged) return core::fail(merged.error().to_string());
  return {};
}

std::string get_mcp_config_path() {
  return core::to_valid_utf8(McpConfigRepository().config_path().string());
}

}  // namespace zentova::commands
