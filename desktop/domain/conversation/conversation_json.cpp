#include "desktop/domain/conversation/conversation_json.hpp"

#include <array>
#include <utility>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace zentova::domain {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ---- Reading ---------------------------------------------------------------------------------

using core::JsonCursor;

StoredToolCall read_tool_call(const JsonCursor& cursor) {
  auto record = cursor.record("struct StoredToolCall", {"id", "name", "input"});
  StoredToolCall call;
  call.id = record.required("id").string();
  call.name = record.required("name").string();
  call.input = record.required("input").value();  // null is a present value here
  return call;
}

StoredToolResult read_tool_result(const JsonCursor& cursor) {
  auto record = cursor.record("struct StoredToolResult", {"toolCallId", "output", "isError"});
  StoredToolResult result;
  result.tool_call_id = record.required("toolCallId").string();
  result.output = record.required("output").string();
  // Missing means false; a present null is a wrong type.
  if (record.has("isError")) result.is_error = record.required("isError").boolean();
  return result;
}

StoredImage read_image(const JsonCursor& cursor) {
  auto record = cursor.record("struct StoredImage", {"data", "mediaType"});
  return StoredImage{record.required("data").string(), record.required("mediaType").string()};
}

constexpr std::array<std::pair<std::string_view, StoredReactionActor>, 2> kActors = {{
    {"user", StoredReactionActor::User},
    {"assistant", StoredReactionActor::Assistant},
}};

StoredReaction read_reaction(const JsonCursor& cursor) {
  auto record = cursor.record("struct StoredReaction", {"actor", "emoji", "addedAt"});
  StoredReaction reaction;
  reaction.actor = record.required("actor").enumeration(kActors, StoredReactionActor::User);
  reaction.emoji = record.required("emoji").string();
  reaction.added_at = record.required("addedAt").i64();
  return reaction;
}

json read_any(const JsonCursor& cursor) { return cursor.value(); }
std::string read_string(const JsonCursor& cursor) { return cursor.string(); }
bool read_bool(const JsonCursor& cursor) { return cursor.boolean(); }

StoredMessage read_message(const JsonCursor& cursor) {
  auto record = cursor.record(
      "struct StoredMessage",
      {"role", "content", "metadata", "createdAt", "mentionedContacts", "contentSegments",
       "toolCall", "toolResult", "thinking", "contentType", "images", "reactions", "pinned"});
  StoredMessage message;
  message.role = record.required("role").string();
  message.content = record.required("content").string();
  message.metadata = record.optional("metadata", read_any);
  message.created_at = record.optional("createdAt", read_string);
  message.mentioned_contacts = record.optional("mentionedContacts", read_any);
  message.content_segments = record.optional("contentSegments", read_any);
  message.tool_call = record.optional("toolCall", read_tool_call);
  message.tool_result = record.optional("toolResult", read_tool_result);
  message.thinking = record.optional("thinking", read_string);
  message.content_type = record.optional("contentType", read_string);
  message.images =
      record.optional("images", [](const JsonCursor& c) { return c.sequence_of(read_image); });
  message.reactions = record.optional(
      "reactions", [](const JsonCursor& c) { return c.sequence_of(read_reaction); });
  message.pinned = record.optional("pinned", read_bool);
  return message;
}

std::vector<StoredMessage> read_messages(const JsonCursor& cursor) {
  return cursor.sequence_of(read_message);
}

ConversationGist read_gist(const JsonCursor& cursor) {
  auto record = cursor.record("struct ConversationGist",
                              {"summary", "topics", "outcomes", "memoriesCreated", "generatedAt"});
  ConversationGist gist;
  gist.summary = record.required("summary").string();
  gist.topics = record.required("topics").sequence_of(read_string);
  gist.outcomes = record.required("outcomes").sequence_of(read_string);
  gist.memories_created = record.required("memoriesCreated").sequence_of(read_string);
  gist.generated_at = record.required("generatedAt").string();
  return gist;
}

template <class T>
void put_optional(ordered_json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

std::string_view actor_word(StoredReactionActor actor) {
  return actor == StoredReactionActor::Assistant ? "assistant" : "user";
}

}  // namespace

