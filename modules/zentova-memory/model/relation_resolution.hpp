#pragma once

// Turning the loose references between loaded pages into a graph: relation targets resolved to
// page ids and titles, links typed by the kinds of their two pages, and derived relations for the
// people, places, organizations and projects a page mentions. Also the seed page of a question.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

// Same pages, same order, relations resolved and mention relations appended.
std::vector<WikiPage> resolve_relations(std::vector<WikiPage> pages);

// A page other pages' texts can mention: a person, place, organization or project with terms.
struct MentionCandidate {
  std::string id;
  std::string title;
  MemoryEntityKind kind = MemoryEntityKind::Note;
  std::vector<std::string> terms;  // entity_terms
  bool operator==(const MentionCandidate&) const = default;
};
std::optional<MentionCandidate> mention_candidate(const WikiPage& page);

// What resolving one page reads of the whole list besides the page itself: the page id of every
// lower-cased name, the title, kind and last position of every id, and the mention candidates in
// list order (with one automaton over their terms).
class RelationLookups {
 public:
  // `previous` lends its candidate automaton when the candidates are the same.
  explicit RelationLookups(const std::vector<WikiPage>& pages,
                           const RelationLookups* previous = nullptr);
  ~RelationLookups();
  RelationLookups(const RelationLookups&) = delete;
  RelationLookups& operator=(const RelationLookups&) = delete;

  const std::string* page_id_named(const std::string& lowered) const;
  const std::string* title_of(const std::string& id) const;
  std::optional<MemoryEntityKind> kind_of(const std::string& id) const;
  std::optional<std::size_t> last_with_id(const std::string& id) const;
  const std::vector<MentionCandidate>& candidates() const;
  bool same_candidates(const RelationLookups& other) const;

  struct Candidates;

 private:
  friend void resolve_marked_relations(std::vector<WikiPage>&, const RelationLookups&,
                                       const std::vector<char>&,
                                       std::vector<std::vector<std::uint64_t>>*);
  struct Last {
    std::size_t position = 0;
    MemoryEntityKind kind = MemoryEntityKind::Note;
  };
  std::unordered_map<std::string, std::string> names_;
  std::unordered_map<std::string, std::string> titles_;
  std::unordered_map<std::string, Last> last_;
  std::shared_ptr<const Candidates> candidates_;
};

// Resolves the pages marked in `marked`, which hold their relations as parsed, among `pages`
// with `lookups` built over the same list; pages not marked are left as they are. Every page
// sharing an id with a marked page must be marked too (a link's type reads the search text of
// the last page with its source's id). For each marked page, `mention_terms` (when given)
// receives the sorted mention_term_hash of every candidate term its mention text holds.
void resolve_marked_relations(std::vector<WikiPage>& pages, const RelationLookups& lookups,
                              const std::vector<char>& marked,
                              std::vector<std::vector<std::uint64_t>>* mention_terms = nullptr);
std::uint64_t mention_term_hash(std::string_view term);
// Which of the pages marked in `which` hold one of `terms` anywhere in their mention text.
std::vector<char> pages_mentioning(const std::vector<WikiPage>& pages,
                                   const std::vector<char>& which,
                                   const std::vector<std::string>& terms);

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
