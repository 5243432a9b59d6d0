#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/infrastructure/providers/anthropic/anthropic_wire.hpp"

// The transport half of the Anthropic provider: message conversion, image preparation,
// requests and the stream reader.
namespace zentova::infra::anthropic {

inline constexpr const char* kDefaultAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr const char* kAnthropicBaseUrlEnv = "ANTHROPIC_BASE_URL";
inline constexpr std::size_t kMaxImageBase64Chars = 5'242'880;
inline constexpr std::size_t kMaxImageBytes = 4'800'000;

// State of one streamed reply.
struct StreamAccumulator {
  std::string message_id;
  std::string model;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
  std::string text;
  std::vector<domain::ToolCall> tool_calls;
  std::string current_tool_id;
  std::string current_tool_name;
  std::string input_buffer;
  std::optional<std::string> stop_reason;

  MessagesResponse into_response() const;
};

// What the chat call reads after the stream: the full text, the handler (may be null) and the
// mapped stop reason.
struct StreamSink {
  std::string full_text;
  app::ChatEventHandler* handler = nullptr;
  std::optional<app::StopReason> stop_reason;
};

enum class LineOutcome { Continue, Done };

class AnthropicClient {
 public:
  // `base_url` without a trailing slash, e.g. kDefaultAnthropicBaseUrl.
  AnthropicClient(std::string api_key, std::string base_url);

  // The Anthropic message list of a conversation. Never fails: images that cannot be sent
  // degrade to text. May read image files and recompress images, so it blocks.
  std::vector<nlohmann::json> convert_messages(
      const std::vector<domain::ChatMessage>& messages) const;
  // The same on a worker of the blocking pool.
  Result<std::vector<nlohmann::json>, std::string> convert_messages_off_executor(
      std::vector<domain::ChatMessage> messages, const core::CancellationToken& cancel) const;

  static nlohmann::json image_to_content_block(const domain::ImageData& image);
  static domain::ImageData prepare_image_for_anthropic(const domain::ImageData& image);
  static bool image_data_too_large(std::string_view base64);

  Result<MessagesResponse, std::string> send_message(const MessagesRequest& request,
                                                     const core::CancellationToken& cancel) const;
  Result<MessagesResponse, std::string> send_message_streaming(
      const MessagesRequest& request, StreamSink& sink,
      const core::CancellationToken& cancel) const;
  Result<std::vector<ModelData>, std::string> list_models(
      const core::CancellationToken& cancel) const;

  static Result<LineOutcome, std::string> handle_stream_line(std::string_view line,
                                                             StreamAccumulator& accumulator,
                                                             StreamSink& sink);

 private:
  std::string api_key_;
  std::string base_url_;
};

// 4096 for ids containing "claude-3-haiku" (any case), else 8192.
std::uint32_t max_tokens_for_model(std::string_view model_id);

// "end_turn", "max_tokens", "tool_use", "stop_sequence"; any other text gives EndTurn.
app::StopReason map_anthropic_stop_reason(std::string_view text);

// The "model" entries of a model list, with the descriptions of the Opus, Sonnet and Haiku
// families.
std::vector<domain::ModelInfo> map_model_list(const std::vector<ModelData>& data);

// The text of all text blocks, joined; one ToolCall per tool_use block.
std::string response_text(const MessagesResponse& response);
std::vector<domain::ToolCall> response_tool_calls(const MessagesResponse& response);

}  // namespace zentova::infra::anthropic
