#include "desktop/domain/conversation/conversation_json.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "core/json/json.hpp"

namespace zentova::domain {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ---- Reading ---------------------------------------------------------------------------------
// The messages follow the JSON reader's wording: "missing field `content`",
// "invalid type: integer `5`, expected a string", "unknown variant `x`, expected ...".

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", core::dump_json(value));
    case json::value_t::string:
      return fmt::format("string {}", core::dump_json(value));
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

template <class T>
using Read = Result<T, std::string>;

Read<std::string> read_string(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Read<std::int64_t> read_i64(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v);
    }
    return fail(fmt::format("invalid value: integer `{}`, expected i64", v));
  }
  return fail(invalid_type(value, "i64"));
}

Read<json> read_any(const json& value) { return value; }

template <class T, class F>
Read<std::vector<T>> read_list(const json& value, F&& read_item) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto read = read_item(item);
    if (!read) return fail(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

Read<std::vector<std::string>> read_string_list(const json& value) {
  return read_list<std::string>(value, read_string);
}

// Field access on one JSON object; the first failure sticks and later reads are skipped.
class FieldReader {
 public:
  FieldReader(const json& object, std::string_view record) : object_(object) {
    if (!object.is_object()) error_ = invalid_type(object, fmt::format("struct {}", record));
  }

  template <class T, class F>
  void required(const char* key, T& out, F&& read) {
    if (error_) return;
    auto found = object_.find(key);
    if (found == object_.end()) {
      error_ = fmt::format("missing field `{}`", key);
      return;
    }
    assign(*found, out, read);
  }

  // A missing key, or a null, leaves the field absent.
  template <class T, class F>
  void optional(const char* key, std::optional<T>& out, F&& read) {
    if (error_) return;
    auto found = object_.find(key);
    if (found == object_.end() || found->is_null()) return;
    T value{};
    assign(*found, value, read);
    if (!error_) out = std::move(value);
  }

  template <class T>
  Read<T> finish(T value) {
    if (error_) return fail(std::move(*error_));
    return value;
  }

 private:
  template <class T, class F>
  void assign(const json& value, T& out, F& read) {
    auto result = read(value);
    if (result) {
      out = std::move(*result);
    } else {
      error_ = std::move(result.error());
    }
  }

  const json& object_;
  std::optional<std::string> error_;
};

Read<StoredToolCall> read_tool_call(const json& value) {
  StoredToolCall call;
  FieldReader reader(value, "StoredToolCall");
  reader.required("id", call.id, read_string);
  reader.required("name", call.name, read_string);
  reader.required("input", call.input, read_any);  // null is a present value here
  return reader.finish(std::move(call));
}

Read<StoredToolResult> read_tool_result(const json& value) {
  StoredToolResult result;
  FieldReader reader(value, "StoredToolResult");
  reader.required("toolCallId", result.tool_call_id, read_string);
  reader.required("output", result.output, read_string);
  // Missing means false; a present null is a wrong type.
  if (value.is_object() && value.contains("isError")) {
    reader.required("isError", result.is_error, read_bool);
  }
  return reader.finish(std::move(result));
}

Read<StoredImage> read_image(const json& value) {
  StoredImage image;
  FieldReader reader(value, "StoredImage");
  reader.required("data", image.data, read_string);
  reader.required("mediaType", image.media_type, read_string);
  return reader.finish(std::move(image));
}

Read<StoredReactionActor> read_actor(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "string or map"));
  const auto& word = value.get_ref<const std::string&>();
  if (word == "user") return StoredReactionActor::User;
  if (word == "assistant") return StoredReactionActor::Assistant;
  return fail(fmt::format("unknown variant `{}`, expected `user` or `assistant`", word));
}

Read<StoredReaction> read_reaction(const json& value) {
  StoredReaction reaction;
  FieldReader reader(value, "StoredReaction");
  reader.required("actor", reaction.actor, read_actor);
  reader.required("emoji", reaction.emoji, read_string);
  reader.required("addedAt", reaction.added_at, read_i64);
  return reader.finish(std::move(reaction));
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
  StoredMessage message;
  FieldReader reader(value, "StoredMessage");
  reader.required("role", message.role, read_string);
  reader.required("content", message.content, read_string);
  reader.optional("metadata", message.metadata, read_any);
  reader.optional("createdAt", message.created_at, read_string);
  reader.optional("mentionedContacts", message.mentioned_contacts, read_any);
  reader.optional("contentSegments", message.content_segments, read_any);
  reader.optional("toolCall", message.tool_call, read_tool_call);
  reader.optional("toolResult", message.tool_result, read_tool_result);
  reader.optional("thinking", message.thinking, read_string);
  reader.optional("contentType", message.content_type, read_string);
  reader.optional("images", message.images,
                  [](const json& v) { return read_list<StoredImage>(v, read_image); });
  reader.optional("reactions", message.reactions,
                  [](const json& v) { return read_list<StoredReaction>(v, read_reaction); });
  reader.optional("pinned", message.pinned, read_bool);
  return reader.finish(std::move(message));
}

Result<std::vector<StoredMessage>, std::string> messages_from_json(const json& value) {
  return read_list<StoredMessage>(value, message_from_json);
}

Result<ConversationGist, std::string> gist_from_json(const json& value) {
  ConversationGist gist;
  FieldReader reader(value, "ConversationGist");
  reader.required("summary", gist.summary, read_string);
  reader.required("topics", gist.topics, read_string_list);
  reader.required("outcomes", gist.outcomes, read_string_list);
  reader.required("memoriesCreated", gist.memories_created, read_string_list);
  reader.required("generatedAt", gist.generated_at, read_string);
  return reader.finish(std::move(gist));
}

namespace {
template <class T>
Result<T, std::string> parse_then(std::string_view text,
                                  Result<T, std::string> (*read)(const json&)) {
  // Value mode: a repeated key inside an opaque document keeps its last value, as when the
  // document was first accepted.
  auto parsed = core::parse_json(text, core::JsonMode::Value);
  if (!parsed) return fail(std::move(parsed.error()));
  return read(*parsed);
}
}  // namespace

Result<std::vector<StoredMessage>, std::string> messages_from_json_text(std::string_view text) {
  return parse_then<std::vector<StoredMessage>>(text, messages_from_json);
}

Result<ConversationGist, std::string> gist_from_json_text(std::string_view text) {
  return parse_then<ConversationGist>(text, gist_from_json);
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
