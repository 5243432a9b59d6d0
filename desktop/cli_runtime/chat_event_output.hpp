#pragma once

#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/log/logger.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/headless_chat_session_service/headless_chat_session_service.hpp"

// The terminal's chat event handler: each event of a turn as one NDJSON line, or as text for
// people; and the handler that records every event (and approval attribution) of a turn into
// its headless chat session before it is shown.
namespace zentova::cli_runtime {

// Where the terminal output goes; the process's standard streams by default. Every line is
// written whole under one process-wide lock and flushed.
struct TerminalStreams {
  std::ostream* out;
  std::ostream* err;
  static TerminalStreams standard();
  void write_out(std::string_view text) const;
  void write_err(std::string_view text) const;
};

// The one command-line event format: {"type": ..., ...}, keys in ascending byte order when
// dumped.
nlohmann::json cli_event_ndjson_value(const app::ChatEvent& event);
// The compact line of an event (no line feed); invalid UTF-8 is replaced, never thrown on.
std::string cli_event_ndjson_line(const app::ChatEvent& event);

// The attribution object of the ledger: sessionId, toolCallId, mode, approverKind, approver,
// decision, reason, latencyMs.
nlohmann::json tool_approval_attribution_value(const app::ToolApprovalAttributionEvent& event);

class CliEventHandler final : public app::ChatEventHandler {
 public:
  CliEventHandler(bool ndjson, TerminalStreams streams = TerminalStreams::standard());
  void on_event(app::ChatEvent event) override;
  void on_tool_approval_attribution(app::ToolApprovalAttributionEvent) override {}

 private:
  void print_human(const app::ChatEvent& event) const;

  core::Logger logger_;
  bool ndjson_;
  TerminalStreams streams_;
};

class SessionRecordingCliEventHandler final : public app::ChatEventHandler {
 public:
  SessionRecordingCliEventHandler(std::string session_id, std::shared_ptr<CliEventHandler> inner,
                                  app::headless_chat::HeadlessChatSessionService& ledger);
  void on_event(app::ChatEvent event) override;
  void on_tool_approval_attribution(app::ToolApprovalAttributionEvent event) override;

 private:
  std::string session_id_;
  std::shared_ptr<CliEventHandler> inner_;
  app::headless_chat::HeadlessChatSessionService& ledger_;
};

// None, a printer, a recorder, or a recorder around a printer, from the session id and whether
// the caller streams events.
std::shared_ptr<app::ChatEventHandler> chat_event_handler_for_args(
    const std::optional<std::string>& session_id, bool ndjson, bool stream_events,
    TerminalStreams streams = TerminalStreams::standard(),
    app::headless_chat::HeadlessChatSessionService& ledger =
        app::headless_chat::headless_chat_session_service());

}  // namespace zentova::cli_runtime
