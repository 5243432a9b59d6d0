#include "desktop/infrastructure/tools/session_history/history_inputs.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/tool_input.hpp"

namespace zentova::infra::tools::session_history_operations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kAncestorFolders = 8;

std::string path_text(const fs::path& path) { return core::to_valid_utf8(path.string()); }

void push_candidate(std::vector<fs::path>& out, fs::path candidate) {
  const std::string text = path_text(candidate);
  for (const auto& existing : out) {
    if (path_text(existing) == text) return;
  }
  out.push_back(std::move(candidate));
}

void push_trace_candidates_from_ancestors(std::vector<fs::path>& out, fs::path folder) {
  for (std::size_t i = 0; i < kAncestorFolders; ++i) {
    push_candidate(out, folder / "tracing-platform/data/store.db");
    push_candidate(out, folder / "data/store.db");
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) break;
    folder = std::move(parent);
  }
}

// A variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::string invalid_column(SQLite::Statement& statement, int index, int type) {
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index,
                     statement.getColumnName(index));
}

Result<std::string, std::string> text_column(SQLite::Statement& statement, int index) {
  auto column = statement.getColumn(index);
  const int type = column.getType();
  if (type != SQLITE_TEXT) return tl::make_unexpected(invalid_column(statement, index, type));
  return column.getString();
}

Result<std::optional<std::string>, std::string> optional_text_column(SQLite::Statement& statement,
                                                                     int index) {
  auto column = statement.getColumn(index);
  const int type = column.getType();
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return tl::make_unexpected(invalid_column(statement, index, type));
  return std::optional<std::string>(column.getString());
}

}  // namespace

std::string_view source_label(SessionSource source) {
  switch (source) {
    case SessionSource::Conversation:
      return "conversation";
    case SessionSource::Trace:
      return "trace";
    default:
      return "session";
  }
}

Result<std::string, domain::tools::ToolOutput> required_string(
    const json& input, const std::vector<std::string_view>& keys) {
  if (auto value = first_non_blank_string(input, keys)) return *value;
  const std::string first(keys.empty() ? std::string_view() : keys.front());
  domain::tools::ToolOutput failed =
      domain::tools::ToolOutput::error("'" + first + "' is required and must not be empty.");
  failed.error_kind = domain::tools::ToolErrorKind{first};
  return tl::make_unexpected(std::move(failed));
}

std::size_t optional_usize(const json& input, std::string_view key, std::size_t default_value,
                           std::size_t max) {
  std::optional<std::uint64_t> value = input_uint(input, key);
  if (auto raw = input_string(input, key)) {
    // A text of digits, with an optional leading "+".
    std::string_view text = core::trim_view(*raw);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t parsed = 0;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      if (ec == std::errc() && end == text.data() + text.size()) value = parsed;
    }
  }
  std::uint64_t chosen = value.value_or(default_value);
  if (chosen == 0) chosen = 1;
  if (chosen > max) chosen = max;
  return static_cast<std::size_t>(chosen);
}

Result<SessionSource, std::string> parse_source(const json& input) {
  if (!input.is_object()) return SessionSource::All;
  auto it = input.find("source");
  if (it == input.end() || !it->is_string()) return SessionSource::All;
  const std::string text = core::trim(it->get_ref<const std::string&>());
  if (text.empty() || text == "all" || text == "any" || text == "session" || text == "sessions") {
    return SessionSource::All;
  }
  if (text == "zentova" || text == "conversation" || text == "conversations" ||
      text == "zentova_conversation") {
    return SessionSource::Conversation;
  }
  if (text == "trace" || text == "traces") return SessionSource::Trace;
  return tl::make_unexpected("Unknown source '" + text +
                             "'. Use 'all', 'conversation', or 'trace'.");
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = core::trim_view(text);
  if (core::scalar_count(trimmed) <= limit) return std::string(trimmed);
  return core::truncate_scalars(trimmed, limit >= 3 ? limit - 3 : 0) + "...";
}

std::string format_bullets(const std::vector<std::string>& notes) {
  std::string out;
  for (const auto& note : notes) out += "- " + note + "\n";
  return out;
}

