#pragma once

// Installing an MCP server offered through a deep link, after the user confirmed it in the
// window: only while the settings allow raw MCP installs, only the allow-listed launchers, and
// always saved switched off.

#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"

namespace zentova::commands {

struct DeeplinkMcpInstallInput {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> env_keys;
  bool replace = false;
  static Result<DeeplinkMcpInstallInput, std::string> from_json_value(const nlohmann::json& value);
};

struct DeeplinkMcpInstallOutcome {
  std::string installed_name;
  std::vector<std::string> env_keys;
  bool replaced_existing = false;
  core::OrderedJson to_json() const;
};

// True only when the stored settings hold "deeplinks" with "allowRawMcpInstall" true.
bool deeplink_raw_mcp_install_allowed();

Result<DeeplinkMcpInstallOutcome, std::string> install_mcp_server_from_deeplink(
    const DeeplinkMcpInstallInput& input);

}  // namespace zentova::commands
