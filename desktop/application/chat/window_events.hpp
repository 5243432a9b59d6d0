#pragma once

#include <optional>
#include <string>

#include "core/error/domain_error.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/domain/events/window_events.hpp"
#include "desktop/platform/event_sink.hpp"

// The emitter of the chat-turn window events: one operation per event, each naming the event,
// writing its record and handing both to the target's event facility (a window or the
// application handle; either way every webview receives it). A failed emission is dropped
// silently, except for the approval request, whose failure goes back to the caller as text.
// Callers keep the order of their own events; the shell delivers them in that order.
namespace zentova::app::chat::window_events {

namespace ev = domain::events;

void emit_stream_chunk(platform::EventSink& target, const ev::StreamChunkEvent& event);
void emit_thinking_chunk(platform::EventSink& target, const ev::ThinkingChunkEvent& event);
void emit_tool_start(platform::EventSink& target, const ev::ToolStartEvent& event);
void emit_tool_complete(platform::EventSink& target, const ev::ToolCompleteEvent& event);
void emit_tool_error(platform::EventSink& target, const ev::ToolErrorEvent& event);
void emit_tool_denied(platform::EventSink& target, const ev::ToolDeniedEvent& event);
void emit_bash_output(platform::EventSink& target, const ev::BashOutputEvent& event);
void emit_token_usage(platform::EventSink& target, const ev::TokenUsageEvent& event);
void emit_response_performance(platform::EventSink& target,
                               const ev::ResponsePerformanceEvent& event);
void emit_context_compacted(platform::EventSink& target, const ev::ContextCompactedEvent& event);
void emit_subagent_start(platform::EventSink& target, const ev::SubAgentStartEvent& event);
void emit_subagent_stream(platform::EventSink& target, const ev::SubAgentStreamEvent& event);
void emit_subagent_session(platform::EventSink& target, const ev::SubAgentSessionEvent& event);
void emit_subagent_complete(platform::EventSink& target, const ev::SubAgentCompleteEvent& event);
void emit_subagent_error(platform::EventSink& target, const ev::SubAgentErrorEvent& event);
void emit_tool_approval_attribution(platform::EventSink& target,
                                    const ToolApprovalAttributionEvent& event);

// The one emission whose failure is reported: the shell's text, or nothing when delivered.
Result<void, std::string> try_emit_tool_approval_request(
    platform::EventSink& target, const tool_approval::ToolApprovalRequestEvent& event);

}  // namespace zentova::app::chat::window_events
