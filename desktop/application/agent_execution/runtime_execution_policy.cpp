#include "desktop/application/agent_execution/runtime_execution_policy.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text/text.hpp"

namespace zentova::app::agent_execution {

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::string out = core::truncate_scalars(text, max_chars);
  if (out.size() < text.size()) out += "...";
  return out;
}

agent::AgentConfig RuntimeExecutionPolicyService::next_gen_agent_config(
    const ChatConfig& chat_config, std::optional<std::uint32_t> context_window) const {
  agent::AgentConfig config;
  config.working_dir = chat_config.working_dir;
  config.approved_tools = chat_config.approved_tools;
  config.show_thinking = chat_config.show_thinking;
  config.context_window_tokens = context_window;
  config.compaction_enabled = auto_compaction_enabled;
  config.compaction_threshold_percent = compaction_threshold_percent;
  config.compaction_keep_recent = static_cast<std::size_t>(compaction_keep_recent_messages);
  if (chat_config.max_iterations) config.max_iterations = chat_config.max_iterations;
  config.system_prompt = chat_config.system_prompt;
  return config;
}

namespace {

bool has_text(std::string_view text) { return !core::is_blank(text); }

}  // namespace

std::vector<ChatMessage> RuntimeExecutionPolicyService::sanitize_history_for_runtime(
    std::vector<ChatMessage> history) const {
  std::vector<ChatMessage> kept;
  kept.reserve(history.size());
  std::uint64_t budget = tool_result_budget_chars;

  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    ChatMessage& message = *it;

    if (message.tool_calls) {
      for (auto& call : *message.tool_calls) {
        std::string compact;
        try {
          compact = call.input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (...) {
          compact = "null";
        }
        const std::uint64_t n = core::scalar_count(compact);
        if (n > tool_input_max_chars) {
          call.input = nlohmann::json{{"_summary", "Historical tool input truncated for context."},
                                      {"original_chars", n},
                                      {"preview", truncate_chars(compact, tool_input_max_chars)}};
        }
      }
      if (has_text(message.content)) {
        std::string trimmed = core::trim(message.content);
        const std::uint64_t m = core::scalar_count(trimmed);
        if (m > tool_call_note_max_chars) {
          message.content = fmt::format(
              "{}\n[Historical tool-call note truncated for context. Original length: {} chars.]",
              truncate_chars(trimmed, tool_call_note_max_chars), m);
        } else {
          message.content = std::move(trimmed);
        }
      }
    }

    if (message.images && !message.images->empty()) {
      const std::size_t k = message.images->size();
      message.images.reset();
      const std::string note = truncate_chars(
          fmt::format(
              "[Historical image attachment omitted to keep context compact. Removed {} image(s).]",
              k),
          image_note_max_chars);
      message.content =
          has_text(message.content) ? core::trim(message.content) + "\n" + note : note;
    }

    const bool has_call_id = message.tool_call_id && has_text(*message.tool_call_id);
    if (message.role == ChatRole::Tool || has_call_id) {
      std::string trimmed = core::trim(message.content);
      if (trimmed.empty()) {
        message.content.clear();
      } else {
        const std::uint64_t t = core::scalar_count(trimmed);
        if (t <= tool_result_max_chars && budget >= t) {
          message.content = std::move(trimmed);
          budget -= t;
        } else {
          const std::uint64_t allowance = std::min(budget, tool_result_max_chars);
          if (allowance < tool_result_min_slice_chars) {
            message.content = fmt::format(
                "[Historical tool result omitted to keep context compact. Original length: {} "
                "chars.]",
                t);
          } else {
            std::string retained = truncate_chars(trimmed, static_cast<std::size_t>(allowance));
            const std::uint64_t cost = core::scalar_count(retained);
            budget = budget > cost ? budget - cost : 0;
            message.content = fmt::format(
                "{}\n[Historical tool result truncated for context. Original length: {} chars.]",
                retained, t);
          }
        }
      }
    }

    const bool retained = has_text(message.content) ||
                          (message.images && !message.images->empty()) || has_call_id ||
                          (message.tool_calls && !message.tool_calls->empty());
    if (retained) kept.push_back(std::move(message));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

const RuntimeExecutionPolicyService& runtime_execution_policy_service() {
  static const RuntimeExecutionPolicyService service;
  return service;
}

}  // namespace zentova::app::agent_execution
