#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/tools/tool_definition.hpp"

// Pieces shared by session_search and session_read: input readers, the source filter, the
// trace store's location and rows.
namespace zentova::infra::tools::session_history_operations {

enum class SessionSource { All, Conversation, Trace };

// "session", "conversation", "trace".
std::string_view source_label(SessionSource source);

// The trimmed text of the first key holding a non-blank string, else the failed output
// "'{first key}' is required and must not be empty." (MissingRequiredArgument).
Result<std::string, domain::tools::ToolOutput> required_string(
    const nlohmann::json& input, const std::vector<std::string_view>& keys);

// A count between 1 and `max`; anything unusable gives the default (capped the same way).
std::size_t optional_usize(const nlohmann::json& input, std::string_view key,
                           std::size_t default_value, std::size_t max);

// The "source" member; the error is the refusal message.
Result<SessionSource, std::string> parse_source(const nlohmann::json& input);

// Trimmed; longer than `limit` characters: the first limit - 3 and "...".
std::string truncate_chars(std::string_view text, std::size_t limit);

// "- {note}\n" for each note.
std::string format_bullets(const std::vector<std::string>& notes);

inline constexpr std::string_view kTraceStoreNotFound =
    "Trace store not found. Set TRACING_PLATFORM_DATA_DIR or ZENTOVA_TRACE_WORKSPACE_ROOT, or "
    "run the trace service once.";

// The first existing regular file among the candidate locations of store.db.
std::optional<std::filesystem::path> resolve_trace_store_path(
    const std::optional<std::string>& working_dir);
// The candidates in the order they are tried (exposed for tests).
std::vector<std::filesystem::path> trace_store_candidates(
    const std::optional<std::string>& working_dir);

// Read-only, never created, waiting up to 5000 ms for a lock. The error is SQLite's text.
Result<std::unique_ptr<SQLite::Database>, std::string> open_trace_store(
    const std::filesystem::path& path);

struct TraceConversationRow {
  std::string id;
  std::string title;
  std::optional<std::string> agent_name, provider, model, started_at, last_event_at, status;
  std::int64_t event_count = 0;
  std::optional<std::string> actor_type, actor_name, runtime_kind, failure_message, metadata_json;
};

struct TraceEventRow {
  std::string timestamp;
  std::string kind;
  std::optional<std::string> title, message_text, raw_text, level, data_json;
};

// The column list read into a TraceConversationRow, in record order.
inline constexpr std::string_view kTraceConversationColumns =
    "id, title, agent_name, provider, model, started_at, last_event_at, status, event_count, "
    "actor_type, actor_name, runtime_kind, failure_message, metadata_json";
inline constexpr std::string_view kTraceEventColumns =
    "timestamp, kind, title, message_text, raw_text, level, data_json";

// Read from columns starting at `first`; the error names the column that cannot be read (NULL
// or a value of another type where text or an integer is required).
Result<TraceConversationRow, std::string> read_trace_conversation_row(SQLite::Statement& statement,
                                                                      int first = 0);
Result<TraceEventRow, std::string> read_trace_event_row(SQLite::Statement& statement,
                                                        int first = 0);

// "[level] title message raw", or the data JSON alone when none of the four is there.
std::string trace_event_text(const TraceEventRow& row);

// The value, or "-" when absent or blank.
std::string or_dash(const std::optional<std::string>& value);

// Whether a conversation store failure means only "no such conversation".
bool is_not_found(const DomainError& error);

}  // namespace zentova::infra::tools::session_history_operations
