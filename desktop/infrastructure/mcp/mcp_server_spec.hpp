#pragma once

// The runtime description of one MCP server: a child process spoken to over its standard
// streams, or a streamable-HTTP endpoint. A plain value.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zentova::infra::mcp {

struct McpStdioServerConfig {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::vector<std::string> allowed_tools;
  bool disabled = false;
};

struct McpHttpServerConfig {
  std::string name;
  std::string url;
  std::map<std::string, std::string> headers;
  std::vector<std::string> env_keys;
  std::optional<std::string> token_env_key;
  std::vector<std::string> allowed_tools;
  bool disabled = false;
};

using McpServerSpec = std::variant<McpStdioServerConfig, McpHttpServerConfig>;

inline const std::string& spec_name(const McpServerSpec& spec) {
  return std::visit([](const auto& config) -> const std::string& { return config.name; }, spec);
}

}  // namespace zentova::infra::mcp
