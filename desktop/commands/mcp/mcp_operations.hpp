#pragma once

// The operations behind the MCP commands, shared with the command line: starting a list of
// servers, run states, rendering a tool result, the settings screen's list of configured
// servers and its save.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/infrastructure/mcp/mcp_protocol.hpp"
#include "desktop/infrastructure/repositories/mcp_config_repository.hpp"

namespace zentova::commands {

// One server as the window (or the command line) sends it to be started or reported on.
struct McpServerInput {
  std::string name;
  infra::McpServerConfig config;  // "autoApprove" is not part of the input

  static Result<McpServerInput, std::string> from_json_value(const nlohmann::json& value);
};

struct McpServerInputList {
  std::vector<McpServerInput> servers;
  static Result<McpServerInputList, std::string> from_json_value(const nlohmann::json& value);
};

enum class McpServerRuntimeState { Running, Starting, Stopped, Error, Disabled };

struct McpServerRuntimeStatus {
  std::string name;
  McpServerRuntimeState status = McpServerRuntimeState::Stopped;
  std::optional<std::string> error;
  core::OrderedJson to_json() const;
};

// Starts each enabled entry in turn; the names of those started. Failures are logged only.
// `stop_requested`, when given, is asked before each server: once it answers true, the rest are
// not started.
std::vector<std::string> start_mcp_servers_blocking(
    std::vector<McpServerInput> servers, const std::function<bool()>& stop_requested = {});
std::vector<McpServerRuntimeStatus> build_mcp_server_runtime_statuses(
    const std::vector<McpServerInput>& servers);
// One text per block, joined by new lines.
std::string render_mcp_tool_result(const infra::mcp::McpToolResult& result);
// ASCII letters folded, bytes compared; ties by the exact bytes. <0, 0, >0.
int compare_mcp_server_names(std::string_view a, std::string_view b);

// One server declared by an enabled extension package.
struct PluginManagedMcpServer {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> allowed_tools;
  std::map<std::string, std::string> env;
  bool disabled = false;
};
struct PluginManagedMcpServerRecord {
  std::string plugin_id;
  PluginManagedMcpServer server;
};
// Extension packages cannot declare servers in this build: always empty.
Result<std::vector<PluginManagedMcpServerRecord>, std::string> list_enabled_extension_mcp_servers();
void merge_mcp_server_records(infra::McpConfigFile& file,
                              std::vector<PluginManagedMcpServerRecord> records);

// One configured server as the settings screen sees it.
struct McpServerConfigResponse {
  std::string name;
  infra::McpServerConfig config;
  std::optional<std::string> managed_by_plugin;
  bool read_only = false;

  core::OrderedJson to_json() const;
  static Result<McpServerConfigResponse, std::string> from_json_value(const nlohmann::json& value);
};

struct McpServerConfigResponseList {
  std::vector<McpServerConfigResponse> servers;
  static Result<McpServerConfigResponseList, std::string> from_json_value(
      const nlohmann::json& value);
};

std::vector<McpServerConfigResponse> build_mcp_server_config_responses(
    infra::McpConfigFile merged, const std::set<std::string>& names_in_file,
    std::vector<PluginManagedMcpServerRecord> declarations);
Result<std::vector<McpServerConfigResponse>, std::string> load_mcp_config_file();
Result<void, std::string> save_mcp_config_file(std::vector<McpServerConfigResponse> servers);
void apply_bundled_server_suppression_for_save(infra::McpConfigFile& file);
// The configuration merged with the servers of enabled extension packages (not written).
Result<infra::McpConfigFile> load_merged_mcp_config();
Result<void, std::string> init_mcp_config();
std::string get_mcp_config_path();

}  // namespace zentova::commands
