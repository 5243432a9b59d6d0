#pragma once

#include <string>
#include <utility>
#include <vector>

#include "desktop/domain/provider/entity/chat_message.hpp"

namespace zentova::infra {

// Repairs a conversation so that every assistant message with tool calls is followed directly
// by exactly one tool message per call, in call order, and no tool message stands elsewhere.
// Missing results get "Tool result missing for tool_call_id '<id>'"; stray and repeated results
// are dropped. The input is not changed.
std::vector<domain::ChatMessage> pair_tool_calls_and_results(
    const std::vector<domain::ChatMessage>& messages);

// The closing step of one block: appends the held results in call order (generated ones for the
// missing) and empties both lists.
void flush_block(std::vector<domain::ChatMessage>& output, std::vector<std::string>& pending_ids,
                 std::vector<std::pair<std::string, domain::ChatMessage>>& held);

}  // namespace zentova::infra
