#pragma once

// The wire of the internal tool relay: the names both sides share, the request and reply
// records, and the fixed set of tools that only the running application can perform.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"

namespace zentova::infra::relay {

inline constexpr std::string_view kRelayPath = "/internal-tool-relay";
inline constexpr std::string_view kRelayTokenHeader = "X-Zentova-Internal-Tool-Relay-Token";
inline constexpr std::string_view kRelayUrlVar = "ZENTOVA_INTERNAL_TOOL_RELAY_URL";
inline constexpr std::string_view kRelayTokenVar = "ZENTOVA_INTERNAL_TOOL_RELAY_TOKEN";

struct InternalToolRelayRequest {
  std::string tool_name;
  core::Json input;  // null when missing
  std::optional<std::string> working_dir;
  std::optional<std::string> conversation_id;
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
};

struct InternalToolRelayResponse {
  std::string output;
  bool is_error = false;
};

// Compact, members in declared order; working_dir always written (null when absent), the last
// three left out when absent.
std::string encode_relay_request(const InternalToolRelayRequest& request);
// An object with the six members read by exact name, unknown members ignored, a member named
// twice refused.
Result<InternalToolRelayRequest, std::string> decode_relay_request(std::string_view body);

// {"output":...,"is_error":...}, compact.
std::string encode_relay_response(const InternalToolRelayResponse& response);
Result<InternalToolRelayResponse, std::string> decode_relay_response(std::string_view body);

// The sixteen tools that travel to the application (exact, case-sensitive).
bool is_internal_tool_relay_tool(std::string_view name);
bool is_subagent_relay_tool(std::string_view name);
bool is_guide_relay_tool(std::string_view name);

}  // namespace zentova::infra::relay
