#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "modules/agent-core/src/agent_records.hpp"

namespace zentova::agent {

// Rough, provider-independent token estimates; unsigned 32-bit, saturating.
// Text: scalar values / 4 + 8. Message: its content, 512 per image, and per tool call the
// estimates of its name and of its compact JSON input.
std::uint32_t estimate_text_tokens(std::string_view text);
std::uint32_t estimate_message_tokens(const AgentMessage& message);
std::uint32_t estimate_total_tokens(const std::vector<AgentMessage>& messages);

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);

}  // namespace zentova::agent
