#include "desktop/cli_runtime/chat_event_output.hpp"

#include <iostream>
#include <mutex>

#include "core/text/text.hpp"
#include "desktop/cli/command/cli_command.hpp"

namespace zentova::cli_runtime {
namespace {

using nlohmann::json;
namespace ce = app::chat_event;

std::mutex& terminal_mutex() {
  static std::mutex mutex;
  return mutex;
}

json optional_value(const auto& value) { return value ? json(*value) : json(nullptr); }

std::size_t image_count(const std::optional<std::vector<app::ImageData>>& images) {
  return images ? images->size() : 0;
}

json usage_value(const std::optional<app::ChatTokenUsage>& usage) {
  if (!usage) return nullptr;
  json source = nullptr;
  if (usage->source) source = app::token_usage_source_text(*usage->source);
  return {{"inputTokens", usage->input_tokens},
          {"outputTokens", usage->output_tokens},
          {"totalTokens", usage->total_tokens},
          {"cachedTokens", optional_value(usage->cached_tokens)},
          {"source", source}};
}

struct NdjsonVisitor {
  json operator()(const ce::TextDelta& e) const {
    return {{"type", "text_delta"}, {"text", e.text}};
  }
  json operator()(const ce::ThinkingDelta& e) const {
    return {{"type", "thinking_delta"}, {"text", e.text}};
  }
  json operator()(const ce::ToolStart& e) const {
    return {{"type", "tool_start"},
            {"toolCallId", e.tool_call_id},
            {"name", e.name},
            {"input", e.input},
            {"purpose", optional_value(e.purpose)}};
  }
  json operator()(const ce::ToolComplete& e) const {
    return {{"type", "tool_complete"},
            {"toolCallId", e.tool_call_id},
            {"name", e.name},
            {"result", e.result},
            {"imageCount", image_count(e.images)}};
  }
  json operator()(const ce::ToolError& e) const {
    return {{"type", "tool_error"},
            {"toolCallId", e.tool_call_id},
            {"name", e.name},
            {"error", e.error}};
  }
  json operator()(const ce::ToolApprovalRequired& e) const {
    return {{"type", "tool_approval_required"},
            {"toolCallId", e.tool_call_id},
            {"name", e.name},
            {"input", e.input}};
  }
  json operator()(const ce::ToolDenied& e) const {
    return {{"type", "tool_denied"},
            {"toolCallId", e.tool_call_id},
            {"name", e.name},
            {"reason", e.reason}};
  }
  json operator()(const ce::SubagentStart& e) const {
    return {{"type", "subagent_start"},
            {"parentToolCallId", e.parent_tool_call_id},
            {"agentName", e.agent_name},
            {"task", e.task}};
  }
  json operator()(const ce::SubagentStream& e) const {
    return {{"type", "subagent_stream"},
            {"parentToolCallId", e.parent_tool_call_id},
            {"agentName", e.agent_name},
            {"kind", e.is_thinking ? "thinking" : "text"},
            {"text", e.text}};
  }
  json operator()(const ce::SubagentComplete& e) const {
    return {{"type", "subagent_complete"},
            {"parentToolCallId", e.parent_tool_call_id},
            {"agentName", e.agent_name},
            {"output", e.output}};
  }
  json operator()(const ce::SubagentError& e) const {
    return {{"type", "subagent_error"},
            {"parentToolCallId", e.parent_tool_call_id},
            {"agentName", e.agent_name},
            {"error", e.error}};
  }
  json operator()(const ce::SubagentSession& e) const {
    return {{"type", "subagent_session"}, {"parentToolCallId", e.parent_tool_call_id},
            {"agentName", e.agent_name},  {"childSessionId", e.child_session_id},
            {"providerId", e.provider},   {"modelId", e.model_id}};
  }
  json operator()(const ce::BashOutput& e) const {
    return {{"type", "bash_output"},
            {"tool_call_id", optional_value(e.tool_call_id)},
            {"line", e.line},
            {"isStderr", e.is_stderr}};
  }
  json operator()(const ce::Complete& e) const {
    return {
        {"type", "complete"},
        {"text", optional_value(e.response.content)},
        {"needsToolResults", e.response.needs_tool_results},
        {"stopReason", e.response.stop_reason ? json(app::stop_reason_text(*e.response.stop_reason))
                                              : json(nullptr)},
        {"usage", usage_value(e.response.usage)}};
  }
  json operator()(const ce::TokenUsage& e) const {
    return {{"type", "token_usage"},
            {"inputTokens", e.input_tokens},
            {"outputTokens", e.output_tokens},
            {"totalTokens", e.total_tokens},
            {"cachedTokens", optional_value(e.cached_tokens)},
            {"source", e.source}};
  }
  json operator()(const ce::ContextCompacted& e) const {
    return {{"type", "context_compacted"},
            {"beforeTokens", e.before_tokens},
            {"afterTokens", e.after_tokens}};
  }
  json operator()(const ce::IterationStart& e) const {
    return {{"type", "iteration_start"},
            {"iteration", e.iteration},
            {"maxIterations", optional_value(e.max_iterations)}};
  }
  json operator()(const ce::IterationComplete& e) const {
    return {{"type", "iteration_complete"}, {"iteration", e.iteration}};
  }
  json operator()(const ce::ToolResults& e) const {
    json results = json::array();
    for (const auto& r : e.results) {
      results.push_back({{"toolCallId", r.tool_call_id},
                         {"toolName", r.tool_name},
                         {"output", r.output},
                         {"isError", r.is_error},
                         {"imageCount", image_count(r.images)}});
    }
    return {{"type", "tool_results"}, {"results", std::move(results)}};
  }
  json operator()(const ce::Error& e) const { return {{"type", "error"}, {"error", e.error}}; }
};

std::string compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

TerminalStreams TerminalStreams::standard() { return TerminalStreams{&std::cout, &std::cerr}; }

void TerminalStreams::write_out(std::string_view text) const {
  std::lock_guard lock(terminal_mutex());
  out->write(text.data(), static_cast<std::streamsize>(text.size()));
  out->flush();
}

void TerminalStreams::write_err(std::string_view text) const {
  std::lock_guard lock(terminal_mutex());
  err->write(text.data(), static_cast<std::streamsize>(text.size()));
  err->flush();
}

json cli_event_ndjson_value(const app::ChatEvent& event) {
  return std::visit(NdjsonVisitor{}, event);
}

std::string cli_event_ndjson_line(const app::ChatEvent& event) {
  return compact_json(cli_event_ndjson_value(event));
}

json tool_approval_attribution_value(const app::ToolApprovalAttributionEvent& event) {
  return {{"sessionId", event.session_id.empty() ? json(nullptr) : json(event.session_id)},
          {"toolCallId", event.tool_call_id},
          {"mode", event.mode ? json(app::tool_approval_mode_text(*event.mode)) : json(nullptr)},
          {"approverKind", event.approver_kind
                               ? json(app::tool_approval_approver_kind_text(*event.approver_kind))
                               : json(nullptr)},
          {"approver", event.approver},
          {"decision", event.decision},
          {"reason", event.reason},
          {"latencyMs", event.latency_ms}};
}

CliEventHandler::CliEventHandler(bool ndjson, TerminalStreams streams)
    : ndjson_(ndjson), streams_(streams) {}

void CliEventHandler::on_event(app::ChatEvent event) {
  if (!ndjson_) return print_human(event);
  std::string line;
  line.reserve(128);
  line = cli_event_ndjson_line(event);
  line.push_back('\n');
  streams_.write_out(line);
}

void CliEventHandler::print_human(const app::ChatEvent& event) const {
  using cli::compact_line;
  const TerminalStreams& s = streams_;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ce::TextDelta>) {
          s.write_out(e.text);
        } else if constexpr (std::is_same_v<T, ce::ThinkingDelta>) {
          s.write_err("[thinking] " + e.text + "\n");
        } else if constexpr (std::is_same_v<T, ce::ToolStart>) {
          s.write_out("\n");
          const std::string purpose = e.purpose ? core::trim(*e.purpose) : std::string();
          s.write_out(purpose.empty() ? "🔧 " + e.name + "\n"
                                      : "🔧 " + e.name + " (" + purpose + ")\n");
          s.write_out("   input: " + compact_json(e.input) + "\n");
        } else if constexpr (std::is_same_v<T, ce::ToolComplete>) {
          s.write_out("✓ " + e.name + " -> " + compact_line(e.result, 180) + "\n");
        } else if constexpr (std::is_same_v<T, ce::ToolError>) {
          s.write_out("✗ " + e.name + " -> " + compact_line(e.error, 220) + "\n");
        } else if constexpr (std::is_same_v<T, ce::ToolApprovalRequired>) {
          s.write_out("⏳ approval required for " + e.name + " with " + compact_json(e.input) +
                      "\n");
        } else if constexpr (std::is_same_v<T, ce::ToolDenied>) {
          s.write_out("✗ " + e.name + " denied: " + e.reason + "\n");
        } else if constexpr (std::is_same_v<T, ce::SubagentStart>) {
          s.write_out("\n[subagent:" + e.agent_name + "] started -> " + compact_line(e.task, 180) +
                      "\n");
        } else if constexpr (std::is_same_v<T, ce::SubagentStream>) {
          s.write_out("[subagent:" + e.agent_name + ":" + (e.is_thinking ? "Thinking" : "Text") +
                      "] " + compact_line(e.text, 180) + "\n");
        } else if constexpr (std::is_same_v<T, ce::SubagentComplete>) {
          s.write_out("[subagent:" + e.agent_name + "] completed -> " +
                      compact_line(e.output, 180) + "\n");
        } else if constexpr (std::is_same_v<T, ce::SubagentError>) {
          s.write_out("[subagent:" + e.agent_name + "] error -> " + compact_line(e.error, 220) +
                      "\n");
        } else if constexpr (std::is_same_v<T, ce::SubagentSession>) {
          s.write_out("[subagent:" + e.agent_name + "] session " + e.child_session_id + " (" +
                      e.provider + "/" + e.model_id + ")\n");
        } else if constexpr (std::is_same_v<T, ce::BashOutput>) {
          if (e.is_stderr) {
            s.write_err(e.line + "\n");
          } else {
            s.write_out(e.line + "\n");
          }
          logger_.record(e.is_stderr ? "WARN" : "INFO", e.line);
        } else if constexpr (std::is_same_v<T, ce::TokenUsage>) {
          s.write_err("[usage] total=" + std::to_string(e.total_tokens) + " (" + e.source + ")\n");
        } else if constexpr (std::is_same_v<T, ce::ContextCompacted>) {
          const std::string text = "[context] compacted from " + std::to_string(e.before_tokens) +
                                   " to " + std::to_string(e.after_tokens) + " tokens";
          s.write_err(text + "\n");
          logger_.record("INFO", text);
        }
      },
      event);
}

