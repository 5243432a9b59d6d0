#pragma once

// The settings screen's work on a local Executor daemon: its status, installing it, storing its
// bearer token and the link into its web UI.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"

namespace zentova::commands {

struct ExecutorLocalStatus {
  std::string base_url;
  std::string mcp_uri;
  bool cli_installed = false;
  std::optional<std::string> cli_path;
  bool npm_installed = false;
  bool service_reachable = false;
  bool auth_required = false;
  std::optional<std::string> bearer_token_env_key;
  std::optional<std::string> error;
  core::OrderedJson to_json() const;
};

struct ExecutorLocalUiOpenResult {
  ExecutorLocalStatus status;
  std::string href;
  core::OrderedJson to_json() const;
};

// Where a command is installed: a path (with "/") that names a regular file, else the first
// regular file of that name in the PATH folders.
std::optional<std::string> command_path(std::string_view name);
// Whether something accepts TCP connections at the URL's host and port (800 ms per address).
Result<bool, std::string> probe_executor_service(std::string_view url);

Result<ExecutorLocalStatus, std::string> executor_local_status_for(std::string_view base_url);
Result<ExecutorLocalStatus, std::string> prepare_executor_local_connection_blocking(
    std::string_view base_url);
Result<ExecutorLocalStatus, std::string> install_executor_local_service_blocking(
    std::string_view base_url);
Result<ExecutorLocalUiOpenResult, std::string> open_executor_local_ui_blocking(
    std::string_view base_url);

// The script run by the install: npm's Executor package when the CLI is missing, then its own
// installer.
std::string_view executor_install_script();

}  // namespace zentova::commands
