#include "desktop/application/chat/window_events.hpp"

#include "desktop/application/tool_approval/window_approval_handler.hpp"

namespace zentova::app::chat::window_events {
namespace {

// The sink takes plain JSON; the record's own writer decides every key and value.
nlohmann::json payload_of(const nlohmann::ordered_json& record) {
  return nlohmann::json::parse(
      record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr,
      /*allow_exceptions=*/false);
}

void broadcast(platform::EventSink& target, std::string_view name,
               const nlohmann::ordered_json& record) {
  try {
    target.emit(name, payload_of(record));
  } catch (...) {
    // A window event that cannot be delivered is dropped; the turn goes on.
  }
}

}  // namespace

void emit_stream_chunk(platform::EventSink& target, const ev::StreamChunkEvent& event) {
  broadcast(target, ev::kStreamChunk, ev::to_json(event));
}
void emit_thinking_chunk(platform::EventSink& target, const ev::ThinkingChunkEvent& event) {
  broadcast(target, ev::kThinkingChunk, ev::to_json(event));
}
void emit_tool_start(platform::EventSink& target, const ev::ToolStartEvent& event) {
  broadcast(target, ev::kToolStart, ev::to_json(event));
}
void emit_tool_complete(platform::EventSink& target, const ev::ToolCompleteEvent& event) {
  broadcast(target, ev::kToolComplete, ev::to_json(event));
}
void emit_tool_error(platform::EventSink& target, const ev::ToolErrorEvent& event) {
  broadcast(target, ev::kToolError, ev::to_json(event));
}
void emit_tool_denied(platform::EventSink& target, const ev::ToolDeniedEvent& event) {
  broadcast(target, ev::kToolDenied, ev::to_json(event));
}
void emit_bash_output(platform::EventSink& target, const ev::BashOutputEvent& event) {
  broadcast(target, ev::kBashOutput, ev::to_json(event));
}
void emit_token_usage(platform::EventSink& target, const ev::TokenUsageEvent& event) {
  broadcast(target, ev::kTokenUsage, ev::to_json(event));
}
void emit_response_performance(platform::EventSink& target,
                               const ev::ResponsePerformanceEvent& event) {
  broadcast(target, ev::kResponsePerformance, ev::to_json(event));
}
void emit_context_compacted(platform::EventSink& target, const ev::ContextCompactedEvent& event) {
  broadcast(target, ev::kContextCompacted, ev::to_json(event));
}
void emit_subagent_start(platform::EventSink& target, const ev::SubAgentStartEvent& event) {
  broadcast(target, ev::kSubAgentStart, ev::to_json(event));
}
void emit_subagent_stream(platform::EventSink& target, const ev::SubAgentStreamEvent& event) {
  broadcast(target, ev::kSubAgentStream, ev::to_json(event));
}
void emit_subagent_session(platform::EventSink& target, const ev::SubAgentSessionEvent& event) {
  broadcast(target, ev::kSubAgentSession, ev::to_json(event));
}
void emit_subagent_complete(platform::EventSink& target, const ev::SubAgentCompleteEvent& event) {
  broadcast(target, ev::kSubAgentComplete, ev::to_json(event));
}
void emit_subagent_error(platform::EventSink& target, const ev::SubAgentErrorEvent& event) {
  broadcast(target, ev::kSubAgentError, ev::to_json(event));
}
void emit_tool_approval_attribution(platform::EventSink& target,
                                    const ToolApprovalAttributionEvent& event) {
  broadcast(target, ev::kToolApprovalAttribution,
            tool_approval::tool_approval_attribution_json(event));
}

Result<void, std::string> try_emit_tool_approval_request(
    platform::EventSink& target, const tool_approval::ToolApprovalRequestEvent& event) {
  std::optional<std::string> failure;
  try {
    failure = target.try_emit(ev::kToolApprovalRequest,
                              payload_of(tool_approval::to_ordered_json(event)));
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "the event could not be emitted";
  }
  if (failure) return tl::unexpected(std::move(*failure));
  return {};
}

}  // namespace zentova::app::chat::window_events
