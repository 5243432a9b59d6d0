#include "desktop/infrastructure/providers/anthropic/anthropic_wire.hpp"

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace zentova::infra::anthropic {

namespace {

using core::JsonCursor;
using core::JsonRecord;

// The variant word of a tagged record; `type` may stand anywhere in the object.
std::size_t read_tag(const JsonCursor& cursor, std::string_view expecting,
                     std::initializer_list<std::string_view> words) {
  const JsonRecord tag = cursor.record(expecting, {"type"});
  return tag.required("type").variant(words);
}

Usage read_usage(const JsonCursor& cursor) {
  const auto record = cursor.record(
      "struct Usage",
      {"input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"});
  Usage usage;
  usage.input_tokens = record.required("input_tokens").u32();
  usage.output_tokens = record.required("output_tokens").u32();
  usage.cache_read_input_tokens = record.optional("cache_read_input_tokens", &JsonCursor::u64);
  usage.cache_creation_input_tokens =
      record.optional("cache_creation_input_tokens", &JsonCursor::u64);
  return usage;
}

ContentBlock read_content_block(const JsonCursor& cursor) {
  const std::size_t tag =
      read_tag(cursor, "internally tagged enum ContentBlock", {"text", "tool_use"});
  if (tag == 0) {
    const auto record = cursor.record("struct variant ContentBlock::Text", {"type", "text"});
    return TextBlock{record.required("text").string()};
  }
  const auto record =
      cursor.record("struct variant ContentBlock::ToolUse", {"type", "id", "name", "input"});
  ToolUseBlock block;
  block.id = record.required("id").string();
  block.name = record.required("name").string();
  block.input = record.required("input").value();
  return block;
}

ErrorData read_error_data(const JsonCursor& cursor) {
  const auto record = cursor.record("struct ErrorData", {"type", "message"});
  return ErrorData{record.required("type").string(), record.required("message").string()};
}

StreamEvent read_event(const JsonCursor& cursor) {
  const std::size_t tag =
      read_tag(cursor, "internally tagged enum StreamEvent",
               {"message_start", "content_block_start", "content_block_delta", "content_block_stop",
                "message_delta", "message_stop", "ping", "error"});
  switch (tag) {
    case 0: {
      const auto record =
          cursor.record("struct variant StreamEvent::MessageStart", {"type", "message"});
      const JsonCursor message = record.required("message");
      const auto data = message.record("struct MessageStartData", {"id", "model", "role", "usage"});
      MessageStartData start;
      start.id = data.required("id").string();
      start.model = data.required("model").string();
      start.role = data.required("role").string();
      start.usage = data.optional("usage", read_usage);
      return stream_event::MessageStart{std::move(start)};
    }
    case 1: {
      const auto record = cursor.record("struct variant StreamEvent::ContentBlockStart",
                                        {"type", "index", "content_block"});
      stream_event::ContentBlockStartEvent event;
      event.index = record.required("index").usize();
      const JsonCursor block = record.required("content_block");
      const std::size_t kind =
          read_tag(block, "internally tagged enum ContentBlockStart", {"text", "tool_use"});
      if (kind == 0) {
        const auto text = block.record("struct variant ContentBlockStart::Text", {"type", "text"});
        event.content_block = TextStart{text.required("text").string()};
      } else {
        const auto tool =
            block.record("struct variant ContentBlockStart::ToolUse", {"type", "id", "name"});
        event.content_block =
            ToolUseStart{tool.required("id").string(), tool.required("name").string()};
      }
      return event;
    }
    case 2: {
      const auto record = cursor.record("struct variant StreamEvent::ContentBlockDelta",
                                        {"type", "index", "delta"});
      stream_event::ContentBlockDeltaEvent event;
      event.index = record.required("index").usize();
      const JsonCursor delta = record.required("delta");
      const std::size_t kind = read_tag(delta, "internally tagged enum ContentBlockDelta",
                                        {"text_delta", "input_json_delta"});
      if (kind == 0) {
        const auto text =
            delta.record("struct variant ContentBlockDelta::TextDelta", {"type", "text"});
        event.delta = TextDelta{text.required("text").string()};
      } else {
        const auto json = delta.record("struct variant ContentBlockDelta::InputJsonDelta",
                                       {"type", "partial_json"});
        event.delta = InputJsonDelta{json.required("partial_json").string()};
      }
      return event;
    }
    case 3: {
      const auto record =
          cursor.record("struct variant StreamEvent::ContentBlockStop", {"type", "index"});
      return stream_event::ContentBlockStop{record.required("index").usize()};
    }
    case 4: {
      const auto record =
          cursor.record("struct variant StreamEvent::MessageDelta", {"type", "delta", "usage"});
      stream_event::MessageDelta event;
      const auto delta = record.required("delta").record("struct MessageDeltaData",
                                                         {"stop_reason", "stop_sequence"});
      event.delta.stop_reason = delta.optional("stop_reason", &JsonCursor::string);
      event.delta.stop_sequence = delta.optional("stop_sequence", &JsonCursor::string);
      event.usage = record.optional("usage", read_usage);
      return event;
    }
    case 5:
      return stream_event::MessageStop{};
    case 6:
      return stream_event::Ping{};
    default: {
      const auto record = cursor.record("struct variant StreamEvent::Error", {"type", "error"});
      return stream_event::Error{read_error_data(record.required("error"))};
    }
  }
}

}  // namespace

std::string write_messages_request(const MessagesRequest& request) {
  core::OrderedJson body = core::OrderedJson::object();
  body["model"] = request.model;
  body["max_tokens"] = request.max_tokens;
  if (request.system) body["system"] = *request.system;
  core::OrderedJson messages = core::OrderedJson::array();
  for (const auto& message : request.messages) messages.push_back(core::to_ordered_json(message));
  body["messages"] = std::move(messages);
  if (request.tools) {
    core::OrderedJson tools = core::OrderedJson::array();
    for (const auto& tool : *request.tools) tools.push_back(core::to_ordered_json(tool));
    body["tools"] = std::move(tools);
  }
  if (request.stream) body["stream"] = *request.stream;
  return core::dump_json(body);
}

Result<MessagesResponse, std::string> read_messages_response(std::string_view text) {
  return core::read_json_text(text, [](const JsonCursor& cursor) {
    const auto record = cursor.record(
        "struct MessagesResponse",
        {"id", "type", "role", "content", "model", "stop_reason", "stop_sequence", "usage"});
    MessagesResponse response;
    response.id = record.required("id").string();
    response.type = record.required("type").string();
    response.role = record.required("role").string();
    response.content = record.required("content").sequence_of(read_content_block);
    response.model = record.required("model").string();
    response.stop_reason = record.optional("stop_reason", &JsonCursor::string);
    response.stop_sequence = record.optional("stop_sequence", &JsonCursor::string);
    response.usage = read_usage(record.required("usage"));
    return response;
  });
}

Result<StreamEvent, std::string> read_stream_event(std::string_view text) {
  return core::read_json_text(text, read_event);
}

Result<ApiError, std::string> read_api_error(std::string_view text) {
  return core::read_json_text(text, [](const JsonCursor& cursor) {
    const auto record = cursor.record("struct ApiError", {"type", "error"});
    ApiError error;
    error.type = record.required("type").string();
    const auto detail = record.required("error").record("struct ErrorDetail", {"type", "message"});
    error.error.type = detail.required("type").string();
    error.error.message = detail.required("message").string();
    return error;
  });
}

Result<ModelsListResponse, std::string> read_models_list_response(std::string_view text) {
  return core::read_json_text(text, [](const JsonCursor& cursor) {
    const auto record =
        cursor.record("struct ModelsListResponse", {"data", "has_more", "first_id", "last_id"});
    ModelsListResponse response;
    response.data = record.required("data").sequence_of([](const JsonCursor& item) {
      const auto model =
          item.record("struct ModelData", {"id", "type", "display_name", "created_at"});
      ModelData data;
      data.id = model.required("id").string();
      data.type = model.required("type").string();
      data.display_name = model.required("display_name").string();
      data.created_at = model.optional("created_at", &JsonCursor::string);
      return data;
    });
    response.has_more = record.required("has_more").boolean();
    response.first_id = record.optional("first_id", &JsonCursor::string);
    response.last_id = record.optional("last_id", &JsonCursor::string);
    return response;
  });
}

}  // namespace zentova::infra::anthropic
