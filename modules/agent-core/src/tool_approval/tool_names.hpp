#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentova::agent {

// The one way tool names are compared across the system: models, outside agents, approved-tool
// lists and MCP gateways all spell names their own way (Bash, readFile, mcp__github__create_issue,
// Bash(ls -la)).

// Lower-case ASCII letters, digits and single underscores, no underscore at either end.
std::string normalize_tool_name(std::string_view name);

// Appends `alias` unless it is empty or already listed (exact comparison).
void push_unique_alias(std::vector<std::string>& aliases, std::string_view alias);

// Appends the known alias groups (the shell-command group first) that contain `normalized`.
void extend_known_tool_aliases(std::string_view normalized, std::vector<std::string>& aliases);

// Ordered alias list of a raw name, without duplicates or empty entries.
std::vector<std::string> tool_name_aliases(std::string_view name);

// The normalized name without an internal MCP server prefix; shell-tool names fold to
// "run_command".
std::string canonical_tool_key(std::string_view name);

// Equal ignoring ASCII case after trimming, or sharing at least one alias.
bool matches_tool_name(std::string_view a, std::string_view b);

struct McpNameParts {
  std::string server;
  std::string tool;

  bool operator==(const McpNameParts&) const = default;
};

// "mcp__" + server + "__" + tool (leading "@" allowed); the tool part may itself contain "__".
std::optional<McpNameParts> parse_mcp_double_underscore_name(std::string_view name);

// True for names of tools served by the program's own MCP servers ("zentova_tools",
// "zentova_computer").
bool is_internal_zentova_mcp_transport_name(std::string_view name);

// The server and tool an MCP gateway call names; both trimmed and non-empty.
struct McpGatewayTarget {
  std::string server;
  std::string tool;

  bool operator==(const McpGatewayTarget&) const = default;
};

std::optional<McpGatewayTarget> decode_mcp_gateway_target(const nlohmann::json& input);

}  // namespace zentova::agent
