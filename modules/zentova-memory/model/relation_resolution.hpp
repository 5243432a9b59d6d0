#pragma once

// Turning the loose references between loaded pages into a graph: relation targets resolved to
// page ids and titles, links typed by the kinds of their two pages, and derived relations for the
// people, places, organizations and projects a page mentions. Also the seed page of a question.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

// Same pages, same order, relations resolved and mention relations appended.
std::vector<WikiPage> resolve_relations(std::vector<WikiPage> pages);

// The type of a derived relation from the kinds of its two pages and, for person and
// organization pairs, the phrases of the context and of the source page's search text.
std::string infer_inline_relation_type(MemoryEntityKind source, MemoryEntityKind target,
                                       std::string_view context, std::string_view page_text);

// A one-word term followed by the word "lab" or "labs" (e.g. "acme" in "acme labs").
bool has_ambiguous_entity_suffix(std::string_view term, std::string_view following);

// The body with Markdown links reduced to their text; wiki links stay as written.
std::string reduce_markdown_links(std::string_view body);

// The lower-cased title, summary, reduced body, tags and aliases, one per line.
std::string mention_text(const WikiPage& page);

// Byte range of the first accepted mention of any of `terms` (tried in order) in `text`.
struct MentionMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const MentionMatch&) const = default;
};
// One plain substring scan per term; the resolver reaches the same answers through one
// automaton pass per page.
std::optional<MentionMatch> first_accepted_mention(std::string_view text,
                                                   const std::vector<std::string>& terms);
// Whether the occurrence [start, end) of `term` counts as a mention.
bool mention_occurrence_accepted(std::string_view text, std::string_view term, std::size_t start,
                                 std::size_t end);

// The normalised names a query can name a page by: title, slug and path (with "/" and "-" as
// blanks, the path without ".md"), then the aliases.
std::vector<std::string> seed_page_names(const WikiPage& page);
// The length of the longest of the page's names found as a whole-word phrase in the normalised
// query; 0 when none (names shorter than 3 bytes never count).
std::size_t seed_page_score(std::string_view normalized_query, const WikiPage& page);
// The non-archived page with the highest seed score (ties: the longer title, then the later
// page), or none.
const WikiPage* find_seed_page(const std::vector<WikiPage>& pages, std::string_view query);

}  // namespace zentova::memory
