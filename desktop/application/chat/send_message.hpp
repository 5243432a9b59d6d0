#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/application/chat/send_message_request.hpp"
#include "desktop/platform/event_sink.hpp"
#include "modules/agent-core/src/agent_records.hpp"

namespace zentova::platform {
class AppHandle;
class Window;
}  // namespace zentova::platform

// One window chat turn from its send-message request to its final text: the workspace, the
// approval settings and approver, the per-turn switches, the request log line, then the native
// route (provider registration, context window, configuration graph, the turn's window event
// handler, the execution). Blocks the calling worker thread for the whole turn.
namespace zentova::app::chat {

inline constexpr const char* kDefaultAgentName = "Zentova";
inline constexpr const char* kAcpChatRouteNotAvailable =
    "The ACP chat route is not available yet in this build.";

struct SendMessageWindow {
  // Receives the turn's window events (the application handle broadcasts to every webview).
  platform::EventSink* events = nullptr;
  platform::AppHandle* app = nullptr;  // handed to the execution; may be null
  std::string label;                   // the calling window's label, for the log line
  std::shared_ptr<platform::Window> webview_window;
};

Result<std::string, std::string> run_send_message(
    const SendMessageWindow& window, SendMessageRequest request,
    std::vector<agent::SubAgentDefinition> subagent_definitions,
    const core::CancellationToken& cancel = {});

// "apple-foundation-models", trimmed, any ASCII case.
bool is_apple_chat_route(std::string_view provider_id);
// The tool limit of the turn: none on the Apple route, the normalised allow-list when one is
// given, none on the managed local route, else absent (no limit).
std::optional<std::vector<std::string>> effective_allowed_tools(std::string_view provider_id,
                                                                const ChatSettings& settings);

}  // namespace zentova::app::chat