ordered_json to_json_value(const StoredMessage& message) {
  ordered_json out = ordered_json::object();
  out["role"] = message.role;
  out["content"] = message.content;
  put_optional(out, "metadata", message.metadata);
  put_optional(out, "createdAt", message.created_at);
  put_optional(out, "mentionedContacts", message.mentioned_contacts);
  put_optional(out, "contentSegments", message.content_segments);
  if (message.tool_call) {
    ordered_json call = ordered_json::object();
    call["id"] = message.tool_call->id;
    call["name"] = message.tool_call->name;
    call["input"] = message.tool_call->input;
    out["toolCall"] = std::move(call);
  }
  if (message.tool_result) {
    ordered_json result = ordered_json::object();
    result["toolCallId"] = message.tool_result->tool_call_id;
    result["output"] = message.tool_result->output;
    result["isError"] = message.tool_result->is_error;
    out["toolResult"] = std::move(result);
  }
  put_optional(out, "thinking", message.thinking);
  put_optional(out, "contentType", message.content_type);
  if (message.images) {
    ordered_json images = ordered_json::array();
    for (const auto& image : *message.images) {
      ordered_json entry = ordered_json::object();
      entry["data"] = image.data;
      entry["mediaType"] = image.media_type;
      images.push_back(std::move(entry));
    }
    out["images"] = std::move(images);
  }
  if (message.reactions) {
    ordered_json reactions = ordered_json::array();
    for (const auto& reaction : *message.reactions) {
      ordered_json entry = ordered_json::object();
      entry["actor"] = actor_word(reaction.actor);
      entry["emoji"] = reaction.emoji;
      entry["addedAt"] = reaction.added_at;
      reactions.push_back(std::move(entry));
    }
    out["reactions"] = std::move(reactions);
  }
  put_optional(out, "pinned", message.pinned);
  return out;
}

ordered_json to_json_value(const ConversationGist& gist) {
  ordered_json out = ordered_json::object();
  out["summary"] = gist.summary;
  out["topics"] = gist.topics;
  out["outcomes"] = gist.outcomes;
  out["memoriesCreated"] = gist.memories_created;
  out["generatedAt"] = gist.generated_at;
  return out;
}

ordered_json to_json_value(const Conversation& conversation) {
  ordered_json out = ordered_json::object();
  out["id"] = conversation.id;
  out["modelId"] = conversation.model_id;
  out["createdAt"] = conversation.created_at;
  out["updatedAt"] = conversation.updated_at;
  out["title"] = conversation.title;
  ordered_json messages = ordered_json::array();
  for (const auto& message : conversation.messages) messages.push_back(to_json_value(message));
  out["messages"] = std::move(messages);
  if (conversation.gist) out["gist"] = to_json_value(*conversation.gist);
  put_optional(out, "providerId", conversation.provider_id);
  put_optional(out, "contextUsage", conversation.context_usage);
  put_optional(out, "lastContextCompactedAt", conversation.last_context_compacted_at);
  put_optional(out, "lastContextCompaction", conversation.last_context_compaction);
  put_optional(out, "metadata", conversation.metadata);
  put_optional(out, "sessionSnapshot", conversation.session_snapshot);
  out["lifecycle"] = lifecycle_word(conversation.lifecycle);
  put_optional(out, "archivedAt", conversation.archived_at);
  return out;
}

Result<StoredMessage, std::string> message_from_json(const json& value) {
  return core::read_json_value(value, read_message);
}

Result<std::vector<StoredMessage>, std::string> messages_from_json(const json& value) {
  return core::read_json_value(value, read_messages);
}

Result<ConversationGist, std::string> gist_from_json(const json& value) {
  return core::read_json_value(value, read_gist);
}

namespace {

// Value mode: a key repeated inside an opaque document keeps its last value, as when the
// document was first accepted. The common case (a valid document) is parsed without source
// positions; only a failing one is read again to place the error at its line and column.
template <class F>
auto read_stored_text(std::string_view text, F&& read)
    -> Result<std::decay_t<std::invoke_result_t<F&, const core::JsonCursor&>>, std::string> {
  if (auto parsed = core::parse_json(text, core::JsonMode::Value)) {
    auto value = core::read_json_value(*parsed, read);
    if (value) return value;
  }
  return core::read_json_text(text, read, core::JsonMode::Value);
}

}  // namespace

Result<std::vector<StoredMessage>, std::string> messages_from_json_text(std::string_view text) {
  return read_stored_text(text, read_messages);
}

Result<ConversationGist, std::string> gist_from_json_text(std::string_view text) {
  return read_stored_text(text, read_gist);
}

std::string messages_to_json_text(const std::vector<StoredMessage>& messages) {
  ordered_json array = ordered_json::array();
  for (const auto& message : messages) array.push_back(to_json_value(message));
  return core::dump_json(array);
}

std::string gist_to_json_text(const ConversationGist& gist) {
  return core::dump_json(to_json_value(gist));
}

}  // namespace zentova::domain
