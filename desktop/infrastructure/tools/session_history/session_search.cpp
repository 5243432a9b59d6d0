#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/conversations/conversation_repository.hpp"
#include "desktop/infrastructure/tools/session_history/history_inputs.hpp"
#include "desktop/infrastructure/tools/session_history/session_history_operations.hpp"

namespace zentova::infra::tools::session_history_operations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kMaxMatches = 5;
constexpr int kTraceConversationLimit = 500;
constexpr int kTraceEventLimit = 800;

class QueryMatcher {
 public:
  explicit QueryMatcher(std::string_view query) : query_(core::unicode_lower(core::trim(query))) {
    std::set<std::string> seen;
    for (auto& term : core::split_white_space(query_)) {
      if (seen.insert(term).second) terms_.push_back(std::move(term));
    }
  }

  const std::string& query() const { return query_; }
  const std::vector<std::string>& terms() const { return terms_; }

  bool matches(std::string_view text) const {
    if (query_.empty()) return false;
    const std::string lowered = core::unicode_lower(text);
    if (lowered.find(query_) != std::string::npos) return true;
    return std::all_of(terms_.begin(), terms_.end(), [&](const std::string& term) {
      return lowered.find(term) != std::string::npos;
    });
  }

  std::uint64_t score(std::string_view text) const {
    if (query_.empty()) return 0;
    const std::string lowered = core::unicode_lower(text);
    std::uint64_t total = lowered.find(query_) != std::string::npos ? 4 : 0;
    for (const auto& term : terms_) {
      if (lowered.find(term) != std::string::npos) ++total;
    }
    return total;
  }

 private:
  std::string query_;
  std::vector<std::string> terms_;
};

struct SessionSearchResult {
  std::string id;
  std::string title;
  std::string updated_at;
  std::string summary;
  std::vector<std::string> matches;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::uint64_t score = 0;
  SessionSource source = SessionSource::Conversation;
};

void order_results(std::vector<SessionSearchResult>& results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const SessionSearchResult& a, const SessionSearchResult& b) {
                     if (a.score != b.score) return a.score > b.score;
                     if (a.updated_at != b.updated_at) {
                       if (a.updated_at.empty()) return false;
                       if (b.updated_at.empty()) return true;
                       return a.updated_at > b.updated_at;
                     }
                     return a.id < b.id;
                   });
}

void keep_first(std::vector<SessionSearchResult>& results, std::size_t limit) {
  order_results(results);
  if (results.size() > limit) results.resize(limit);
}

void push_match(const QueryMatcher& matcher, std::vector<std::string>& matches,
                std::uint64_t& score, std::string_view label, std::string_view text,
                std::uint64_t weight) {
  if (matches.size() >= kMaxMatches) return;
  if (!matcher.matches(text)) return;
  matches.push_back(fmt::format("{}: {}", label, truncate_chars(text, 260)));
  score += weight + matcher.score(text);
}

std::string message_search_text(const domain::StoredMessage& message) {
  std::vector<std::string> parts;
  std::string content = core::trim(message.content);
  if (!content.empty()) parts.push_back(std::move(content));
  if (message.thinking) {
    std::string thinking = core::trim(*message.thinking);
    if (!thinking.empty()) parts.push_back("thinking: " + thinking);
  }
  if (message.tool_call) {
    parts.push_back(fmt::format("tool call {} {}", message.tool_call->name,
                                truncate_chars(core::dump_json(message.tool_call->input), 600)));
  }
  if (message.tool_result) {
    parts.push_back(fmt::format("tool result {} {}", message.tool_result->tool_call_id,
                                truncate_chars(message.tool_result->output, 260)));
  }
  if (message.content_segments) {
    parts.push_back("segments " + truncate_chars(core::dump_json(*message.content_segments), 600));
  }
  return core::join(parts, "\n");
}

std::vector<SessionSearchResult> search_conversations(
    const std::vector<domain::Conversation>& conversations, const QueryMatcher& matcher,
    std::size_t limit) {
  std::vector<SessionSearchResult> results;
  for (const auto& conversation : conversations) {
    std::vector<std::string> matches;
    std::uint64_t score = 0;
    push_match(matcher, matches, score, "title", conversation.title, 4);
    if (conversation.gist) {
      push_match(matcher, matches, score, "gist summary", conversation.gist->summary, 3);
      push_match(matcher, matches, score, "gist topics",
                 core::join(conversation.gist->topics, ", "), 2);
      push_match(matcher, matches, score, "gist outcomes",
                 core::join(conversation.gist->outcomes, ", "), 2);
    }
    std::size_t number = 0;
    for (const auto& message : conversation.messages) {
      ++number;
      if (matches.size() >= kMaxMatches) break;
      const std::string text = message_search_text(message);
      if (matcher.matches(text)) {
        matches.push_back(
            fmt::format("{} #{}: {}", message.role, number, truncate_chars(text, 260)));
        score += 1 + matcher.score(text);
      }
    }
    if (conversation.metadata) {
      push_match(matcher, matches, score, "metadata", core::dump_json(*conversation.metadata), 1);
    }
    if (conversation.session_snapshot) {
      push_match(matcher, matches, score, "session snapshot",
                 core::dump_json(*conversation.session_snapshot), 1);
    }
    if (score == 0) continue;
    SessionSearchResult result;
    result.id = conversation.id;
    result.title = conversation.title;
    result.updated_at = conversation.updated_at;
    result.summary = fmt::format("{} messages", conversation.messages.size());
    result.matches = std::move(matches);
    result.provider = conversation.provider_id;
    result.model = conversation.model_id;
    result.score = score;
    result.source = SessionSource::Conversation;
    results.push_back(std::move(result));
  }
  keep_first(results, limit);
  return results;
}

