#include "desktop/domain/events/window_events.hpp"

namespace zentova::domain::events {
namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson images_or_null(const std::optional<std::vector<EventImagePayload>>& images) {
  if (!images) return nullptr;
  OrderedJson out = OrderedJson::array();
  for (const auto& image : *images) out.push_back(to_json(image));
  return out;
}

// The three keys every sub-agent record begins with.
OrderedJson sub_agent_head(const std::optional<std::string>& session_id,
                           const std::string& parent_tool_call_id, const std::string& agent_name) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(session_id);
  out["parent_tool_call_id"] = parent_tool_call_id;
  out["agent_name"] = agent_name;
  return out;
}

}  // namespace

std::string_view sub_agent_stream_kind_text(SubAgentStreamKind kind) {
  return kind == SubAgentStreamKind::Thinking ? "thinking" : "text";
}

OrderedJson to_json(const EventImagePayload& event) {
  OrderedJson out = OrderedJson::object();
  out["data"] = event.data;
  out["mediaType"] = event.media_type;
  return out;
}

OrderedJson to_json(const StreamChunkEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(event.session_id);
  out["text"] = event.text;
  out["images"] = images_or_null(event.images);
  return out;
}

OrderedJson to_json(const ThinkingChunkEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(event.session_id);
  out["text"] = event.text;
  return out;
}

OrderedJson to_json(const ToolStartEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(event.session_id);
  out["tool_call_id"] = event.tool_call_id;
  out["name"] = event.name;
  out["input"] = OrderedJson::parse(event.input.dump());
  out["purpose"] = or_null(event.purpose);
  return out;
}

OrderedJson to_json(const ToolCompleteEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(event.session_id);
  out["tool_call_id"] = event.tool_call_id;
  out["name"] = event.name;
  out["output"] = event.output;
  out["images"] = images_or_null(event.images);
  out["elapsedMs"] = or_null(event.elapsed_ms);
  return out;
}

OrderedJson to_json(const ToolErrorEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(event.session_id);
  out["tool_call_id"] = event.tool_call_id;
  out["name"] = event.name;
  out["error"] = event.error;
  out["elapsedMs"] = or_null(event.elapsed_ms);
  return out;
}

OrderedJson to_json(const ToolDeniedEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(event.session_id);
  out["tool_call_id"] = event.tool_call_id;
  out["name"] = event.name;
  out["reason"] = event.reason;
  return out;
}

OrderedJson to_json(const BashOutputEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(event.session_id);
  if (event.tool_call_id) out["tool_call_id"] = *event.tool_call_id;
  out["line"] = event.line;
  out["isStderr"] = event.is_stderr;
  return out;
}

OrderedJson to_json(const TokenUsageEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(event.session_id);
  out["inputTokens"] = event.input_tokens;
  out["outputTokens"] = event.output_tokens;
  out["totalTokens"] = event.total_tokens;
  out["cachedTokens"] = or_null(event.cached_tokens);
  out["modelContextWindow"] = or_null(event.model_context_window);
  out["percentRemaining"] = or_null(event.percent_remaining);
  out["costAmount"] = or_null(event.cost_amount);
  out["costCurrency"] = or_null(event.cost_currency);
  out["source"] = event.source;
  return out;
}

OrderedJson to_json(const ResponsePerformanceEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = event.session_id;
  out["outputTokens"] = event.output_tokens;
  out["elapsedMs"] = event.elapsed_ms;
  out["tokensPerSecond"] = event.tokens_per_second;
  out["tokenSource"] = event.token_source;
  out["firstTokenLatencyMs"] = or_null(event.first_token_latency_ms);
  out["streamChunksReceived"] = event.stream_chunks_received;
  out["streamChunksEmitted"] = event.stream_chunks_emitted;
  out["inputTokens"] = or_null(event.input_tokens);
  out["cachedTokens"] = or_null(event.cached_tokens);
  out["totalOutputTokens"] = or_null(event.total_output_tokens);
  return out;
}

OrderedJson to_json(const ContextCompactedEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = or_null(event.session_id);
  out["beforeTokens"] = event.before_tokens;
  out["afterTokens"] = event.after_tokens;
  return out;
}

OrderedJson to_json(const SubAgentStartEvent& event) {
  OrderedJson out = sub_agent_head(event.session_id, event.parent_tool_call_id, event.agent_name);
  out["task"] = event.task;
  return out;
}

OrderedJson to_json(const SubAgentStreamEvent& event) {
  OrderedJson out = sub_agent_head(event.session_id, event.parent_tool_call_id, event.agent_name);
  out["kind"] = std::string(sub_agent_stream_kind_text(event.kind));
  out["text"] = event.text;
  return out;
}

OrderedJson to_json(const SubAgentSessionEvent& event) {
  OrderedJson out = sub_agent_head(event.session_id, event.parent_tool_call_id, event.agent_name);
  out["child_session_id"] = event.child_session_id;
  out["provider_id"] = event.provider_id;
  out["model_id"] = event.model_id;
  return out;
}

OrderedJson to_json(const SubAgentCompleteEvent& event) {
  OrderedJson out = sub_agent_head(event.session_id, event.parent_tool_call_id, event.agent_name);
  out["output"] = event.output;
  return out;
}

OrderedJson to_json(const SubAgentErrorEvent& event) {
  OrderedJson out = sub_agent_head(event.session_id, event.parent_tool_call_id, event.agent_name);
  out["error"] = event.error;
  return out;
}

OrderedJson to_json(const ChatTurnEndedEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = event.session_id;
  out["reason"] = "abnormal";
  return out;
}

}  // namespace zentova::domain::events
