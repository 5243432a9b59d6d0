#include "desktop/infrastructure/providers/openai_wire/openai_wire.hpp"

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "desktop/infrastructure/providers/tool_pairing.hpp"

namespace zentova::infra::openai_wire {

namespace {

using core::JsonCursor;
using domain::ChatMessage;
using domain::ChatRole;
using Json = nlohmann::json;

Json content_to_json(const MessageContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return *text;
  Json parts = Json::array();
  for (const auto& part : std::get<std::vector<ContentPart>>(content)) {
    if (const auto* text = std::get_if<TextPart>(&part)) {
      parts.push_back({{"type", "text"}, {"text", text->text}});
    } else {
      const auto& image = std::get<ImagePart>(part).image_url;
      Json url = {{"url", image.url}};
      if (image.detail) url["detail"] = *image.detail;
      parts.push_back({{"type", "image_url"}, {"image_url", std::move(url)}});
    }
  }
  return parts;
}

ContentPart image_part(const domain::ImageData& image) {
  return ImagePart{ImageUrl{image_data_url(image), std::string("auto")}};
}

bool has_images(const ChatMessage& message) { return message.images && !message.images->empty(); }

Json parse_arguments(std::string_view text) {
  auto parsed = core::parse_json(text, core::JsonMode::Value);
  return parsed ? std::move(*parsed) : Json::object();
}

OpenAiToolCall read_tool_call(const JsonCursor& cursor) {
  const auto record = cursor.record("struct OpenAiToolCall", {"id", "type", "function"});
  OpenAiToolCall call;
  call.id = record.required("id").string();
  call.type = record.required("type").string();
  const auto function =
      record.required("function").record("struct OpenAiFunctionCall", {"name", "arguments"});
  call.function.name = function.required("name").string();
  call.function.arguments = function.required("arguments").string();
  return call;
}

OpenAiUsage read_usage(const JsonCursor& cursor) {
  const auto record = cursor.record("struct OpenAiUsage", {"prompt_tokens", "completion_tokens",
                                                           "total_tokens", "cached_tokens"});
  OpenAiUsage usage;
  usage.prompt_tokens = record.required("prompt_tokens").i32();
  usage.completion_tokens = record.required("completion_tokens").i32();
  usage.total_tokens = record.required("total_tokens").i32();
  usage.cached_tokens = record.optional("cached_tokens", &JsonCursor::i32);
  return usage;
}

StreamToolCall read_stream_tool_call(const JsonCursor& cursor) {
  const auto record = cursor.record("struct StreamToolCall", {"index", "id", "type", "function"});
  StreamToolCall call;
  call.index = record.required("index").u64();
  call.id = record.optional("id", &JsonCursor::string);
  call.type = record.optional("type", &JsonCursor::string);
  call.function = record.optional("function", [](const JsonCursor& item) {
    const auto function = item.record("struct StreamFunction", {"name", "arguments"});
    return StreamFunction{function.optional("name", &JsonCursor::string),
                          function.optional("arguments", &JsonCursor::string)};
  });
  return call;
}

}  // namespace

Json to_json(const OpenAiToolCall& call) {
  return Json{{"id", call.id},
              {"type", call.type},
              {"function", {{"name", call.function.name}, {"arguments", call.function.arguments}}}};
}

Json to_json(const OpenAiMessage& message) {
  Json out = {{"role", message.role}};
  if (message.content) out["content"] = content_to_json(*message.content);
  if (message.tool_calls) {
    Json calls = Json::array();
    for (const auto& call : *message.tool_calls) calls.push_back(to_json(call));
    out["tool_calls"] = std::move(calls);
  }
  if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
  if (message.name) out["name"] = *message.name;
  return out;
}

Result<OpenAiResponse, std::string> read_openai_response(std::string_view text) {
  return core::read_json_text(text, [](const JsonCursor& cursor) {
    const auto record = cursor.record("struct OpenAiResponse",
                                      {"id", "object", "created", "model", "choices", "usage"});
    OpenAiResponse response;
    response.id = record.required("id").string();
    response.object = record.required("object").string();
    response.created = record.required("created").i64();
    response.model = record.required("model").string();
    response.choices = record.required("choices").sequence_of([](const JsonCursor& item) {
      const auto choice = item.record("struct OpenAiChoice", {"index", "message", "finish_reason"});
      OpenAiChoice out;
      out.index = choice.required("index").i32();
      const auto message = choice.required("message").record("struct OpenAiResponseMessage",
                                                             {"role", "content", "tool_calls"});
      out.message.role = message.required("role").string();
      out.message.content = message.optional("content", &JsonCursor::string);
      out.message.tool_calls = message.optional(
          "tool_calls", [](const JsonCursor& calls) { return calls.sequence_of(read_tool_call); });
      out.finish_reason = choice.optional("finish_reason", &JsonCursor::string);
      return out;
    });
    response.usage = record.optional("usage", read_usage);
    return response;
  });
}

Result<OpenAiErrorResponse, std::string> read_openai_error_response(std::string_view text) {
  return core::read_json_text(text, [](const JsonCursor& cursor) {
    const auto record = cursor.record("struct OpenAiErrorResponse", {"error"});
    const auto detail = record.required("error").record("struct OpenAiErrorDetail",
                                                        {"message", "type", "param", "code"});
    OpenAiErrorResponse response;
    response.error.message = detail.required("message").string();
    response.error.type = detail.required("type").string();
    response.error.param = detail.optional("param", &JsonCursor::string);
    response.error.code = detail.optional("code", &JsonCursor::string);
    return response;
  });
}

Result<StreamChunk, std::string> read_stream_chunk(std::string_view text) {
  return core::read_json_text(text, [](const JsonCursor& cursor) {
    const auto record =
        cursor.record("struct StreamChunk", {"id", "object", "created", "model", "choices"});
    StreamChunk chunk;
    chunk.id = record.required("id").string();
    chunk.object = record.required("object").string();
    chunk.created = record.required("created").i64();
    chunk.model = record.required("model").string();
    chunk.choices = record.required("choices").sequence_of([](const JsonCursor& item) {
      const auto choice = item.record("struct StreamChoice", {"index", "delta", "finish_reason"});
      StreamChoice out;
      out.index = choice.required("index").i32();
      const auto delta = choice.required("delta").record(
          "struct StreamDelta", {"role", "content", "reasoning_content", "tool_calls"});
      out.delta.role = delta.optional("role", &JsonCursor::string);
      out.delta.content = delta.optional("content", &JsonCursor::string);
      out.delta.reasoning_content = delta.optional("reasoning_content", &JsonCursor::string);
      out.delta.tool_calls = delta.optional("tool_calls", [](const JsonCursor& calls) {
        return calls.sequence_of(read_stream_tool_call);
      });
      out.finish_reason = choice.optional("finish_reason", &JsonCursor::string);
      return out;
    });
    return chunk;
  });
}

void StreamingToolCall::apply_delta(const StreamToolCall& fragment) {
  if (fragment.id) id = *fragment.id;
  if (!fragment.function) return;
  if (fragment.function->name) name = *fragment.function->name;
  if (fragment.function->arguments) arguments += *fragment.function->arguments;
}

domain::ToolCall StreamingToolCall::to_tool_call() const {
  return domain::ToolCall{id, name, parse_arguments(arguments)};
}

std::vector<domain::ToolCall> finished_tool_calls(const std::vector<StreamingToolCall>& calls) {
  std::vector<domain::ToolCall> out;
  for (const auto& call : calls) {
    if (!call.id.empty() && !call.name.empty()) out.push_back(call.to_tool_call());
  }
  return out;
}

domain::ToolCall to_tool_call(const OpenAiToolCall& call) {
  return domain::ToolCall{call.id, call.function.name, parse_arguments(call.function.arguments)};
}

OpenAiToolCall tool_call_to_wire(const domain::ToolCall& call) {
  return OpenAiToolCall{call.id, "function", {call.name, core::dump_json(call.input)}};
}

std::string image_data_url(const domain::ImageData& image) {
  return "data:" + image.media_type + ";base64," + image.data;
}

OpenAiMessage convert_message_to_typed(const ChatMessage& message) {
  OpenAiMessage out;
  out.role = std::string(domain::chat_role_text(message.role));
  switch (message.role) {
    case ChatRole::System:
    case ChatRole::User:
      if (has_images(message)) {
        std::vector<ContentPart> parts;
        for (const auto& image : *message.images) parts.push_back(image_part(image));
        if (!message.content.empty()) parts.push_back(TextPart{message.content});
        out.content = std::move(parts);
      } else {
        out.content = message.content;
      }
      break;
    case ChatRole::Assistant:
      if (message.tool_calls) {
        if (!message.content.empty()) out.content = message.content;
        std::vector<OpenAiToolCall> calls;
        for (const auto& call : *message.tool_calls) calls.push_back(tool_call_to_wire(call));
        out.tool_calls = std::move(calls);
      } else {
        out.content = message.content;
      }
      break;
    case ChatRole::Tool:
      if (has_images(message)) {
        std::vector<ContentPart> parts;
        parts.push_back(TextPart{message.content});
        for (const auto& image : *message.images) parts.push_back(image_part(image));
        out.content = std::move(parts);
      } else {
        out.content = message.content;
      }
      out.tool_call_id = message.tool_call_id;
      break;
  }
  return out;
}

std::vector<OpenAiMessage> to_openai_messages(const std::vector<ChatMessage>& messages) {
  std::vector<OpenAiMessage> out;
  for (const auto& message : pair_tool_calls_and_results(messages)) {
    out.push_back(convert_message_to_typed(message));
  }
  return out;
}

std::vector<Json> to_value_messages(const std::vector<ChatMessage>& messages,
                                    const std::optional<std::string>& system_prompt) {
  std::vector<Json> out;
  if (system_prompt) out.push_back({{"role", "system"}, {"content", *system_prompt}});
  for (const auto& message : pair_tool_calls_and_results(messages)) {
    switch (message.role) {
      case ChatRole::System:
        out.push_back({{"role", "system"}, {"content", message.content}});
        break;
      case ChatRole::User:
        if (has_images(message)) {
          Json parts = Json::array();
          parts.push_back({{"type", "text"}, {"text", message.content}});
          for (const auto& image : *message.images) {
            parts.push_back(
                {{"type", "image_url"}, {"image_url", {{"url", image_data_url(image)}}}});
          }
          out.push_back({{"role", "user"}, {"content", std::move(parts)}});
        } else {
          out.push_back({{"role", "user"}, {"content", message.content}});
        }
        break;
      case ChatRole::Assistant:
        if (message.tool_calls) {
          Json calls = Json::array();
          for (const auto& call : *message.tool_calls)
            calls.push_back(to_json(tool_call_to_wire(call)));
          out.push_back(
              {{"role", "assistant"},
               {"content", message.content.empty() ? Json(nullptr) : Json(message.content)},
               {"tool_calls", std::move(calls)}});
        } else {
          out.push_back({{"role", "assistant"}, {"content", message.content}});
        }
        break;
      case ChatRole::Tool:
        if (message.tool_call_id) {
          out.push_back({{"role", "tool"},
                         {"tool_call_id", *message.tool_call_id},
                         {"content", message.content}});
        }
        break;
    }
  }
  return out;
}

}  // namespace zentova::infra::openai_wire
