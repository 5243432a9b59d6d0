#include "desktop/infrastructure/providers/tool_pairing.hpp"

#include <algorithm>

namespace zentova::infra {

using domain::ChatMessage;
using domain::ChatRole;

void flush_block(std::vector<ChatMessage>& output, std::vector<std::string>& pending_ids,
                 std::vector<std::pair<std::string, ChatMessage>>& held) {
  for (const auto& id : pending_ids) {
    auto found = std::find_if(held.begin(), held.end(),
                              [&](const auto& entry) { return entry.first == id; });
    if (found != held.end()) {
      output.push_back(std::move(found->second));
      held.erase(found);
      continue;
    }
    ChatMessage missing;
    missing.role = ChatRole::Tool;
    missing.content = "Tool result missing for tool_call_id '" + id + "'";
    missing.tool_call_id = id;
    output.push_back(std::move(missing));
  }
  pending_ids.clear();
  held.clear();
}

std::vector<ChatMessage> pair_tool_calls_and_results(const std::vector<ChatMessage>& messages) {
  std::vector<ChatMessage> output;
  output.reserve(messages.size());
  std::vector<std::string> pending_ids;
  std::vector<std::pair<std::string, ChatMessage>> held;
  for (const auto& message : messages) {
    if (message.role != ChatRole::Tool) {
      flush_block(output, pending_ids, held);
      output.push_back(message);
      if (message.role == ChatRole::Assistant && message.tool_calls) {
        for (const auto& call : *message.tool_calls) pending_ids.push_back(call.id);
      }
      continue;
    }
    if (message.tool_call_id && std::find(pending_ids.begin(), pending_ids.end(),
                                          *message.tool_call_id) != pending_ids.end()) {
      held.emplace_back(*message.tool_call_id, message);
    }
  }
  flush_block(output, pending_ids, held);
  return output;
}

}  // namespace zentova::infra
