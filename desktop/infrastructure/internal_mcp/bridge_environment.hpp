#pragma once

// The variables that pass from the application to a bridge process, their value forms and
// their readers. A bridge reads them once at start, into a snapshot, before any thread of its
// own starts; every reader below works on that snapshot.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/domain/remote_workspace/remote_workspace_target.hpp"

namespace zentova::infra::internal_mcp {

inline constexpr std::string_view kProfileVar = "ZENTOVA_INTERNAL_MCP_PROFILE";
inline constexpr std::string_view kComputerControlVar = "ZENTOVA_INTERNAL_MCP_COMPUTER_CONTROL";
inline constexpr std::string_view kVirtualDisplayVar = "ZENTOVA_INTERNAL_MCP_VIRTUAL_DISPLAY";
inline constexpr std::string_view kVirtualDisplayForceVar =
    "ZENTOVA_INTERNAL_MCP_VIRTUAL_DISPLAY_FORCE";
inline constexpr std::string_view kAcpRuntimeContextVar =
    "ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT";
inline constexpr std::string_view kRemoteWorkspaceVar = "ZENTOVA_INTERNAL_MCP_REMOTE_WORKSPACE";
inline constexpr std::string_view kGoogleAvailabilityVar =
    "ZENTOVA_INTERNAL_MCP_GOOGLE_WORKSPACE_AVAILABILITY";
inline constexpr std::string_view kDiscoveryAllowedServersVar =
    "ZENTOVA_INTERNAL_MCP_DISCOVERY_ALLOWED_SERVERS";
inline constexpr std::string_view kParentConversationVar =
    "ZENTOVA_INTERNAL_MCP_PARENT_CONVERSATION_ID";

// The bridge's variables as read at one moment. Values that are not valid UTF-8 count as
// absent, as every reader treats them.
class BridgeEnvironment {
 public:
  BridgeEnvironment() = default;
  explicit BridgeEnvironment(std::map<std::string, std::string> values)
      : values_(values.begin(), values.end()) {}

  // Reads every bridge variable (and HOME, USERPROFILE) from the process environment.
  static BridgeEnvironment capture();

  std::optional<std::string> get(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

enum class BridgeProfile { AppTools, ComputerControl };

// Exactly "1", "yes", "YES", "true" or "TRUE"; nothing trimmed.
bool env_bool(const BridgeEnvironment& env, std::string_view name);
// Absent or blank: app-tools; else the trimmed text, case-sensitive; anything else is
// "Unsupported ZENTOVA_INTERNAL_MCP_PROFILE profile '<text>'".
Result<BridgeProfile, std::string> internal_mcp_bridge_profile_from_env(
    const BridgeEnvironment& env);
std::string_view server_name_for_profile(BridgeProfile profile);
// Sets the process's experiment switches: all off under app-tools, whatever the variables say.
void apply_bridge_experiment_flags_from_env(const BridgeEnvironment& env);
std::optional<std::string> load_internal_mcp_parent_conversation_id_from_env(
    const BridgeEnvironment& env);
// The remote path of the target; else HOME, else USERPROFILE (not blank, untrimmed); else
// "HOME/USERPROFILE is not set".
Result<std::string, std::string> resolve_internal_mcp_default_working_dir(
    const BridgeEnvironment& env, const std::optional<domain::RemoteWorkspaceTarget>& remote);

// The first member of `names` that is a text not blank, trimmed.
std::optional<std::string> json_nonempty_string_field(const core::Json& value,
                                                      const std::vector<std::string_view>& names);
struct RelayedAwsIdentity {
  std::optional<std::string> profile;
  std::optional<std::string> region;
};
RelayedAwsIdentity relayed_acp_aws_identity_from_env(const BridgeEnvironment& env);

// The optional settings of an ACP run that travel with it unchanged.
struct AcpRunOptions {
  std::optional<std::string> thinking_effort;
  std::optional<std::string> tool_mode;
  std::optional<std::string> command_line;
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> claude_code_executable;
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
  bool operator==(const AcpRunOptions&) const = default;
};

// The ACP run's settings as the launching session passes them.
struct AcpBridgeRuntimeContext {
  std::string preset_id;
  std::string model_id;
  bool supports_vision = false;
  AcpRunOptions options;
};
std::string encode_acp_runtime_context(const AcpBridgeRuntimeContext& context);
Result<AcpBridgeRuntimeContext, std::string> decode_acp_runtime_context(std::string_view text);

std::string encode_remote_workspace_target(const domain::RemoteWorkspaceTarget& target);
Result<domain::RemoteWorkspaceTarget, std::string> decode_remote_workspace_target(
    std::string_view text);

struct GoogleWorkspaceToolAvailability {
  bool doc_read_enabled = false;
  bool doc_write_enabled = false;
  bool drive_file_read_enabled = false;
  bool sheet_read_enabled = false;
  bool sheet_write_enabled = false;
  bool operator==(const GoogleWorkspaceToolAvailability&) const = default;
};
std::string encode_google_availability(const GoogleWorkspaceToolAvailability& availability);
Result<GoogleWorkspaceToolAvailability, std::string> decode_google_availability(
    std::string_view text);

// Names trimmed, empty ones dropped, exact repeats dropped, first order kept.
std::vector<std::string> clean_allowed_server_names(const std::vector<std::string>& names);
Result<std::vector<std::string>, std::string> decode_allowed_servers(std::string_view text);

}  // namespace zentova::infra::internal_mcp
