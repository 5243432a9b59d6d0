#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/log/logger.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/platform/event_sink.hpp"

// The chat event handler of one turn started from a window: it turns the turn's chat events into
// window events, coalesces answer text into "stream-chunk" events, times tool calls, keeps the
// turn's stream telemetry for "response-performance", and shows approval requests in the window
// as the turn's prompt dispatcher.
//
// Threads: on_event may be entered from several tool tasks at once. The telemetry and the tool
// start table each have their own mutex and are never held together; every "stream-chunk" is
// emitted under the telemetry lock, so chunks leave in the order their text arrived.
namespace zentova::app::chat {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Pending text of more than this many bytes is sent at once.
inline constexpr std::size_t kStreamFlushBytes = 23;
// Pending text is sent once this long has passed since the last chunk (checked on arrival).
inline constexpr std::chrono::milliseconds kStreamFlushInterval{24};

struct StreamTelemetry {
  std::string pending_text;
  std::optional<std::string> token_source;
  std::optional<std::uint32_t> reported_output_tokens;
  std::chrono::steady_clock::time_point started_at;
  std::chrono::steady_clock::time_point last_flush_at;
  std::optional<std::chrono::steady_clock::time_point> first_chunk_at;
  std::uint64_t input_tokens_total = 0;
  std::uint64_t cached_tokens_total = 0;
  std::uint64_t output_tokens_total = 0;
  std::uint32_t chunks_received = 0;
  std::uint32_t chunks_emitted = 0;
  bool usage_seen = false;
};

class WindowEventHandler final : public ChatEventHandler,
                                 public tool_approval::ToolApprovalPromptDispatcher {
 public:
  // `window` receives every event and must outlive the handler (the application handle does).
  // `clock` is the monotonic clock (the steady clock when empty).
  WindowEventHandler(platform::EventSink& window, std::optional<std::uint32_t> model_context_window,
                     std::string conversation_id, SteadyClock clock = {});

  void on_event(ChatEvent event) override;
  void on_tool_approval_attribution(ToolApprovalAttributionEvent event) override;

  Result<void, std::string> dispatch_tool_approval_request(
      const tool_approval::ToolApprovalRequestEvent& request) override;
  // Nothing to withdraw: the window learns the outcome from the attribution and its own answer.
  void on_request_terminated(const std::string&) override {}

  // Sends any pending answer text now. The send-message run calls it once the turn has ended,
  // so text held back by the coalescing rule is never lost to an error or an empty response.
  void flush_pending_text();

  // Whole milliseconds since the tool call started, removing its entry; none when its start was
  // never seen.
  std::optional<std::uint64_t> take_tool_elapsed_ms(const std::string& tool_call_id);

  StreamTelemetry telemetry() const;
  const std::string& conversation_id() const { return conversation_id_; }

 private:
  std::chrono::steady_clock::time_point now() const;
  // Telemetry lock held.
  void flush_locked(StreamTelemetry& telemetry);
  void flush();
  void on_text(const std::string& text);
  void on_token_usage(const chat_event::TokenUsage& usage);
  void on_complete(const chat_event::Complete& complete);
  std::optional<std::string> session() const { return conversation_id_; }

  platform::EventSink* window_;
  SteadyClock clock_;
  core::Logger logger_;
  std::string conversation_id_;
  std::optional<std::uint32_t> model_context_window_;

  std::mutex tool_starts_mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> tool_starts_;

  mutable std::mutex telemetry_mutex_;
  StreamTelemetry telemetry_;
};

}  // namespace zentova::app::chat
