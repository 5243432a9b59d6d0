#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_reply.hpp"

#include <algorithm>

#include "core/json/reader.hpp"

namespace zentova::infra::openai_compatible {

namespace {

using core::JsonCursor;

std::string read_string(const JsonCursor& cursor) { return cursor.string(); }
std::int32_t read_i32(const JsonCursor& cursor) { return cursor.i32(); }

openai_wire::OpenAiToolCall read_tool_call(const JsonCursor& cursor) {
  auto rec = cursor.record("struct ToolCallResponse", {"id", "type", "function"});
  openai_wire::OpenAiToolCall call;
  call.id = rec.required("id").string();
  call.type = rec.required("type").string();
  auto function = rec.required("function").record("struct FunctionCall", {"name", "arguments"});
  call.function.name = function.required("name").string();
  call.function.arguments = function.required("arguments").string();
  return call;
}

ReplyChoice read_choice(const JsonCursor& cursor) {
  auto rec = cursor.record("struct ChatChoice", {"index", "message", "finish_reason"});
  ReplyChoice choice;
  choice.index = rec.optional("index", [](const JsonCursor& c) { return c.i64(); });
  auto message = rec.required("message").record(
      "struct ChatMessage", {"role", "content", "reasoning_content", "tool_calls"});
  choice.message.role = message.required("role").string();
  choice.message.content = message.optional("content", read_string);
  choice.message.reasoning_content = message.optional("reasoning_content", read_string);
  choice.message.tool_calls = message.optional(
      "tool_calls", [](const JsonCursor& c) { return c.sequence_of(read_tool_call); });
  choice.finish_reason = rec.optional("finish_reason", read_string);
  return choice;
}

ReplyUsage read_usage(const JsonCursor& cursor) {
  auto rec = cursor.record("struct Usage",
                           {"prompt_tokens", "completion_tokens", "total_tokens", "cached_tokens"});
  ReplyUsage usage;
  usage.prompt_tokens = rec.optional("prompt_tokens", read_i32);
  usage.completion_tokens = rec.optional("completion_tokens", read_i32);
  usage.total_tokens = rec.optional("total_tokens", read_i32);
  usage.cached_tokens = rec.optional("cached_tokens", read_i32);
  return usage;
}

std::uint32_t count(const std::optional<std::int32_t>& value) {
  return value ? static_cast<std::uint32_t>(std::max<std::int32_t>(*value, 0)) : 0;
}

}  // namespace

Result<ChatCompletionReply, std::string> read_chat_completion_response(std::string_view body) {
  return core::read_json_text(body, [](const JsonCursor& cursor) {
    auto rec = cursor.record("struct ChatCompletionResponse", {"choices", "usage"});
    ChatCompletionReply reply;
    reply.choices = rec.required("choices").sequence_of(read_choice);
    reply.usage = rec.optional("usage", read_usage);
    return reply;
  });
}

app::ChatTokenUsage usage_from_reply(const ReplyUsage& usage) {
  app::ChatTokenUsage out;
  const std::uint32_t prompt = count(usage.prompt_tokens);
  const std::uint32_t completion = count(usage.completion_tokens);
  std::uint32_t cached = 0;
  if (usage.cached_tokens) {
    cached = count(usage.cached_tokens);
    out.cached_tokens = cached;
  }
  out.input_tokens = prompt > cached ? prompt - cached : 0;
  out.output_tokens = completion;
  out.total_tokens = usage.total_tokens ? count(usage.total_tokens)
                                        : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                              std::uint64_t{prompt} + completion, UINT32_MAX));
  return out;
}

}  // namespace zentova::infra::openai_compatible
