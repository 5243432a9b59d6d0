#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_stream.hpp"

namespace zentova::infra::openai_compatible {

namespace {

// No real reply carries this many tool calls; a larger index would only make a hostile or
// broken stream allocate without bound.
constexpr std::uint64_t kMaxToolCallIndex = 4096;

}  // namespace

std::optional<app::StopReason> stop_reason_from_finish_reason(
    const std::optional<std::string>& finish_reason) {
  if (!finish_reason) return std::nullopt;
  if (*finish_reason == "stop") return app::StopReason::EndTurn;
  if (*finish_reason == "length") return app::StopReason::MaxTokens;
  if (*finish_reason == "tool_calls") return app::StopReason::ToolUse;
  if (*finish_reason == "content_filter") return app::StopReason::ContentFilter;
  return std::nullopt;
}

Result<StreamStep, std::string> apply_stream_line(std::string_view line, StreamState& state) {
  if (line.size() < 5 || !line.starts_with("data:")) return StreamStep::Continue;
  std::string_view payload = line.substr(5);
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  if (payload == "[DONE]") return StreamStep::Done;
  auto chunk = openai_wire::read_stream_chunk(payload);
  if (!chunk) return fail("Failed to parse chunk: " + chunk.error());
  for (auto& choice : chunk->choices) {
    if (choice.finish_reason) state.finish_reason = std::move(choice.finish_reason);
    auto& delta = choice.delta;
    if (delta.content) {
      state.text += *delta.content;
      if (state.handler) state.handler->on_event(app::chat_event::TextDelta{*delta.content});
    }
    if (state.show_thinking && delta.reasoning_content) {
      state.thinking += *delta.reasoning_content;
      if (state.handler) {
        state.handler->on_event(app::chat_event::ThinkingDelta{*delta.reasoning_content});
      }
    }
    if (!delta.tool_calls) continue;
    for (const auto& fragment : *delta.tool_calls) {
      if (fragment.index >= kMaxToolCallIndex) {
        return fail("Failed to parse chunk: tool call index " + std::to_string(fragment.index) +
                    " is out of range");
      }
      while (state.tool_calls.size() <= fragment.index) state.tool_calls.emplace_back();
      state.tool_calls[fragment.index].apply_delta(fragment);
    }
  }
  return StreamStep::Continue;
}

app::ChatResponse finalize_streaming_response(StreamState& state) {
  app::ChatResponse response;
  response.tool_calls = openai_wire::finished_tool_calls(state.tool_calls);
  if (!state.text.empty()) response.content = std::move(state.text);
  if (state.handler) {
    for (const auto& call : response.tool_calls) {
      state.handler->on_event(
          app::chat_event::ToolStart{call.id, call.name, call.input, response.content});
    }
  }
  if (state.show_thinking && !state.thinking.empty()) response.thinking = std::move(state.thinking);
  response.needs_tool_results = !response.tool_calls.empty();
  response.stop_reason = stop_reason_from_finish_reason(state.finish_reason);
  return response;
}

}  // namespace zentova::infra::openai_compatible
