#pragma once

// Runs one app tool for the bridge: locally through the registry, or, for the tools only the
// running application can perform, over the internal tool relay.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_environment.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::infra::internal_mcp {

struct DispatchError {
  std::int64_t code = -32603;
  std::string message;
  bool operator==(const DispatchError&) const = default;
};

using DispatchResult = tl::expected<agent::ToolOutput, DispatchError>;

// How long a relayed call waits for the application.
inline constexpr std::chrono::seconds kRelayRequestTimeout{90};

// What a relayed call reads of the bridge's variables.
struct RelayEndpoint {
  std::optional<std::string> url;
  std::optional<std::string> token;
  std::optional<std::string> conversation_id;  // not blank, sent untrimmed
  RelayedAwsIdentity aws;

  static RelayEndpoint from_env(const BridgeEnvironment& env);
};

Result<agent::ToolOutput, std::string> relay_internal_tool_call(
    const RelayEndpoint& endpoint, std::string_view tool_name, const core::Json& arguments,
    const std::optional<std::string>& working_dir,
    std::chrono::milliseconds timeout = kRelayRequestTimeout);

DispatchResult dispatch_zentova_registry_tool(const std::optional<std::string>& working_dir,
                                              const core::Json& arguments,
                                              const agent::ToolRegistry& registry,
                                              std::string_view tool_name,
                                              std::string_view requested_name,
                                              const std::optional<std::string>& conversation_id,
                                              const RelayEndpoint& relay);

}  // namespace zentova::infra::internal_mcp
