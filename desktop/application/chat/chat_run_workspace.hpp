#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/application/chat/send_message_request.hpp"
#include "desktop/domain/remote_workspace/remote_workspace_target.hpp"

// Where a chat turn works, and the managed local model route with its reduced history.
namespace zentova::app::chat {

struct ChatRuntimeWorkspace {
  std::optional<std::string> working_dir;
  std::optional<domain::RemoteWorkspaceTarget> remote;
};

// The working directory (checked to exist as a folder; managed "zentova/<name>" workspaces are
// created under ~/.zentova/workspaces) or the remote SSH target, else the error text.
Result<ChatRuntimeWorkspace, std::string> resolve_chat_runtime_workspace(
    const std::optional<std::string>& working_dir,
    const std::optional<ChatWorkspaceTargetInput>& target);

// The provider id starts with "openai-compatible" (trimmed, any case) and the endpoint is the
// managed local one.
bool is_local_inference_chat_route(std::string_view provider_id, const ChatSettings& settings);
// {"enable_thinking": <local_inference_thinking is exactly "standard">} on the local route.
std::optional<nlohmann::json> local_inference_chat_template_kwargs(std::string_view provider_id,
                                                                   const ChatSettings& settings);
// The newest user and assistant texts within the local route's budgets; other routes unchanged.
std::vector<ChatMessage> local_inference_bounded_history(std::string_view provider_id,
                                                         const ChatSettings& settings,
                                                         std::vector<ChatMessage> history);

}  // namespace zentova::app::chat