SessionRecordingCliEventHandler::SessionRecordingCliEventHandler(
    std::string session_id, std::shared_ptr<CliEventHandler> inner,
    app::headless_chat::HeadlessChatSessionService& ledger)
    : session_id_(std::move(session_id)), inner_(std::move(inner)), ledger_(ledger) {}

void SessionRecordingCliEventHandler::on_event(app::ChatEvent event) {
  json value = cli_event_ndjson_value(event);
  std::string kind = "chat_" + value["type"].get<std::string>();
  // Recorded before it is shown; a failed append never disturbs the turn.
  (void)ledger_.append_event(session_id_, std::move(kind), std::move(value));
  if (inner_) inner_->on_event(std::move(event));
}

void SessionRecordingCliEventHandler::on_tool_approval_attribution(
    app::ToolApprovalAttributionEvent event) {
  (void)ledger_.append_event(session_id_, "tool_approval_attribution",
                             tool_approval_attribution_value(event));
}

std::shared_ptr<app::ChatEventHandler> chat_event_handler_for_args(
    const std::optional<std::string>& session_id, bool ndjson, bool stream_events,
    TerminalStreams streams, app::headless_chat::HeadlessChatSessionService& ledger) {
  std::shared_ptr<CliEventHandler> printer;
  if (stream_events) printer = std::make_shared<CliEventHandler>(ndjson, streams);
  if (session_id) {
    return std::make_shared<SessionRecordingCliEventHandler>(*session_id, std::move(printer),
                                                             ledger);
  }
  return printer;
}

}  // namespace zentova::cli_runtime
