#include "desktop/infrastructure/internal_mcp/app_tool_dispatch.hpp"

#include <fmt/format.h>

#include "core/http/http_client.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/internal_tool_relay/relay_protocol.hpp"

namespace zentova::infra::internal_mcp {
namespace {

std::optional<std::string> nonblank(std::optional<std::string> value) {
  if (!value || core::is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace

RelayEndpoint RelayEndpoint::from_env(const BridgeEnvironment& env) {
  return RelayEndpoint{
      nonblank(env.get(relay::kRelayUrlVar)), nonblank(env.get(relay::kRelayTokenVar)),
      nonblank(env.get(kParentConversationVar)), relayed_acp_aws_identity_from_env(env)};
}

Result<agent::ToolOutput, std::string> relay_internal_tool_call(
    const RelayEndpoint& endpoint, std::string_view tool_name, const core::Json& arguments,
    const std::optional<std::string>& working_dir, std::chrono::milliseconds timeout) {
  if (!endpoint.url || !endpoint.token) {
    return tl::unexpected(std::string("Internal tool relay is unavailable in this session"));
  }
  relay::InternalToolRelayRequest body;
  body.tool_name = std::string(tool_name);
  body.input = arguments;
  body.working_dir = working_dir;
  body.conversation_id = endpoint.conversation_id;
  body.aws_profile = endpoint.aws.profile;
  body.aws_region = endpoint.aws.region;

  core::HttpRequest request;
  request.method = "POST";
  request.url = *endpoint.url;
  request.headers =
      core::HttpHeaders{{fmt::format("{}", relay::kRelayTokenHeader), *endpoint.token},
                        {"Content-Type", "application/json"}};
  request.body = relay::encode_relay_request(body);
  request.timeout = timeout;
  request.follow_redirects = false;
  auto response = core::http_send(request);
  if (!response) return tl::unexpected("Internal tool relay request failed: " + response.error());
  if (!response->is_success()) {
    const std::string trimmed = core::trim(response->body);
    if (trimmed.empty()) {
      return tl::unexpected(
          fmt::format("Internal tool relay request failed with status {}", response->status));
    }
    return tl::unexpected(fmt::format("Internal tool relay request failed with status {}: {}",
                                      response->status, trimmed));
  }
  auto decoded = relay::decode_relay_response(response->body);
  if (!decoded) {
    return tl::unexpected("Failed to decode internal tool relay response: " + decoded.error());
  }
  return agent::ToolOutput{std::move(decoded->output), std::nullopt, decoded->is_error};
}

DispatchResult dispatch_zentova_registry_tool(const std::optional<std::string>& working_dir,
                                              const core::Json& arguments,
                                              const agent::ToolRegistry& registry,
                                              std::string_view tool_name,
                                              std::string_view requested_name,
                                              const std::optional<std::string>& conversation_id,
                                              const RelayEndpoint& relay) {
  if (relay::is_internal_tool_relay_tool(tool_name)) {
    auto relayed = relay_internal_tool_call(relay, tool_name, arguments, working_dir);
    if (!relayed) return tl::unexpected(DispatchError{-32603, std::move(relayed.error())});
    return std::move(*relayed);
  }
  agent::ToolInvocation invocation;
  invocation.id = "internal-mcp";
  invocation.name = std::string(tool_name);
  invocation.input = arguments;
  invocation.working_dir = working_dir;
  invocation.conversation_id = conversation_id;
  const std::string resolved =
      registry.resolve_tool_name(tool_name).value_or(std::string(tool_name));
  auto result = registry.dispatch_resolved(resolved, std::move(invocation));
  if (result) return std::move(*result);
  if (result.error().kind() == agent::ToolError::Kind::NotFound) {
    return tl::unexpected(DispatchError{-32601, "Tool '" + result.error().message() +
                                                    "' is not available (requested as '" +
                                                    std::string(requested_name) + "')"});
  }
  return tl::unexpected(DispatchError{-32603, result.error().message()});
}

}  // namespace zentova::infra::internal_mcp
