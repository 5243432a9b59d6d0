#include "desktop/domain/provider/entity/chat_message.hpp"

#include <array>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace zentova::domain {
namespace {

using core::JsonCursor;
using Ordered = nlohmann::ordered_json;

constexpr std::array<std::pair<std::string_view, ChatRole>, 4> kRoles = {{
    {"system", ChatRole::System},
    {"user", ChatRole::User},
    {"assistant", ChatRole::Assistant},
    {"tool", ChatRole::Tool},
}};

ToolCall read_tool_call(const JsonCursor& cursor) {
  auto record = cursor.record("struct ToolCall", {"id", "name", "input"});
  ToolCall call;
  call.id = record.required("id").string();
  call.name = record.required("name").string();
  call.input = record.required("input").value();
  return call;
}

ImageData read_image(const JsonCursor& cursor) {
  auto record = cursor.record("struct ImageData", {"data", "mediaType"});
  ImageData image;
  image.data = record.required("data").string();
  image.media_type = record.required("mediaType").string();
  return image;
}

ChatMessage read_message(const JsonCursor& cursor) {
  auto record =
      cursor.record("struct ChatMessage", {"role", "content", "images", "toolCallId", "toolCalls"},
                    core::RecordShape{.allow_array = true});
  ChatMessage message;
  message.role = record.required("role").enumeration(kRoles, ChatRole::User);
  message.content = record.required("content").string();
  message.images = record.optional(
      "images", [](const JsonCursor& list) { return list.sequence_of(read_image); });
  message.tool_call_id = record.optional("toolCallId", &JsonCursor::string);
  message.tool_calls = record.optional(
      "toolCalls", [](const JsonCursor& list) { return list.sequence_of(read_tool_call); });
  return message;
}

std::vector<ChatMessage> read_messages(const JsonCursor& cursor) {
  return cursor.sequence_of(read_message);
}

template <class T>
Ordered list_json(const std::vector<T>& items) {
  Ordered out = Ordered::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

std::string_view chat_role_text(ChatRole role) {
  for (const auto& [text, value] : kRoles) {
    if (value == role) return text;
  }
  return "user";
}

tl::expected<ChatRole, std::string> parse_chat_role(std::string_view text) {
  return core::read_json_value(nlohmann::json(std::string(text)), [](const JsonCursor& cursor) {
    return cursor.enumeration(kRoles, ChatRole::User);
  });
}

Ordered to_json(const ToolCall& call) {
  Ordered out = Ordered::object();
  out["id"] = call.id;
  out["name"] = call.name;
  out["input"] = core::to_ordered_json(call.input);
  return out;
}

Ordered to_json(const ImageData& image) {
  Ordered out = Ordered::object();
  out["data"] = image.data;
  out["mediaType"] = image.media_type;
  return out;
}

Ordered to_json(const ChatMessage& message) {
  Ordered out = Ordered::object();
  out["role"] = chat_role_text(message.role);
  out["content"] = message.content;
  if (message.images) out["images"] = list_json(*message.images);
  if (message.tool_call_id) out["toolCallId"] = *message.tool_call_id;
  if (message.tool_calls) out["toolCalls"] = list_json(*message.tool_calls);
  return out;
}

Ordered to_json(const std::vector<ChatMessage>& messages) { return list_json(messages); }

std::string chat_message_to_json_text(const ChatMessage& message, int indent) {
  return core::dump_json(to_json(message), indent);
}

std::string chat_messages_to_json_text(const std::vector<ChatMessage>& messages, int indent) {
  return core::dump_json(to_json(messages), indent);
}

tl::expected<ToolCall, std::string> tool_call_from_json(const nlohmann::json& value) {
  return core::read_json_value(value, read_tool_call);
}

tl::expected<ImageData, std::string> image_data_from_json(const nlohmann::json& value) {
  return core::read_json_value(value, read_image);
}

tl::expected<ChatMessage, std::string> chat_message_from_json(const nlohmann::json& value) {
  return core::read_json_value(value, read_message);
}

tl::expected<std::vector<ChatMessage>, std::string> chat_messages_from_json(
    const nlohmann::json& value) {
  return core::read_json_value(value, read_messages);
}

tl::expected<ChatMessage, std::string> chat_message_from_json_text(std::string_view text) {
  return core::read_json_text(text, read_message);
}

tl::expected<std::vector<ChatMessage>, std::string> chat_messages_from_json_text(
    std::string_view text) {
  return core::read_json_text(text, read_messages);
}

tl::expected<std::vector<ChatMessage>, std::string> read_chat_message_list_argument(
    const nlohmann::json& arguments, std::string_view name) {
  return core::read_json_value(arguments, [&](const JsonCursor& cursor) {
    const std::vector<std::string_view> fields = {name};
    auto record = cursor.record("struct Arguments", fields);
    return read_messages(record.required(name));
  });
}

}  // namespace zentova::domain
