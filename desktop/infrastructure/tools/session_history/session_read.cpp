#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/conversations/conversation_repository.hpp"
#include "desktop/infrastructure/tools/session_history/history_inputs.hpp"
#include "desktop/infrastructure/tools/session_history/session_history_operations.hpp"

namespace zentova::infra::tools::session_history_operations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kTraceToolLimit = 30;

std::string dash_text(std::string_view value) {
  return core::is_blank(value) ? "-" : std::string(value);
}

std::string conversation_text(const domain::Conversation& conversation, std::size_t max_messages) {
  const std::size_t total = conversation.messages.size();
  const std::size_t shown = std::min(total, max_messages);
  const std::size_t start = total - shown;
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  line("Saved Zentova conversation");
  line("id: " + conversation.id);
  line("title: " + dash_text(conversation.title));
  line("created: " + dash_text(conversation.created_at));
  line("updated: " + dash_text(conversation.updated_at));
  line("provider: " + or_dash(conversation.provider_id));
  line("model: " + dash_text(conversation.model_id));
  line(fmt::format("messages: {} total, showing last {}", total, shown));
  if (conversation.gist) {
    line("");
    line("gist:");
    line("  summary: " + dash_text(conversation.gist->summary));
    if (!conversation.gist->topics.empty()) {
      line("  topics: " + core::join(conversation.gist->topics, ", "));
    }
    if (!conversation.gist->outcomes.empty()) {
      line("  outcomes: " + core::join(conversation.gist->outcomes, ", "));
    }
  }
  if (conversation.metadata) {
    line("");
    line("metadata: " + truncate_chars(core::dump_json(*conversation.metadata), 600));
  }
  if (conversation.session_snapshot) {
    line("session snapshot: " +
         truncate_chars(core::dump_json(*conversation.session_snapshot), 600));
  }
  line("");
  line("messages:");
  for (std::size_t i = start; i < total; ++i) {
    const auto& message = conversation.messages[i];
    std::vector<std::string> parts;
    if (!core::is_blank(message.content)) parts.push_back(truncate_chars(message.content, 1600));
    if (message.images && !message.images->empty()) {
      parts.push_back(fmt::format("[{} image(s)]", message.images->size()));
    }
    if (message.tool_call) {
      parts.push_back(fmt::format("[tool call: {} input={}]", message.tool_call->name,
                                  truncate_chars(core::dump_json(message.tool_call->input), 600)));
    }
    if (message.tool_result) {
      parts.push_back(fmt::format("[tool result: {} {} output={}]",
                                  message.tool_result->tool_call_id,
                                  message.tool_result->is_error ? "error" : "ok",
                                  truncate_chars(message.tool_result->output, 260)));
    }
    if (message.thinking && !core::is_blank(*message.thinking)) {
      parts.push_back("[thinking: " + truncate_chars(*message.thinking, 260) + "]");
    }
    line(fmt::format("- #{} {}: {}", i + 1, message.role,
                     parts.empty() ? std::string("(empty message)") : core::join(parts, " ")));
  }
  return out;
}

std::vector<std::string> list_trace_tools(SQLite::Database& db, const std::string& id) {
  std::optional<SQLite::Statement> statement;
  try {
    statement.emplace(db,
                      "SELECT tool_name, status, started_at, duration_ms FROM tool_invocations "
                      "WHERE conversation_id = ?1 ORDER BY COALESCE(started_at, finished_at, "
                      "tool_call_id) DESC LIMIT ?2");
    statement->bind(1, id);
    statement->bind(2, kTraceToolLimit);
  } catch (const std::exception& error) {
    return {std::string("tool list unavailable: failed to prepare trace tool query: ") +
            error.what()};
  }
  std::vector<std::string> lines;
  try {
    while (statement->executeStep()) {
      auto name = statement->getColumn(0);
      auto status = statement->getColumn(1);
      auto started = statement->getColumn(2);
      auto duration = statement->getColumn(3);
      const bool readable = name.getType() == SQLITE_TEXT && status.getType() == SQLITE_TEXT &&
                            (started.isNull() || started.getType() == SQLITE_TEXT) &&
                            (duration.isNull() || duration.getType() == SQLITE_INTEGER);
      if (!readable) {
        return {
            "tool list unavailable: failed to map trace tools: a tool_invocations row "
            "holds a value of the wrong type"};
      }
      lines.push_back(fmt::format(
          "{} status={} started={} duration_ms={}", name.getString(), dash_text(status.getString()),
          started.isNull() ? std::string("-") : dash_text(started.getString()),
          duration.isNull() ? std::string("-") : std::to_string(duration.getInt64())));
    }
  } catch (const std::exception& error) {
    return {std::string("tool list unavailable: failed to query trace tools: ") + error.what()};
  }
  return lines;
}

