#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/infrastructure/providers/openai_wire/openai_wire.hpp"

// The records of a non-streamed chat-completions reply as OpenAI-compatible servers send it.
// Unlike the hosted OpenAI reply, only "choices" is required, and the message may carry
// "reasoning_content".
namespace zentova::infra::openai_compatible {

struct ReplyMessage {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<openai_wire::OpenAiToolCall>> tool_calls;
};

struct ReplyChoice {
  std::optional<std::int64_t> index;
  ReplyMessage message;
  std::optional<std::string> finish_reason;
};

struct ReplyUsage {
  std::optional<std::int32_t> prompt_tokens;
  std::optional<std::int32_t> completion_tokens;
  std::optional<std::int32_t> total_tokens;
  std::optional<std::int32_t> cached_tokens;
};

struct ChatCompletionReply {
  std::vector<ReplyChoice> choices;
  std::optional<ReplyUsage> usage;
};

// Unknown keys are ignored; a missing required key or a mistyped value fails the whole body
// with the reader's text.
Result<ChatCompletionReply, std::string> read_chat_completion_response(std::string_view body);

// Negative or absent counts are 0; input tokens exclude the cached ones; the total is the
// server's when given, else prompt plus completion.
app::ChatTokenUsage usage_from_reply(const ReplyUsage& usage);

}  // namespace zentova::infra::openai_compatible