// "\" first, so the escapes added for "%" and "_" stay single.
std::string escape_like(std::string_view term) {
  std::string out;
  for (char c : term) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

struct TraceSearchOutcome {
  std::vector<SessionSearchResult> results;
  std::optional<std::string> skipped_note;
};

Result<TraceSearchOutcome, std::string> search_trace_store_path(const fs::path& path,
                                                                const QueryMatcher& matcher,
                                                                std::size_t limit) {
  auto db = open_trace_store(path);
  if (!db) return tl::make_unexpected("failed to open trace store read-only: " + db.error());

  // Sessions. A row that cannot be read is skipped and counted rather than failing the list.
  std::vector<TraceConversationRow> rows;
  std::size_t unreadable = 0;
  {
    std::optional<SQLite::Statement> statement;
    try {
      statement.emplace(**db, fmt::format("SELECT {} FROM conversations ORDER BY "
                                          "COALESCE(last_event_at, started_at, updated_at, id) "
                                          "DESC LIMIT ?1",
                                          kTraceConversationColumns));
      statement->bind(1, kTraceConversationLimit);
    } catch (const std::exception& error) {
      return tl::make_unexpected(std::string("failed to prepare trace conversation query: ") +
                                 error.what());
    }
    try {
      while (statement->executeStep()) {
        auto row = read_trace_conversation_row(*statement);
        if (row) {
          rows.push_back(std::move(*row));
        } else {
          ++unreadable;
        }
      }
    } catch (const std::exception& error) {
      return tl::make_unexpected(std::string("failed to query trace conversations: ") +
                                 error.what());
    }
  }

  // Events passing the one-term pre-filter, newest first.
  std::map<std::string, std::vector<std::string>> snippets;
  {
    const std::string& term = matcher.terms().empty() ? matcher.query() : matcher.terms().front();
    std::optional<SQLite::Statement> statement;
    try {
      statement.emplace(
          **db,
          fmt::format("SELECT conversation_id, {} FROM events WHERE "
                      "lower(coalesce(searchable_text, '') || ' ' || coalesce(title, '') || ' ' "
                      "|| coalesce(message_text, '') || ' ' || coalesce(raw_text, '')) "
                      "LIKE ?1 ESCAPE '\\' ORDER BY timestamp DESC LIMIT ?2",
                      kTraceEventColumns));
      statement->bind(1, "%" + escape_like(term) + "%");
      statement->bind(2, kTraceEventLimit);
    } catch (const std::exception& error) {
      return tl::make_unexpected(std::string("failed to prepare trace event query: ") +
                                 error.what());
    }
    try {
      while (statement->executeStep()) {
        auto conversation_id = statement->getColumn(0);
        if (conversation_id.getType() != SQLITE_TEXT) {
          return tl::make_unexpected(
              fmt::format("failed to map trace event: Invalid column type {} at index: 0, name: "
                          "conversation_id",
                          conversation_id.isNull() ? "Null" : "Integer"));
        }
        auto row = read_trace_event_row(*statement, 1);
        if (!row) return tl::make_unexpected("failed to map trace event: " + row.error());
        const std::string text = trace_event_text(*row);
        auto& list = snippets[conversation_id.getString()];
        if (matcher.matches(text) && list.size() < kMaxMatches) {
          list.push_back(fmt::format("trace event: {} {} {}",
                                     core::is_blank(row->timestamp) ? "-" : row->timestamp,
                                     row->kind, truncate_chars(text, 260)));
        }
      }
    } catch (const std::exception& error) {
      return tl::make_unexpected(std::string("failed to query trace events: ") + error.what());
    }
  }

  TraceSearchOutcome outcome;
  for (const auto& row : rows) {
    std::vector<std::string> matches;
    std::uint64_t score = 0;
    const std::vector<std::string> fields = {row.id,
                                             row.title,
                                             row.agent_name.value_or(""),
                                             row.provider.value_or(""),
                                             row.model.value_or(""),
                                             row.status.value_or(""),
                                             row.actor_type.value_or(""),
                                             row.actor_name.value_or(""),
                                             row.runtime_kind.value_or(""),
                                             row.failure_message.value_or(""),
                                             row.metadata_json.value_or("")};
    const std::string summary_text = core::join(fields, " ");
    if (matcher.matches(summary_text)) {
      matches.push_back("trace summary: " + truncate_chars(summary_text, 260));
      score = matcher.score(summary_text) + 3;
    }
    if (auto it = snippets.find(row.id); it != snippets.end()) {
      for (std::size_t i = 0; i < it->second.size() && i < 4; ++i) matches.push_back(it->second[i]);
      score += 2 * it->second.size();
    }
    if (score == 0) continue;
    SessionSearchResult result;
    result.id = row.id;
    result.title = row.title;
    result.updated_at = row.last_event_at.value_or(row.started_at.value_or(""));
    result.summary = fmt::format("agent={}; status={}; events={}", or_dash(row.agent_name),
                                 or_dash(row.status), row.event_count);
    result.matches = std::move(matches);
    result.provider = row.provider;
    result.model = row.model;
    result.score = score;
    result.source = SessionSource::Trace;
    outcome.results.push_back(std::move(result));
  }
  keep_first(outcome.results, limit);
  if (unreadable > 0) {
    outcome.skipped_note = fmt::format("Skipped {} unreadable trace rows in {}.", unreadable,
                                       core::to_valid_utf8(path.string()));
  }
  return outcome;
}

std::string replace_newlines(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string format_result(const SessionSearchResult& result) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format(
      "- [{}] id={} title=\"{}\" updated={} score={}", source_label(result.source), result.id,
      truncate_chars(result.title, 120),
      result.updated_at.empty() || core::is_blank(result.updated_at) ? "-" : result.updated_at,
      result.score));
  std::string detail;
  if (result.provider && result.model) {
    detail =
        fmt::format("provider={} model={}; {}", *result.provider, *result.model, result.summary);
  } else if (result.provider) {
    detail = fmt::format("provider={}; {}", *result.provider, result.summary);
  } else if (result.model) {
    detail = fmt::format("model={}; {}", *result.model, result.summary);
  } else {
    detail = result.summary;
  }
  if (!core::is_blank(detail)) lines.push_back("  " + detail);
  for (const auto& match : result.matches) lines.push_back("  match: " + replace_newlines(match));
  nlohmann::ordered_json read;
  read["source"] = source_label(result.source);
  read["session_id"] = result.id;
  lines.push_back("  read: session_read " + core::dump_json(read));
  return core::join(lines, "\n");
}

}  // namespace