Result<std::string, std::string> read_trace_session(const fs::path& path, const std::string& id,
                                                    std::size_t max_events) {
  auto db = open_trace_store(path);
  const std::string path_text = core::to_valid_utf8(path.string());
  if (!db) {
    return tl::make_unexpected(
        fmt::format("failed to open trace store {} read-only: {}", path_text, db.error()));
  }
  TraceConversationRow row;
  try {
    SQLite::Statement statement(
        **db, fmt::format("SELECT {} FROM conversations WHERE id = ?1", kTraceConversationColumns));
    statement.bind(1, id);
    if (!statement.executeStep()) return tl::make_unexpected("trace session not found: " + id);
    auto read = read_trace_conversation_row(statement);
    if (!read) return tl::make_unexpected("failed to read trace conversation: " + read.error());
    row = std::move(*read);
  } catch (const std::exception& error) {
    return tl::make_unexpected(std::string("failed to read trace conversation: ") + error.what());
  }

  std::vector<TraceEventRow> events;
  {
    std::optional<SQLite::Statement> statement;
    try {
      statement.emplace(**db, fmt::format("SELECT {} FROM events WHERE conversation_id = ?1 "
                                          "ORDER BY timestamp DESC LIMIT ?2",
                                          kTraceEventColumns));
      statement->bind(1, id);
      statement->bind(2, static_cast<std::int64_t>(max_events));
    } catch (const std::exception& error) {
      return tl::make_unexpected(std::string("failed to prepare trace event read query: ") +
                                 error.what());
    }
    try {
      while (statement->executeStep()) {
        auto event = read_trace_event_row(*statement);
        if (!event) return tl::make_unexpected("failed to map trace events: " + event.error());
        events.push_back(std::move(*event));
      }
    } catch (const std::exception& error) {
      return tl::make_unexpected(std::string("failed to query trace events: ") + error.what());
    }
  }
  std::reverse(events.begin(), events.end());
  const std::vector<std::string> tools = list_trace_tools(**db, id);

  std::string out;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  line("Trace session");
  line("id: " + row.id);
  line("title: " + dash_text(row.title));
  line("agent: " + or_dash(row.agent_name));
  line("actor: " + or_dash(row.actor_type) + " " + or_dash(row.actor_name));
  line("provider: " + or_dash(row.provider));
  line("model: " + or_dash(row.model));
  line("status: " + or_dash(row.status));
  line("started: " + or_dash(row.started_at));
  line("last event: " + or_dash(row.last_event_at));
  line(fmt::format("events: {}", row.event_count));
  line("runtime: " + or_dash(row.runtime_kind));
  line("store: " + path_text);
  if (row.failure_message && !core::is_blank(*row.failure_message)) {
    line("failure: " + truncate_chars(*row.failure_message, 260));
  }
  if (row.metadata_json && !core::is_blank(*row.metadata_json)) {
    line("metadata: " + truncate_chars(*row.metadata_json, 600));
  }
  if (!tools.empty()) {
    line("");
    line("tools:");
    for (const auto& tool : tools) line("- " + tool);
  }
  line("");
  line("events:");
  if (events.empty()) line("- no events found");
  for (const auto& event : events) {
    line(fmt::format("- {} {}: {}", dash_text(event.timestamp), event.kind,
                     truncate_chars(trace_event_text(event), 1200)));
  }
  return out;
}

}  // namespace

ToolOutput session_read(const json& input, const std::optional<std::string>& working_dir) {
  return session_read_with_repository(input, working_dir, default_data_dir());
}

ToolOutput session_read_with_repository(const json& input,
                                        const std::optional<std::string>& working_dir,
                                        const fs::path& data_dir) {
  auto id = required_string(input, {"session_id", "conversation_id", "trace_id", "id"});
  if (!id) return id.error();
  auto source = parse_source(input);
  if (!source) return ToolOutput::error(source.error());
  const std::size_t max_messages = optional_usize(input, "max_messages", 24, 100);
  const std::size_t max_events = optional_usize(input, "max_events", 60, 200);

  std::vector<std::string> notes;
  if (*source != SessionSource::Trace) {
    auto conversation = infra::ConversationRepository(data_dir).load_conversation_read_only(*id);
    if (conversation) return ToolOutput::success(conversation_text(*conversation, max_messages));
    if (!is_not_found(conversation.error())) {
      notes.push_back("Saved conversation read failed: " + conversation.error().to_string());
    }
  }
  if (*source != SessionSource::Conversation) {
    auto store = resolve_trace_store_path(working_dir);
    if (!store) {
      notes.emplace_back(kTraceStoreNotFound);
    } else {
      auto text = read_trace_session(*store, *id, max_events);
      if (text) return ToolOutput::success(std::move(*text));
      notes.push_back("Trace read failed: " + text.error());
    }
  }
  std::string text = "Session not found: " + *id;
  if (!notes.empty()) text += "\n\nNotes:\n" + format_bullets(notes);
  return ToolOutput::error(std::move(text));
}

}  // namespace zentova::infra::tools::session_history_operations
