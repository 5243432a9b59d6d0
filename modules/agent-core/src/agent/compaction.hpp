#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "modules/agent-core/src/agent_config.hpp"
#include "modules/agent-core/src/agent_records.hpp"

namespace zentova::agent {

struct CompactionResult {
  std::uint32_t before_tokens = 0;
  std::uint32_t after_tokens = 0;

  bool operator==(const CompactionResult&) const = default;
};

// When the estimated tokens of `messages` reach the configured share of the context window,
// replaces the older messages (between the preserved head and the newest ones) by one assistant
// summary message. The list is changed only when a result is returned.
std::optional<CompactionResult> compact_messages_with_preserved_edges(
    const AgentConfig& config, std::vector<AgentMessage>& messages, std::size_t preserved_head,
    std::size_t preserved_tail);

// The messages a delegated sub-agent starts with: none, the system messages plus the newest
// ones, or a one-message summary of the parent's history.
std::vector<AgentMessage> build_subagent_context(const std::vector<AgentMessage>& parent_messages,
                                                 const SubAgentContextPolicy& policy);

}  // namespace zentova::agent
