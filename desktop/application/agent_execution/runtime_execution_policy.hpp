#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/application/chat_provider/chat_provider.hpp"
#include "modules/agent-core/src/agent_config.hpp"

// The fixed limits that shape an agent run: the agent loop configuration derived from a chat
// configuration, and the sanitising of earlier messages before they reach a runtime.
namespace zentova::app::agent_execution {

// The first `max_chars` characters, followed by "..." when any remained.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

class RuntimeExecutionPolicyService {
 public:
  std::uint64_t tool_result_budget_chars = 24000;
  std::uint64_t tool_result_max_chars = 4000;
  std::uint64_t tool_input_max_chars = 800;
  std::uint64_t tool_call_note_max_chars = 600;
  std::uint64_t image_note_max_chars = 220;
  std::uint64_t tool_result_min_slice_chars = 320;
  std::uint64_t compaction_keep_recent_messages = 24;
  std::uint32_t acp_history_token_budget = 32000;
  std::uint8_t compaction_threshold_percent = 85;
  bool auto_compaction_enabled = true;
  std::uint8_t tool_approval_mode = 2;

  agent::AgentConfig next_gen_agent_config(const ChatConfig& chat_config,
                                           std::optional<std::uint32_t> context_window) const;

  // Cuts oversized historical tool inputs, tool-call notes and tool results (the result budget
  // is spent from the newest message backwards), replaces historical images by a note and drops
  // messages left empty. Keeps the input order.
  std::vector<ChatMessage> sanitize_history_for_runtime(std::vector<ChatMessage> history) const;
};

// The process-wide instance; its limits never change.
const RuntimeExecutionPolicyService& runtime_execution_policy_service();

}  // namespace zentova::app::agent_execution
