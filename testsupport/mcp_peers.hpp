#pragma once

// Where the pinned MCP reference peers (testsupport/mcp_peers) were installed by the set-up
// script, for tests that start them. Tests skip with MCP_PEERS_MISSING when they are absent.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace zentova::testsupport {

inline constexpr const char* MCP_PEERS_MISSING =
    "MCP reference peers are not installed (run scripts/setup.sh with npm registry access)";

// <binary_dir>/mcp_peers/node_modules when Node 18 or newer runs and both packages are there.
inline std::optional<std::filesystem::path> mcp_peers_modules(
    const std::filesystem::path& binary_dir) {
  const auto modules = binary_dir / "mcp_peers" / "node_modules";
  if (!std::filesystem::exists(modules / "@modelcontextprotocol" / "server-everything") ||
      !std::filesystem::exists(modules / "@modelcontextprotocol" / "sdk")) {
    return std::nullopt;
  }
  FILE* pipe = ::popen("node -p 'process.versions.node.split(\".\")[0]' 2>/dev/null", "r");
  if (pipe == nullptr) return std::nullopt;
  char buffer[32] = {};
  const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  ::pclose(pipe);
  if (!read || std::atoi(buffer) < 18) return std::nullopt;
  return modules;
}

inline std::filesystem::path server_everything_entry(const std::filesystem::path& modules) {
  return modules / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
}

}  // namespace zentova::testsupport
