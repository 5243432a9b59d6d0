#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/conversation/conversation.hpp"

namespace zentova::domain {

// JSON forms of the stored records. Writers produce the declared key order and leave absent
// optional fields out (never null). Readers treat a missing or null optional key as absent,
// ignore unknown keys and fail with the JSON reader's own message on a missing required key
// or a value of the wrong type.

nlohmann::ordered_json to_json_value(const StoredMessage& message);
nlohmann::ordered_json to_json_value(const ConversationGist& gist);
nlohmann::ordered_json to_json_value(const Conversation& conversation);

// Compact texts as the database keeps them.
std::string messages_to_json_text(const std::vector<StoredMessage>& messages);
std::string gist_to_json_text(const ConversationGist& gist);

Result<StoredMessage, std::string> message_from_json(const nlohmann::json& value);
Result<std::vector<StoredMessage>, std::string> messages_from_json(const nlohmann::json& value);
Result<ConversationGist, std::string> gist_from_json(const nlohmann::json& value);

Result<std::vector<StoredMessage>, std::string> messages_from_json_text(std::string_view text);
Result<ConversationGist, std::string> gist_from_json_text(std::string_view text);

}  // namespace zentova::domain
