#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/agent-core/src/agent_records.hpp"

namespace zentova::agent {

// Where a run's tool calls come from; carried with the configuration, never read by the loop.
enum class ToolCallOrigin : std::uint8_t { Native };

// The settings of one agent; copied whole when a child agent is derived from it.
struct AgentConfig {
  std::vector<std::string> approved_tools;
  std::optional<std::string> working_dir;
  std::optional<std::string> conversation_id;
  std::optional<std::string> system_prompt;
  ToolCallOrigin tool_call_origin = ToolCallOrigin::Native;
  std::optional<std::uint32_t> max_iterations;         // absent: unlimited
  std::optional<std::uint32_t> context_window_tokens;  // absent: compaction never runs
  SubAgentContextPolicy default_subagent_context_policy = SubAgentContextLastN{12, true};
  std::size_t compaction_keep_recent = 24;
  std::size_t max_parallel_tools = 4;
  std::size_t max_parallel_subagents = 3;
  bool show_thinking = false;
  bool compaction_enabled = true;
  std::uint8_t compaction_threshold_percent = 85;
  std::uint8_t max_subagent_depth = 1;

  // Each replaces one field and returns the configuration, for chaining.
  AgentConfig with_working_dir(std::optional<std::string> dir) && {
    working_dir = std::move(dir);
    return std::move(*this);
  }
  AgentConfig with_approved_tools(std::vector<std::string> tools) && {
    approved_tools = std::move(tools);
    return std::move(*this);
  }
  AgentConfig with_conversation_id(std::optional<std::string> id) && {
    conversation_id = std::move(id);
    return std::move(*this);
  }

  bool operator==(const AgentConfig&) const = default;
};

}  // namespace zentova::agent
