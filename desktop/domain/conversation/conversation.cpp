#include "desktop/domain/conversation/conversation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace zentova::domain {

std::string_view lifecycle_word(ConversationLifecycle lifecycle) {
  return lifecycle == ConversationLifecycle::Archived ? "archived" : "active";
}

std::optional<ConversationLifecycle> parse_lifecycle_word(std::string_view word) {
  if (word == "active") return ConversationLifecycle::Active;
  if (word == "archived") return ConversationLifecycle::Archived;
  return std::nullopt;
}

Result<ConversationLifecycle> lifecycle_from_db_value(const std::optional<std::string>& value,
                                                      std::string_view conversation_id) {
  if (!value) return ConversationLifecycle::Active;
  if (auto lifecycle = parse_lifecycle_word(*value)) return *lifecycle;
  return fail(DomainError::file_system(
      fmt::format("Invalid lifecycle for conversation {}: {}", conversation_id, *value)));
}

std::vector<StoredMessage> reconcile_stored_message_pairing(std::vector<StoredMessage> messages) {
  // Calls are gathered from the whole list first, so a result stored before its call is kept.
  std::vector<std::string> call_ids;
  std::unordered_set<std::string> known_calls;
  for (const auto& message : messages) {
    if (message.tool_call && !message.tool_call->id.empty() &&
        known_calls.insert(message.tool_call->id).second) {
      call_ids.push_back(message.tool_call->id);
    }
  }

  std::vector<StoredMessage> output;
  output.reserve(messages.size());
  std::unordered_set<std::string> answered;
  for (auto& message : messages) {
    if (message.tool_result) {
      const auto& id = message.tool_result->tool_call_id;
      if (known_calls.count(id) != 0 && answered.insert(id).second) {
        output.push_back(std::move(message));
      }
      continue;
    }
    output.push_back(std::move(message));
  }

  for (const auto& id : call_ids) {
    if (answered.count(id) != 0) continue;
    auto text = fmt::format("Tool result missing for tool_call_id '{}'", id);
    StoredMessage added;
    added.role = "tool";
    added.content = text;
    added.tool_result = StoredToolResult{id, std::move(text), true};
    added.content_type = "tool_result";
    output.push_back(std::move(added));
  }
  return output;
}

}  // namespace zentova::domain
