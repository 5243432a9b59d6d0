#pragma once

// What the application gives an ACP agent to start a bridge with: the executable, its two
// arguments and the environment that configures it.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/remote_workspace/remote_workspace_target.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_environment.hpp"

namespace zentova::infra::internal_mcp {

struct InternalMcpBridgeLaunchConfig {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// The ACP run's settings as the launching session holds them.
struct AcpRuntimeSettings {
  std::optional<std::string> preset_id;
  std::optional<std::string> model_id;
  AcpRunOptions options;
  std::optional<domain::RemoteWorkspaceTarget> remote_workspace;
};

Result<InternalMcpBridgeLaunchConfig, std::string> build_internal_mcp_bridge_launch_config(
    const std::optional<AcpRuntimeSettings>& settings, std::optional<bool> supports_vision,
    const std::optional<std::vector<std::string>>& allowed_servers,
    const std::optional<std::string>& parent_conversation_id);

// The Google Workspace availability handed to launched bridges: cached for 30 seconds, looked
// up on a thread of its own, waited for at most 750 ms; every failure degrades to the cached
// value or all off.
class GoogleAvailabilityCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Lookup = std::function<Result<GoogleWorkspaceToolAvailability, std::string>()>;

  GoogleAvailabilityCache(Lookup lookup, Clock clock,
                          std::chrono::milliseconds wait = std::chrono::milliseconds(750));

  GoogleWorkspaceToolAvailability current();

 private:
  struct State;
  std::shared_ptr<State> state_;
  Lookup lookup_;
  Clock clock_;
  std::chrono::milliseconds wait_;
};

// The process-wide cache; its lookup answers that the Google Workspace connection is not
// available until that subsystem is built.
GoogleWorkspaceToolAvailability current_google_workspace_tool_availability();

}  // namespace zentova::infra::internal_mcp
