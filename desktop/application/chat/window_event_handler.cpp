#include "desktop/application/chat/window_event_handler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text/text.hpp"
#include "desktop/application/chat/window_events.hpp"
#include "modules/agent-core/src/agent_tokens.hpp"

namespace zentova::app::chat {
namespace {

namespace ev = domain::events;
namespace we = window_events;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_increment(std::uint32_t value) {
  return value == kU32Max ? value : value + 1;
}

std::uint64_t saturating_add(std::uint64_t total, std::uint64_t value) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  return total > max - value ? max : total + value;
}

std::uint32_t clamp_u32(std::uint64_t value) {
  return value > kU32Max ? kU32Max : static_cast<std::uint32_t>(value);
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::optional<std::vector<ev::EventImagePayload>> event_images(
    const std::optional<std::vector<ImageData>>& images) {
  if (!images) return std::nullopt;
  std::vector<ev::EventImagePayload> out;
  out.reserve(images->size());
  for (const auto& image : *images) out.push_back({image.data, image.media_type});
  return out;
}

std::string approval_mode_word(const std::optional<ToolApprovalMode>& mode) {
  return mode ? std::string(tool_approval_mode_text(*mode)) : "unknown";
}

std::string approver_kind_word(const std::optional<ToolApprovalApproverKind>& kind) {
  return kind ? std::string(tool_approval_approver_kind_text(*kind)) : "unknown";
}

}  // namespace

WindowEventHandler::WindowEventHandler(platform::EventSink& window,
                                       std::optional<std::uint32_t> model_context_window,
                                       std::string conversation_id, SteadyClock clock)
    : window_(&window),
      clock_(clock ? std::move(clock)
                   : SteadyClock([] { return std::chrono::steady_clock::now(); })),
      conversation_id_(std::move(conversation_id)),
      model_context_window_(model_context_window) {
  const auto started = clock_();
  telemetry_.started_at = started;
  telemetry_.last_flush_at = started;
}

std::chrono::steady_clock::time_point WindowEventHandler::now() const { return clock_(); }

StreamTelemetry WindowEventHandler::telemetry() const {
  std::lock_guard lock(telemetry_mutex_);
  return telemetry_;
}

void WindowEventHandler::flush_locked(StreamTelemetry& telemetry) {
  if (telemetry.pending_text.empty()) return;
  std::string text = std::move(telemetry.pending_text);
  telemetry.pending_text.clear();
  telemetry.last_flush_at = now();
  telemetry.chunks_emitted = saturating_increment(telemetry.chunks_emitted);
  we::emit_stream_chunk(*window_, ev::StreamChunkEvent{session(), std::move(text), std::nullopt});
}

void WindowEventHandler::flush() {
  std::lock_guard lock(telemetry_mutex_);
  flush_locked(telemetry_);
}

void WindowEventHandler::flush_pending_text() { flush(); }

void WindowEventHandler::on_text(const std::string& text) {
  if (text.empty()) return;
  std::lock_guard lock(telemetry_mutex_);
  const auto arrived = now();
  telemetry_.pending_text += text;
  telemetry_.chunks_received = saturating_increment(telemetry_.chunks_received);
  if (!telemetry_.first_chunk_at) telemetry_.first_chunk_at = arrived;
  if (telemetry_.chunks_emitted == 0 || telemetry_.pending_text.size() > kStreamFlushBytes ||
      arrived - telemetry_.last_flush_at >= kStreamFlushInterval) {
    flush_locked(telemetry_);
  }
}

std::optional<std::uint64_t> WindowEventHandler::take_tool_elapsed_ms(
    const std::string& tool_call_id) {
  std::optional<std::chrono::steady_clock::time_point> started;
  {
    std::lock_guard lock(tool_starts_mutex_);
    auto it = tool_starts_.find(tool_call_id);
    if (it == tool_starts_.end()) return std::nullopt;
    started = it->second;
    tool_starts_.erase(it);
  }
  return whole_ms(now() - *started);
}

void WindowEventHandler::on_token_usage(const chat_event::TokenUsage& usage) {
  if (usage.output_tokens > 0) {
    std::lock_guard lock(telemetry_mutex_);
    telemetry_.reported_output_tokens = usage.output_tokens;
    telemetry_.token_source = usage.source;
    telemetry_.input_tokens_total =
        saturating_add(telemetry_.input_tokens_total, usage.input_tokens);
    if (usage.cached_tokens) {
      telemetry_.cached_tokens_total =
          saturating_add(telemetry_.cached_tokens_total, *usage.cached_tokens);
    }
    telemetry_.output_tokens_total =
        saturating_add(telemetry_.output_tokens_total, usage.output_tokens);
    telemetry_.usage_seen = true;
  }
  std::optional<std::uint32_t> percent;
  if (model_context_window_ && *model_context_window_ > 0) {
    const double window = *model_context_window_;
    const double remaining = std::max(0.0, window - static_cast<double>(usage.total_tokens));
    const double rounded = std::round(remaining / window * 100.0);
    percent = static_cast<std::uint32_t>(std::clamp(rounded, 0.0, 100.0));
  }
  ev::TokenUsageEvent event;
  event.session_id = session();
  event.input_tokens = usage.input_tokens;
  event.output_tokens = usage.output_tokens;
  event.total_tokens = usage.total_tokens;
  event.cached_tokens = usage.cached_tokens;
  event.model_context_window = model_context_window_;
  event.percent_remaining = percent;
  event.source = usage.source;
  we::emit_token_usage(*window_, event);
}

void WindowEventHandler::on_complete(const chat_event::Complete& complete) {
  const auto& text = complete.response.content;
  const bool has_text = text && !core::is_blank(*text);
  const std::uint32_t estimate = has_text ? agent::estimate_text_tokens(*text) : 0;
  {
    std::lock_guard lock(telemetry_mutex_);
    flush_locked(telemetry_);
    const bool reported = telemetry_.reported_output_tokens.value_or(0) > 0;
    const std::uint32_t output_tokens = reported ? *telemetry_.reported_output_tokens : estimate;
    if (output_tokens > 0 || has_text) {
      ev::ResponsePerformanceEvent event;
      event.session_id = conversation_id_;
      event.output_tokens = output_tokens;
      event.token_source = reported ? telemetry_.token_source.value_or("provider") : "estimated";
      event.elapsed_ms = std::max<std::uint64_t>(1, whole_ms(now() - telemetry_.started_at));
      event.tokens_per_second =
          static_cast<double>(output_tokens) / (static_cast<double>(event.elapsed_ms) / 1000.0);
      if (telemetry_.first_chunk_at) {
        event.first_token_latency_ms = whole_ms(*telemetry_.first_chunk_at - telemetry_.started_at);
      }
      event.stream_chunks_received = telemetry_.chunks_received;
      event.stream_chunks_emitted = telemetry_.chunks_emitted;
      if (telemetry_.usage_seen) {
        event.input_tokens = clamp_u32(telemetry_.input_tokens_total);
        event.cached_tokens = clamp_u32(telemetry_.cached_tokens_total);
        event.total_output_tokens = clamp_u32(telemetry_.output_tokens_total);
      }
      we::emit_response_performance(*window_, event);
      logger_.record(
          "INFO",
          fmt::format("Response performance: conversation_id={}, output_tokens={}, elapsed_ms={}, "
                      "tokens_per_second={:.2f}, token_source={}, stream_chunks_received={}, "
                      "stream_chunks_emitted={}",
                      conversation_id_, event.output_tokens, event.elapsed_ms,
                      event.tokens_per_second, event.token_source, event.stream_chunks_received,
                      event.stream_chunks_emitted));
    }
  }
  const auto& stop = complete.response.stop_reason;
  logger_.record("INFO",
                 fmt::format("Chat complete: conversation_id={}, text={}, tool_calls={}, "
                             "needs_tool_results={}, stop_reason={}",
                             conversation_id_, text ? core::shorten_log_text(*text, 400) : "<none>",
                             complete.response.tool_calls.size(),
                             complete.response.needs_tool_results ? "true" : "false",
                             stop ? "Some(" + std::string(stop_reason_name(*stop)) + ")" : "None"));
}

void WindowEventHandler::on_event(ChatEvent event) {
  namespace ce = chat_event;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ce::TextDelta>) {
          on_text(e.text);
        } else if constexpr (std::is_same_v<T, ce::ThinkingDelta>) {
          flush();
          we::emit_thinking_chunk(*window_, {session(), std::move(e.text)});
        } else if constexpr (std::is_same_v<T, ce::ToolStart>) {
          flush();
          {
            std::lock_guard lock(tool_starts_mutex_);
            tool_starts_[e.tool_call_id] = now();
          }
          logger_.record(
              "INFO", fmt::format("Tool start: conversation_id={}, tool={}, tool_call_id={}, "
                                  "purpose={}, input={}",
                                  conversation_id_, e.name, e.tool_call_id,
                                  e.purpose ? core::shorten_log_text(*e.purpose, 200) : "-",
                                  core::clean_log_text(e.input.dump(
                                      -1, ' ', false, nlohmann::json::error_handler_t::replace))));
          we::emit_tool_start(*window_, {session(), e.tool_call_id, e.name, std::move(e.input),
                                         std::move(e.purpose)});
        } else if constexpr (std::is_same_v<T, ce::ToolComplete>) {
          flush();
          const std::uint64_t elapsed = take_tool_elapsed_ms(e.tool_call_id).value_or(0);
          logger_.record("INFO", fmt::format("Tool complete: conversation_id={}, tool={}, "
                                             "tool_call_id={}, duration_ms={}, output={}",
                                             conversation_id_, e.name, e.tool_call_id, elapsed,
                                             core::clean_log_text(e.result)));
          we::emit_tool_complete(*window_, {session(), e.tool_call_id, e.name, std::move(e.result),
                                            event_images(e.images), elapsed});
        } else if constexpr (std::is_same_v<T, ce::ToolError>) {
          flush();
          const std::uint64_t elapsed = take_tool_elapsed_ms(e.tool_call_id).value_or(0);
          logger_.record("ERROR", fmt::format("Tool error: conversation_id={}, tool={}, "
                                              "tool_call_id={}, duration_ms={}, error={}",
                                              conversation_id_, e.name, e.tool_call_id, elapsed,
                                              core::clean_log_text(e.error)));
          we::emit_tool_error(*window_,
                              {session(), e.tool_call_id, e.name, std::move(e.error), elapsed});
        } else if constexpr (std::is_same_v<T, ce::ToolApprovalRequired>) {
          flush();
        } else if constexpr (std::is_same_v<T, ce::ToolDenied>) {
          flush();
          const std::uint64_t elapsed = take_tool_elapsed_ms(e.tool_call_id).value_or(0);
          logger_.record("INFO", fmt::format("Tool denied: conversation_id={}, tool={}, "
                                             "tool_call_id={}, duration_ms={}, reason={}",
                                             conversation_id_, e.name, e.tool_call_id, elapsed,
                                             core::clean_log_text(e.reason)));
          we::emit_tool_denied(*window_, {session(), e.tool_call_id, e.name, std::move(e.reason)});
        } else if constexpr (std::is_same_v<T, ce::SubagentStart>) {
          logger_.record("INFO", fmt::format("Subagent start: conversation_id={}, "
                                             "parent_tool_call_id={}, agent={}, task={}",
                                             conversation_id_, e.parent_tool_call_id, e.agent_name,
                                             core::shorten_log_text(e.task, 400)));
          we::emit_subagent_start(
              *window_, {session(), e.parent_tool_call_id, e.agent_name, std::move(e.task)});
        } else if constexpr (std::is_same_v<T, ce::SubagentStream>) {
          we::emit_subagent_stream(*window_, {session(), e.parent_tool_call_id, e.agent_name,
                                              e.is_thinking ? ev::SubAgentStreamKind::Thinking
                                                            : ev::SubAgentStreamKind::Text,
                                              std::move(e.text)});
        } else if constexpr (std::is_same_v<T, ce::SubagentComplete>) {
          logger_.record("INFO", fmt::format("Subagent complete: conversation_id={}, "
                                             "parent_tool_call_id={}, agent={}, output={}",
                                             conversation_id_, e.parent_tool_call_id, e.agent_name,
                                             core::shorten_log_text(e.output, 400)));
          we::emit_subagent_complete(
              *window_, {session(), e.parent_tool_call_id, e.agent_name, std::move(e.output)});
        } else if constexpr (std::is_same_v<T, ce::SubagentError>) {
          logger_.record("ERROR", fmt::format("Subagent error: conversation_id={}, "
                                              "parent_tool_call_id={}, agent={}, error={}",
                                              conversation_id_, e.parent_tool_call_id, e.agent_name,
                                              core::shorten_log_text(e.error, 400)));
          we::emit_subagent_error(
              *window_, {session(), e.parent_tool_call_id, e.agent_name, std::move(e.error)});
        } else if constexpr (std::is_same_v<T, ce::SubagentSession>) {
          logger_.record("INFO",
                         fmt::format("Subagent session started: conversation_id={}, "
                                     "parent_tool_call_id={}, agent={}, child_session_id={}, "
                                     "provider={}, model={}",
                                     conversation_id_, e.parent_tool_call_id, e.agent_name,
                                     e.child_session_id, e.provider, e.model_id));
          we::emit_subagent_session(*window_, {session(), e.parent_tool_call_id, e.agent_name,
                                               e.child_session_id, e.provider, e.model_id});
        } else if constexpr (std::is_same_v<T, ce::BashOutput>) {
          we::emit_bash_output(
              *window_, {session(), std::move(e.tool_call_id), std::move(e.line), e.is_stderr});
        } else if constexpr (std::is_same_v<T, ce::Complete>) {
          on_complete(e);
        } else if constexpr (std::is_same_v<T, ce::TokenUsage>) {
          on_token_usage(e);
        } else if constexpr (std::is_same_v<T, ce::ContextCompacted>) {
          logger_.record("INFO", fmt::format("Context compacted: conversation_id={}, "
                                             "before_tokens={}, after_tokens={}",
                                             conversation_id_, e.before_tokens, e.after_tokens));
          we::emit_context_compacted(*window_, {session(), e.before_tokens, e.after_tokens});
        } else if constexpr (std::is_same_v<T, ce::Error>) {
          flush();
          logger_.record("ERROR",
                         fmt::format("Chat stream error: conversation_id={}, {}", conversation_id_,
                                     core::shorten_log_text(e.error, 500)));
        }
        // IterationStart, IterationComplete and ToolResults raise nothing.
      },
      event);
}

void WindowEventHandler::on_tool_approval_attribution(ToolApprovalAttributionEvent event) {
  logger_.record(
      "INFO", fmt::format("Tool approval attributed: conversation_id={}, tool_call_id={}, mode={}, "
                          "approver_kind={}, approver={}, decision={}, latency_ms={}, reason={}",
                          conversation_id_, event.tool_call_id, approval_mode_word(event.mode),
                          approver_kind_word(event.approver_kind), event.approver, event.decision,
                          event.latency_ms, core::shorten_log_text(event.reason, 400)));
  we::emit_tool_approval_attribution(*window_, event);
}

Result<void, std::string> WindowEventHandler::dispatch_tool_approval_request(
    const tool_approval::ToolApprovalRequestEvent& request) {
  return we::try_emit_tool_approval_request(*window_, request);
}

}  // namespace zentova::app::chat
