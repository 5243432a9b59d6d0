#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The payload records of the chat-turn window events and their JSON form. Every payload is one
// object with its keys in a fixed order; every key is always written (an absent value as null),
// except "tool_call_id" of "bash-output", which is left out when absent.
namespace zentova::domain::events {

using OrderedJson = nlohmann::ordered_json;

// The event names.
inline constexpr std::string_view kStreamChunk = "stream-chunk";
inline constexpr std::string_view kThinkingChunk = "thinking-chunk";
inline constexpr std::string_view kToolStart = "tool-start";
inline constexpr std::string_view kToolComplete = "tool-complete";
inline constexpr std::string_view kToolError = "tool-error";
inline constexpr std::string_view kToolDenied = "tool-denied";
inline constexpr std::string_view kBashOutput = "bash-output";
inline constexpr std::string_view kToolApprovalRequest = "tool-approval-request";
inline constexpr std::string_view kToolApprovalAttribution = "tool-approval-attribution";
inline constexpr std::string_view kTokenUsage = "token-usage";
inline constexpr std::string_view kResponsePerformance = "response-performance";
inline constexpr std::string_view kContextCompacted = "context-compacted";
inline constexpr std::string_view kSubAgentStart = "subagent-start";
inline constexpr std::string_view kSubAgentStream = "subagent-stream";
inline constexpr std::string_view kSubAgentSession = "subagent-session";
inline constexpr std::string_view kSubAgentComplete = "subagent-complete";
inline constexpr std::string_view kSubAgentError = "subagent-error";
inline constexpr std::string_view kChatTurnEnded = "chat-turn-ended";

struct EventImagePayload {
  std::string data;
  std::string media_type;
  bool operator==(const EventImagePayload&) const = default;
};

struct StreamChunkEvent {
  std::optional<std::string> session_id;
  std::string text;
  std::optional<std::vector<EventImagePayload>> images;
  bool operator==(const StreamChunkEvent&) const = default;
};

struct ThinkingChunkEvent {
  std::optional<std::string> session_id;
  std::string text;
  bool operator==(const ThinkingChunkEvent&) const = default;
};

struct ToolStartEvent {
  std::optional<std::string> session_id;
  std::string tool_call_id;
  std::string name;
  nlohmann::json input;
  std::optional<std::string> purpose;
  bool operator==(const ToolStartEvent&) const = default;
};

struct ToolCompleteEvent {
  std::optional<std::string> session_id;
  std::string tool_call_id;
  std::string name;
  std::string output;
  std::optional<std::vector<EventImagePayload>> images;
  std::optional<std::uint64_t> elapsed_ms;
  bool operator==(const ToolCompleteEvent&) const = default;
};

struct ToolErrorEvent {
  std::optional<std::string> session_id;
  std::string tool_call_id;
  std::string name;
  std::string error;
  std::optional<std::uint64_t> elapsed_ms;
  bool operator==(const ToolErrorEvent&) const = default;
};

struct ToolDeniedEvent {
  std::optional<std::string> session_id;
  std::string tool_call_id;
  std::string name;
  std::string reason;
  bool operator==(const ToolDeniedEvent&) const = default;
};

struct BashOutputEvent {
  std::optional<std::string> session_id;
  std::optional<std::string> tool_call_id;  // the key is left out when absent
  std::string line;
  bool is_stderr = false;
  bool operator==(const BashOutputEvent&) const = default;
};

struct TokenUsageEvent {
  std::optional<std::string> session_id;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::optional<std::uint32_t> cached_tokens;
  std::optional<std::uint32_t> model_context_window;
  std::optional<std::uint32_t> percent_remaining;
  std::optional<double> cost_amount;
  std::optional<std::string> cost_currency;
  std::string source;
  bool operator==(const TokenUsageEvent&) const = default;
};

struct ResponsePerformanceEvent {
  std::string session_id;
  std::uint32_t output_tokens = 0;
  std::uint64_t elapsed_ms = 1;
  double tokens_per_second = 0;
  std::string token_source;
  std::optional<std::uint64_t> first_token_latency_ms;
  std::uint32_t stream_chunks_received = 0;
  std::uint32_t stream_chunks_emitted = 0;
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> cached_tokens;
  std::optional<std::uint32_t> total_output_tokens;
  bool operator==(const ResponsePerformanceEvent&) const = default;
};

struct ContextCompactedEvent {
  std::optional<std::string> session_id;
  std::uint32_t before_tokens = 0;
  std::uint32_t after_tokens = 0;
  bool operator==(const ContextCompactedEvent&) const = default;
};

enum class SubAgentStreamKind { Text, Thinking };
// "text", "thinking".
std::string_view sub_agent_stream_kind_text(SubAgentStreamKind kind);

struct SubAgentStartEvent {
  std::optional<std::string> session_id;
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string task;
  bool operator==(const SubAgentStartEvent&) const = default;
};

struct SubAgentStreamEvent {
  std::optional<std::string> session_id;
  std::string parent_tool_call_id;
  std::string agent_name;
  SubAgentStreamKind kind = SubAgentStreamKind::Text;
  std::string text;
  bool operator==(const SubAgentStreamEvent&) const = default;
};

struct SubAgentSessionEvent {
  std::optional<std::string> session_id;
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string child_session_id;
  std::string provider_id;
  std::string model_id;
  bool operator==(const SubAgentSessionEvent&) const = default;
};

struct SubAgentCompleteEvent {
  std::optional<std::string> session_id;
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string output;
  bool operator==(const SubAgentCompleteEvent&) const = default;
};

struct SubAgentErrorEvent {
  std::optional<std::string> session_id;
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string error;
  bool operator==(const SubAgentErrorEvent&) const = default;
};

// "reason" is always "abnormal": a turn torn down without finishing.
struct ChatTurnEndedEvent {
  std::string session_id;
  bool operator==(const ChatTurnEndedEvent&) const = default;
};

OrderedJson to_json(const EventImagePayload& event);
OrderedJson to_json(const StreamChunkEvent& event);
OrderedJson to_json(const ThinkingChunkEvent& event);
OrderedJson to_json(const ToolStartEvent& event);
OrderedJson to_json(const ToolCompleteEvent& event);
OrderedJson to_json(const ToolErrorEvent& event);
OrderedJson to_json(const ToolDeniedEvent& event);
OrderedJson to_json(const BashOutputEvent& event);
OrderedJson to_json(const TokenUsageEvent& event);
OrderedJson to_json(const ResponsePerformanceEvent& event);
OrderedJson to_json(const ContextCompactedEvent& event);
OrderedJson to_json(const SubAgentStartEvent& event);
OrderedJson to_json(const SubAgentStreamEvent& event);
OrderedJson to_json(const SubAgentSessionEvent& event);
OrderedJson to_json(const SubAgentCompleteEvent& event);
OrderedJson to_json(const SubAgentErrorEvent& event);
OrderedJson to_json(const ChatTurnEndedEvent& event);

}  // namespace zentova::domain::events
