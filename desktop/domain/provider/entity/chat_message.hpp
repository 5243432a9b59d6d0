#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace zentova::domain {

enum class ChatRole { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view chat_role_text(ChatRole role);
// Exact, case-sensitive; the error is the reader's unknown-variant text.
tl::expected<ChatRole, std::string> parse_chat_role(std::string_view text);

// A tool call the model asked for.
struct ToolCall {
  std::string id;
  std::string name;
  nlohmann::json input;  // any JSON value

  bool operator==(const ToolCall&) const = default;
};

// An image attached to a message: standard Base64 bytes and a MIME type.
struct ImageData {
  std::string data;
  std::string media_type;

  bool operator==(const ImageData&) const = default;
};

// The provider-side message of a conversation.
struct ChatMessage {
  ChatRole role = ChatRole::User;
  std::string content;
  std::optional<std::vector<ImageData>> images;
  std::optional<std::string> tool_call_id;
  std::optional<std::vector<ToolCall>> tool_calls;

  bool operator==(const ChatMessage&) const = default;
};

// Writers keep the declared key order ("role", "content", "images", "toolCallId", "toolCalls");
// absent optionals are left out, a present empty list is written as [].
nlohmann::ordered_json to_json(const ToolCall& call);
nlohmann::ordered_json to_json(const ImageData& image);
nlohmann::ordered_json to_json(const ChatMessage& message);
nlohmann::ordered_json to_json(const std::vector<ChatMessage>& messages);
std::string chat_message_to_json_text(const ChatMessage& message, int indent = -1);
std::string chat_messages_to_json_text(const std::vector<ChatMessage>& messages, int indent = -1);

// Readers. Unknown keys are ignored; null reads as absent for the optional fields; a message may
// also be given as an array of its fields in declared order. The error texts are the JSON
// reader's ("missing field `role`", "duplicate field `x`", "unknown variant ...",
// "invalid type: ..."). The text forms refuse a key repeated in one object.
tl::expected<ToolCall, std::string> tool_call_from_json(const nlohmann::json& value);
tl::expected<ImageData, std::string> image_data_from_json(const nlohmann::json& value);
tl::expected<ChatMessage, std::string> chat_message_from_json(const nlohmann::json& value);
tl::expected<std::vector<ChatMessage>, std::string> chat_messages_from_json(
    const nlohmann::json& value);
tl::expected<ChatMessage, std::string> chat_message_from_json_text(std::string_view text);
tl::expected<std::vector<ChatMessage>, std::string> chat_messages_from_json_text(
    std::string_view text);

// Reads the named argument of an IPC invocation's JSON arguments as a list of messages. The
// error is the reader's text (a missing argument reads as "missing field `<name>`"); the command
// layer wraps it into its standard invalid-argument error.
tl::expected<std::vector<ChatMessage>, std::string> read_chat_message_list_argument(
    const nlohmann::json& arguments, std::string_view name);

}  // namespace zentova::domain
