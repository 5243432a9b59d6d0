#include "desktop/application/chat_provider/chat_provider.hpp"

#include <array>

namespace zentova::app {

namespace {

struct StopReasonForms {
  StopReason reason;
  std::string_view text;
  std::string_view name;
};

constexpr std::array<StopReasonForms, 6> kStopReasons = {{
    {StopReason::EndTurn, "end_turn", "EndTurn"},
    {StopReason::MaxTokens, "max_tokens", "MaxTokens"},
    {StopReason::ToolUse, "tool_use", "ToolUse"},
    {StopReason::StopSequence, "stop_sequence", "StopSequence"},
    {StopReason::ContentFilter, "content_filter", "ContentFilter"},
    {StopReason::UserStopped, "user_stopped", "UserStopped"},
}};

constexpr std::array<std::string_view, std::variant_size_v<ChatEvent>> kEventNames = {
    "text_delta",      "thinking_delta",
    "tool_start",      "tool_complete",
    "tool_error",      "tool_approval_required",
    "tool_denied",     "subagent_start",
    "subagent_stream", "subagent_complete",
    "subagent_error",  "subagent_session",
    "bash_output",     "complete",
    "token_usage",     "context_compacted",
    "iteration_start", "iteration_complete",
    "tool_results",    "error"};

}  // namespace

std::string_view stop_reason_text(StopReason reason) {
  return kStopReasons[static_cast<std::size_t>(reason)].text;
}

std::string_view stop_reason_name(StopReason reason) {
  return kStopReasons[static_cast<std::size_t>(reason)].name;
}

std::optional<StopReason> parse_stop_reason(std::string_view text) {
  for (const auto& forms : kStopReasons) {
    if (forms.text == text) return forms.reason;
  }
  return std::nullopt;
}

std::string_view token_usage_source_text(TokenUsageSource source) {
  return source == TokenUsageSource::Estimated ? "estimated" : "provider";
}

nlohmann::ordered_json chat_tool_result_cli_json(const ChatToolResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["toolCallId"] = result.tool_call_id;
  out["toolName"] = result.tool_name;
  out["output"] = result.output;
  out["isError"] = result.is_error;
  out["imageCount"] = result.images ? result.images->size() : 0;
  return out;
}

std::string_view chat_event_stream_name(const ChatEvent& event) {
  return kEventNames[event.index()];
}

void RecordingChatEventHandler::on_event(ChatEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::string_view tool_approval_mode_text(ToolApprovalMode mode) {
  static constexpr std::string_view names[] = {
      "user_prompt",      "llm_approval_agent",    "bypassed_auto_approve", "bypassed_policy_allow",
      "bypassed_session", "inferred_not_required", "inferred_denied",       "pending"};
  return names[static_cast<std::size_t>(mode)];
}

std::string_view tool_approval_approver_kind_text(ToolApprovalApproverKind kind) {
  static constexpr std::string_view names[] = {
      "user", "llm_approval_agent", "allowlist", "policy", "session", "system"};
  return names[static_cast<std::size_t>(kind)];
}

void RecordingChatEventHandler::on_tool_approval_attribution(ToolApprovalAttributionEvent event) {
  std::lock_guard lock(mutex_);
  attributions_.push_back(std::move(event));
}

std::vector<ChatEvent> RecordingChatEventHandler::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<ToolApprovalAttributionEvent> RecordingChatEventHandler::attributions() const {
  std::lock_guard lock(mutex_);
  return attributions_;
}

std::vector<std::string> RecordingChatEventHandler::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& event : events_) out.emplace_back(chat_event_stream_name(event));
  return out;
}

std::string RecordingChatEventHandler::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& event : events_) {
    if (const auto* delta = std::get_if<chat_event::TextDelta>(&event)) out += delta->text;
  }
  return out;
}

}  // namespace zentova::app
