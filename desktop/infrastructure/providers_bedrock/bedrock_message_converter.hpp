#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/domain/provider/entity/chat_message.hpp"

// Conversation to Converse messages and Converse reply blocks back to text, thinking and tool
// calls. Messages and blocks are the JSON wire shapes of the Converse API.
namespace zentova::infra::bedrock {

// A Bedrock document: an untyped JSON-like value whose numbers are kept as unsigned integer,
// negative integer or floating point (nlohmann's three number kinds).
using Document = nlohmann::json;

namespace converter {

// Every number becomes a double (non-finite ones 0); objects come out with sorted keys.
nlohmann::json document_to_json(const Document& document);
// Non-negative integers up to 2147483647 stay unsigned, larger ones become doubles; negative
// integers and doubles stay as they are.
Document json_to_document(const nlohmann::json& value);

}  // namespace converter

class BedrockMessageConverter {
 public:
  // One Converse message ({"role", "content": [blocks]}) per user or assistant message; runs of
  // tool results become one user message; system messages are left out. Never fails.
  static std::vector<nlohmann::json> to_bedrock_messages(
      std::span<const domain::ChatMessage> messages);

  // Moves the pending tool-result blocks, in order, into one new user message.
  static void flush_tool_results(std::vector<nlohmann::json>& messages,
                                 std::vector<nlohmann::json>& pending);

  // `blocks` is the content array of a reply message.
  static std::string extract_text(const nlohmann::json& blocks);
  static std::optional<std::string> extract_thinking(const nlohmann::json& blocks);
  static std::vector<domain::ToolCall> extract_tool_calls(const nlohmann::json& blocks);
};

}  // namespace zentova::infra::bedrock
