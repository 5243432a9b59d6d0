#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/domain_error.hpp"

// The records written to and read from the Anthropic Messages API. Readers skip keys they do
// not name, refuse repeated keys, and fail as a whole with the JSON reader's texts ("missing
// field", "duplicate field", "unknown variant", "invalid type", "invalid value").
namespace zentova::infra::anthropic {

struct MessagesRequest {
  std::string model;
  std::uint32_t max_tokens = 0;
  std::optional<std::string> system;
  std::vector<nlohmann::json> messages;
  std::optional<std::vector<nlohmann::json>> tools;
  std::optional<bool> stream;
};

// Compact JSON with the keys model, max_tokens, system, messages, tools, stream (absent ones
// left out).
std::string write_messages_request(const MessagesRequest& request);

struct Usage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  bool operator==(const Usage&) const = default;
};

struct TextBlock {
  std::string text;
  bool operator==(const TextBlock&) const = default;
};
struct ToolUseBlock {
  std::string id;
  std::string name;
  nlohmann::json input;
  bool operator==(const ToolUseBlock&) const = default;
};
using ContentBlock = std::variant<TextBlock, ToolUseBlock>;

struct MessagesResponse {
  std::string id;
  std::string type;
  std::string role;
  std::vector<ContentBlock> content;
  std::string model;
  std::optional<std::string> stop_reason;
  std::optional<std::string> stop_sequence;
  Usage usage;
};

struct MessageStartData {
  std::string id;
  std::string model;
  std::string role;
  std::optional<Usage> usage;
};

struct TextStart {
  std::string text;
};
struct ToolUseStart {
  std::string id;
  std::string name;
};
using ContentBlockStart = std::variant<TextStart, ToolUseStart>;

struct TextDelta {
  std::string text;
};
struct InputJsonDelta {
  std::string partial_json;
};
using ContentBlockDelta = std::variant<TextDelta, InputJsonDelta>;

struct MessageDeltaData {
  std::optional<std::string> stop_reason;
  std::optional<std::string> stop_sequence;
};

struct ErrorData {
  std::string type;
  std::string message;
};

namespace stream_event {
struct MessageStart {
  MessageStartData message;
};
struct ContentBlockStartEvent {
  std::uint64_t index = 0;
  ContentBlockStart content_block;
};
struct ContentBlockDeltaEvent {
  std::uint64_t index = 0;
  ContentBlockDelta delta;
};
struct ContentBlockStop {
  std::uint64_t index = 0;
};
struct MessageDelta {
  MessageDeltaData delta;
  std::optional<Usage> usage;
};
struct MessageStop {};
struct Ping {};
struct Error {
  ErrorData error;
};
}  // namespace stream_event

using StreamEvent =
    std::variant<stream_event::MessageStart, stream_event::ContentBlockStartEvent,
                 stream_event::ContentBlockDeltaEvent, stream_event::ContentBlockStop,
                 stream_event::MessageDelta, stream_event::MessageStop, stream_event::Ping,
                 stream_event::Error>;

struct ErrorDetail {
  std::string type;
  std::string message;
};
struct ApiError {
  std::string type;
  ErrorDetail error;
};

struct ModelData {
  std::string id;
  std::string type;
  std::string display_name;
  std::optional<std::string> created_at;
};
struct ModelsListResponse {
  std::vector<ModelData> data;
  bool has_more = false;
  std::optional<std::string> first_id;
  std::optional<std::string> last_id;
};

Result<MessagesResponse, std::string> read_messages_response(std::string_view text);
Result<StreamEvent, std::string> read_stream_event(std::string_view text);
Result<ApiError, std::string> read_api_error(std::string_view text);
Result<ModelsListResponse, std::string> read_models_list_response(std::string_view text);

}  // namespace zentova::infra::anthropic
