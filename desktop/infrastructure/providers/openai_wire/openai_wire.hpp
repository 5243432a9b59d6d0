#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/provider/entity/chat_message.hpp"

// The records of the OpenAI chat-completions API, the two conversions of a conversation into
// request messages, and the assembly of streamed tool calls.
namespace zentova::infra::openai_wire {

struct ImageUrl {
  std::string url;
  std::optional<std::string> detail;
  bool operator==(const ImageUrl&) const = default;
};

struct TextPart {
  std::string text;
  bool operator==(const TextPart&) const = default;
};
struct ImagePart {
  ImageUrl image_url;
  bool operator==(const ImagePart&) const = default;
};
using ContentPart = std::variant<TextPart, ImagePart>;

// Text content or part content.
using MessageContent = std::variant<std::string, std::vector<ContentPart>>;

struct OpenAiFunctionCall {
  std::string name;
  std::string arguments;
  bool operator==(const OpenAiFunctionCall&) const = default;
};

struct OpenAiToolCall {
  std::string id;
  std::string type = "function";
  OpenAiFunctionCall function;
  bool operator==(const OpenAiToolCall&) const = default;
};

struct OpenAiMessage {
  std::string role;
  std::optional<MessageContent> content;
  std::optional<std::vector<OpenAiToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> name;
  bool operator==(const OpenAiMessage&) const = default;
};

nlohmann::json to_json(const OpenAiMessage& message);
nlohmann::json to_json(const OpenAiToolCall& call);

// Replies.
struct OpenAiUsage {
  std::int32_t prompt_tokens = 0;
  std::int32_t completion_tokens = 0;
  std::int32_t total_tokens = 0;
  std::optional<std::int32_t> cached_tokens;
};
struct OpenAiResponseMessage {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::vector<OpenAiToolCall>> tool_calls;
};
struct OpenAiChoice {
  std::int32_t index = 0;
  OpenAiResponseMessage message;
  std::optional<std::string> finish_reason;
};
struct OpenAiResponse {
  std::string id;
  std::string object;
  std::int64_t created = 0;
  std::string model;
  std::vector<OpenAiChoice> choices;
  std::optional<OpenAiUsage> usage;
};
struct OpenAiErrorDetail {
  std::string message;
  std::string type;
  std::optional<std::string> param;
  std::optional<std::string> code;
};
struct OpenAiErrorResponse {
  OpenAiErrorDetail error;
};

struct StreamFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};
struct StreamToolCall {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<StreamFunction> function;
};
struct StreamDelta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<StreamToolCall>> tool_calls;
};
struct StreamChoice {
  std::int32_t index = 0;
  StreamDelta delta;
  std::optional<std::string> finish_reason;
};
struct StreamChunk {
  std::string id;
  std::string object;
  std::int64_t created = 0;
  std::string model;
  std::vector<StreamChoice> choices;
};

Result<OpenAiResponse, std::string> read_openai_response(std::string_view text);
Result<OpenAiErrorResponse, std::string> read_openai_error_response(std::string_view text);
Result<StreamChunk, std::string> read_stream_chunk(std::string_view text);

// One tool call being assembled from stream fragments.
struct StreamingToolCall {
  std::string id;
  std::string name;
  std::string arguments;

  void apply_delta(const StreamToolCall& fragment);
  // The arguments read as JSON; an empty object when they are not JSON.
  domain::ToolCall to_tool_call() const;
};

// The calls with both an id and a name, in order.
std::vector<domain::ToolCall> finished_tool_calls(const std::vector<StreamingToolCall>& calls);

// A non-streamed reply's call; arguments that are not JSON give an empty object.
domain::ToolCall to_tool_call(const OpenAiToolCall& call);

// {"id", "type": "function", "function": {"name", "arguments": compact input}}.
OpenAiToolCall tool_call_to_wire(const domain::ToolCall& call);
// "data:<media type>;base64,<data>".
std::string image_data_url(const domain::ImageData& image);

// Typed conversion: pairs tool calls and results, then converts each message.
std::vector<OpenAiMessage> to_openai_messages(const std::vector<domain::ChatMessage>& messages);
OpenAiMessage convert_message_to_typed(const domain::ChatMessage& message);

// JSON-value conversion with its own rules (text before images, no "detail", empty assistant
// text as null, tool messages without an id dropped), led by the system prompt when given.
std::vector<nlohmann::json> to_value_messages(const std::vector<domain::ChatMessage>& messages,
                                              const std::optional<std::string>& system_prompt);

}  // namespace zentova::infra::openai_wire