fs::path default_data_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !core::is_valid_utf8(home)) return fs::path(".") / ".zentova";
  return fs::path(home) / ".zentova";
}

ToolOutput session_search(const json& input, const std::optional<std::string>& working_dir) {
  return session_search_with_repository(input, working_dir, default_data_dir());
}

ToolOutput session_search_with_repository(const json& input,
                                          const std::optional<std::string>& working_dir,
                                          const fs::path& data_dir) {
  auto query = required_string(input, {"query"});
  if (!query) return query.error();
  const QueryMatcher matcher(*query);
  auto source = parse_source(input);
  if (!source) return ToolOutput::error(source.error());
  const std::size_t limit = optional_usize(input, "limit", 8, 20);

  std::vector<SessionSearchResult> results;
  std::vector<std::string> notes;
  if (*source != SessionSource::Trace) {
    auto conversations = infra::ConversationRepository(data_dir).list_conversations_read_only();
    if (!conversations) {
      notes.push_back("Saved conversation search failed: " + conversations.error().to_string());
    } else {
      auto found = search_conversations(*conversations, matcher, limit);
      results.insert(results.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    }
  }
  if (*source != SessionSource::Conversation) {
    auto store = resolve_trace_store_path(working_dir);
    if (!store) {
      if (*source == SessionSource::Trace)
        return ToolOutput::error(std::string(kTraceStoreNotFound));
      notes.push_back("Trace store not found; searched saved Zentova conversations only.");
    } else {
      auto found = search_trace_store_path(*store, matcher, limit);
      if (!found) {
        notes.push_back(fmt::format("Trace search skipped for {}: {}",
                                    core::to_valid_utf8(store->string()), found.error()));
      } else {
        if (found->skipped_note) notes.push_back(*found->skipped_note);
        results.insert(results.end(), std::make_move_iterator(found->results.begin()),
                       std::make_move_iterator(found->results.end()));
      }
    }
  }
  keep_first(results, limit);

  std::string text;
  if (results.empty()) {
    text = fmt::format("No saved sessions matched '{}'.", *query);
    if (!notes.empty()) text += "\n\nNotes:\n" + format_bullets(notes);
    return ToolOutput::success(std::move(text));
  }
  text = fmt::format(
      "Session search results for '{}' ({} shown). Use session_read with source/id for full "
      "context.\n",
      *query, results.size());
  for (const auto& result : results) text += "\n" + format_result(result);
  if (!notes.empty()) text += "\nNotes:\n" + format_bullets(notes);
  return ToolOutput::success(std::move(text));
}

}  // namespace zentova::infra::tools::session_history_operations
