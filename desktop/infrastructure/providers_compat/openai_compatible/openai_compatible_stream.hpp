#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/infrastructure/providers/openai_wire/openai_wire.hpp"

// Reading a streamed chat-completions reply, one server-sent-event line at a time.
namespace zentova::infra::openai_compatible {

enum class StreamStep { Continue, Done };

// What one streamed reply has delivered so far.
struct StreamState {
  std::string text;
  std::string thinking;
  std::vector<openai_wire::StreamingToolCall> tool_calls;  // position = tool-call index
  std::optional<std::string> finish_reason;
  bool show_thinking = false;
  app::ChatEventHandler* handler = nullptr;
};

// Interprets one line: ignored lines and chunks give Continue, "[DONE]" gives Done, a payload
// that is not a chunk gives "Failed to parse chunk: <reader error>".
Result<StreamStep, std::string> apply_stream_line(std::string_view line, StreamState& state);

// The reply: the finished tool calls (each announced to the handler), text and thinking when
// not empty, the stop reason; no usage.
app::ChatResponse finalize_streaming_response(StreamState& state);

// "stop", "length", "tool_calls", "content_filter"; anything else gives none.
std::optional<app::StopReason> stop_reason_from_finish_reason(
    const std::optional<std::string>& finish_reason);

}  // namespace zentova::infra::openai_compatible