std::vector<fs::path> trace_store_candidates(const std::optional<std::string>& working_dir) {
  std::vector<fs::path> out;
  if (auto dir = env_text("TRACING_PLATFORM_DATA_DIR")) {
    // Trimmed as the trace service reads it; a blank value names no folder.
    const std::string trimmed = core::trim(*dir);
    if (!trimmed.empty()) push_candidate(out, fs::path(trimmed) / "store.db");
  }
  if (auto db = env_text("TRACING_PLATFORM_DB_PATH")) push_candidate(out, fs::path(*db));
  if (auto root = env_text("ZENTOVA_TRACE_WORKSPACE_ROOT")) {
    push_candidate(out, fs::path(*root) / "data/store.db");
    push_candidate(out, fs::path(*root) / "tracing-platform/data/store.db");
  }
  // Where the trace service keeps its store when nothing overrides it.
  if (auto home = env_text("HOME"); home && !home->empty()) {
    push_candidate(out, fs::path(*home) / ".zentova/observability/tracing-platform/data/store.db");
  }
  if (working_dir) {
    const std::string trimmed = core::trim(*working_dir);
    if (!trimmed.empty()) push_trace_candidates_from_ancestors(out, fs::path(trimmed));
  }
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  if (!ec) push_trace_candidates_from_ancestors(out, current);
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && executable.has_parent_path()) {
    push_trace_candidates_from_ancestors(out, executable.parent_path());
  }
  return out;
}

std::optional<fs::path> resolve_trace_store_path(const std::optional<std::string>& working_dir) {
  for (const auto& candidate : trace_store_candidates(working_dir)) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

Result<std::unique_ptr<SQLite::Database>, std::string> open_trace_store(const fs::path& path) {
  try {
    return std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READONLY, 5000);
  } catch (const std::exception& error) {
    return tl::make_unexpected(std::string(error.what()));
  }
}

Result<TraceConversationRow, std::string> read_trace_conversation_row(SQLite::Statement& statement,
                                                                      int first) {
  TraceConversationRow row;
  std::optional<std::string>* optional_fields[] = {
      &row.agent_name, &row.provider, &row.model, &row.started_at, &row.last_event_at, &row.status};
  auto id = text_column(statement, first);
  if (!id) return tl::make_unexpected(id.error());
  row.id = std::move(*id);
  auto title = text_column(statement, first + 1);
  if (!title) return tl::make_unexpected(title.error());
  row.title = std::move(*title);
  for (int i = 0; i < 6; ++i) {
    auto value = optional_text_column(statement, first + 2 + i);
    if (!value) return tl::make_unexpected(value.error());
    *optional_fields[i] = std::move(*value);
  }
  auto count = statement.getColumn(first + 8);
  if (count.getType() != SQLITE_INTEGER) {
    return tl::make_unexpected(invalid_column(statement, first + 8, count.getType()));
  }
  row.event_count = count.getInt64();
  std::optional<std::string>* tail_fields[] = {&row.actor_type, &row.actor_name, &row.runtime_kind,
                                               &row.failure_message, &row.metadata_json};
  for (int i = 0; i < 5; ++i) {
    auto value = optional_text_column(statement, first + 9 + i);
    if (!value) return tl::make_unexpected(value.error());
    *tail_fields[i] = std::move(*value);
  }
  return row;
}

Result<TraceEventRow, std::string> read_trace_event_row(SQLite::Statement& statement, int first) {
  TraceEventRow row;
  auto timestamp = text_column(statement, first);
  if (!timestamp) return tl::make_unexpected(timestamp.error());
  row.timestamp = std::move(*timestamp);
  auto kind = text_column(statement, first + 1);
  if (!kind) return tl::make_unexpected(kind.error());
  row.kind = std::move(*kind);
  std::optional<std::string>* fields[] = {&row.title, &row.message_text, &row.raw_text, &row.level,
                                          &row.data_json};
  for (int i = 0; i < 5; ++i) {
    auto value = optional_text_column(statement, first + 2 + i);
    if (!value) return tl::make_unexpected(value.error());
    *fields[i] = std::move(*value);
  }
  return row;
}

std::string trace_event_text(const TraceEventRow& row) {
  std::vector<std::string> parts;
  auto add = [&](const std::optional<std::string>& value, bool bracket) {
    if (!value) return;
    std::string trimmed = core::trim(*value);
    if (trimmed.empty()) return;
    parts.push_back(bracket ? "[" + trimmed + "]" : std::move(trimmed));
  };
  add(row.level, true);
  add(row.title, false);
  add(row.message_text, false);
  add(row.raw_text, false);
  if (parts.empty()) add(row.data_json, false);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

std::string or_dash(const std::optional<std::string>& value) {
  if (!value || core::is_blank(*value)) return "-";
  return *value;
}

bool is_not_found(const DomainError& error) {
  return error.kind() == DomainError::Kind::SessionNotFound ||
         error.kind() == DomainError::Kind::NotFound;
}

}  // namespace zentova::infra::tools::session_history_operations
