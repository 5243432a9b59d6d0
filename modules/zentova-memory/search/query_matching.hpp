#pragma once

// Excerpts of hits and the yes-or-no tests by which query words meet page fields; also the
// relational hit map of the relation search and the relation tests shared with recall.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::memory {

// `query` below is the trimmed, lower-cased query as typed (not normalised).

std::string best_excerpt(const WikiPage& page, std::string_view query);
std::string memory_value_excerpt_for_query(const MemoryValue& value, std::string_view query);

struct NegationResult {
  double penalty = 0;
  std::vector<std::string> terms;  // sorted, unique
};
NegationResult negated_query_context_penalty(const WikiPage& page,
                                             const std::vector<std::string>& terms);
// The same check on the page's normalised searchable text, already computed.
NegationResult negated_query_context_penalty_in(std::string_view normalized_page_text,
                                                const std::vector<std::string>& terms);

// From 5 bytes the lower-cased field contains the query; else a normalised word equals it.
bool text_field_matches_query(std::string_view field, std::string_view query);
// From 4 bytes the text contains the word; else a normalised word equals it.
bool text_matches_query_token(std::string_view text, std::string_view word);
bool any_term_matches_query_signal(std::string_view primary, std::string_view secondary,
                                   const std::vector<std::string>& further,
                                   const std::vector<std::string>& words);

// ---- Relational hits

struct RelationalHit {
  double score = 0;
  std::vector<MemorySearchSignal> signals;
};
// Page id to its hit; the insertion order is kept beside it.
struct RelationalHitMap {
  std::unordered_map<std::string, RelationalHit> hits;
  std::vector<std::string> order;
};
void add_inferred_relational_hit(RelationalHitMap& map, const std::string& page_id,
                                 const MemoryRelation& relation, std::string_view label,
                                 double score);

bool relation_is_active_for_current_truth(const MemoryRelation& relation,
                                          std::chrono::system_clock::time_point now);
// "updates", "corrects", "resolves", "supersedes", "invalidates" or "contradicts" once trimmed,
// ASCII-lower-cased and with blanks and "-" made "_".
bool relation_is_repair_hint(std::string_view name);

// A stored date: an RFC 3339 date-time, else a "%Y-%m-%d" date at 00:00 UTC; none when neither.
std::optional<std::chrono::system_clock::time_point> read_memory_date(const std::string& text);

}  // namespace zentova::memory
