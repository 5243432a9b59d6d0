#include "modules/agent-core/src/agent_tokens.hpp"

#include <limits>

#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::agent {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  return a > max - b ? max : a + b;
}

std::uint32_t estimate_text_tokens(std::string_view text) {
  const std::size_t quarter = core::scalar_count(text) / 4;
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t base = quarter > max ? max : static_cast<std::uint32_t>(quarter);
  return saturating_add(base, 8);
}

std::uint32_t estimate_message_tokens(const AgentMessage& message) {
  std::uint32_t total = estimate_text_tokens(message.content);
  if (message.images) {
    const std::size_t product = message.images->size() * 512;
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    total = saturating_add(total, product > max ? max : static_cast<std::uint32_t>(product));
  }
  if (message.tool_calls) {
    for (const auto& call : *message.tool_calls) {
      total = saturating_add(total, estimate_text_tokens(call.name));
      total = saturating_add(total, estimate_text_tokens(core::dump_json(call.input)));
    }
  }
  return total;
}

std::uint32_t estimate_total_tokens(const std::vector<AgentMessage>& messages) {
  std::uint32_t total = 0;
  for (const auto& message : messages)
    total = saturating_add(total, estimate_message_tokens(message));
  return total;
}

}  // namespace zentova::agent
