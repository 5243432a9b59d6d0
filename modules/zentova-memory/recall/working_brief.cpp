#include "modules/zentova-memory/recall/working_brief.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/search_text.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"
#include "modules/zentova-memory/recall/brief_builder.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "modules/zentova-memory/search/query_matching.hpp"
#include "modules/zentova-memory/search/query_terms.hpp"

namespace zentova::memory {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::size_t kSummaryChars = 260;
constexpr std::size_t kMaxReasons = 4;
constexpr std::size_t kMaxOverlapTerms = 4;
constexpr std::size_t kMaxLinks = 2;
constexpr double kMinScore = 12;

bool is_expired(const WikiPage& page, Clock::time_point now) {
  if (!page.expires_at) return false;
  const auto at = read_memory_date(*page.expires_at);
  return at && *at < now;
}

// Trimmed, ASCII lower-cased, blanks and hyphens made "_".
std::string relation_type_key(std::string_view relation) {
  std::string key = core::ascii_lower(core::trim_view(relation));
  std::replace(key.begin(), key.end(), ' ', '_');
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

bool invalidates_target(std::string_view relation) {
  const std::string key = relation_type_key(relation);
  return key == "corrects" || key == "invalidates" || key == "contradicts" || key == "supersedes";
}

// The pages a live page corrects, invalidates, contradicts or supersedes.
std::unordered_set<std::string_view> invalidated_page_ids(const std::vector<WikiPage>& pages,
                                                          Clock::time_point now) {
  std::unordered_set<std::string_view> ids;
  RelationNameTest invalidates(invalidates_target);
  for (const auto& page : pages) {
    if (page.archived || is_expired(page, now)) continue;
    for (const auto& relation : page.relations) {
      if (!invalidates(relation.relation)) continue;
      if (!relation_is_active_for_current_truth(relation, now)) continue;
      if (relation.target_page_id) {
        ids.insert(*relation.target_page_id);
      } else if (relation.target.find("::") != std::string::npos) {
        ids.insert(relation.target);
      }
    }
  }
  return ids;
}

// The word's root when it has one that `word` could reach: a word shares its root with the
// term only when it starts with the term's root and is at most three bytes longer.
bool shares_root(std::string_view word, const std::string& term_root) {
  if (!word.starts_with(term_root) || word.size() > term_root.size() + 3) return false;
  return derive_relation_root(word) == term_root;
}

bool has_whole_word(std::string_view text, std::string_view word) {
  std::size_t at = text.find(word);
  while (at != std::string_view::npos) {
    const bool starts = at == 0 || text[at - 1] == ' ';
    const std::size_t end = at + word.size();
    if (starts && (end == text.size() || text[end] == ' ')) return true;
    at = text.find(word, at + 1);
  }
  return false;
}

// A term of four bytes or more occurs in the text or shares its root with one of its words; a
// shorter term only matches an equal word.
struct OverlapTerm {
  std::string term;
  std::string root;
};
bool term_matches_text(std::string_view text, const OverlapTerm& term) {
  if (term.term.size() < 4) return has_whole_word(text, term.term);
  if (text.find(term.term) != std::string_view::npos) return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      if (i > start && shares_root(text.substr(start, i - start), term.root)) return true;
      start = i + 1;
    }
  }
  return false;
}

// The reasons of a brief entry, in the order they are written.
enum class Reason : unsigned {
  Importance,
  ShortTerm,
  Weekly,
  GoalHorizon,
  WorkContext,
  Preference,
  Values,
  Links,
  QueryEntity,
  QueryOverlap,
};

struct Candidate {
  const WikiPage* page = nullptr;
  double score = 0;
  unsigned reasons = 0;  // bits by Reason
};

// The first four reasons joined with ", "; "stable memory" when there are none.
std::string why_text(const WikiPage& page, unsigned reasons) {
  static constexpr std::string_view kFixed[] = {"",
                                                "short-term horizon",
                                                "weekly horizon",
                                                "goal horizon",
                                                "active work context",
                                                "preference",
                                                "canonical values",
                                                "active graph links",
                                                "query entity",
                                                "query overlap"};
  if (reasons == 0) return "stable memory";
  std::string why;
  std::size_t written = 0;
  for (unsigned bit = 0; bit < std::size(kFixed) && written < kMaxReasons; ++bit) {
    if ((reasons & (1u << bit)) == 0) continue;
    if (written++ > 0) why += ", ";
    if (bit == static_cast<unsigned>(Reason::Importance)) {
      why += core::ascii_lower(page.importance);
      why += " importance";
    } else {
      why += kFixed[bit];
    }
  }
  return why;
}

}  // namespace

unsigned importance_weight(std::string_view importance) {
  if (core::ascii_iequals(importance, "low")) return 1;
  if (core::ascii_iequals(importance, "medium")) return 2;
  if (core::ascii_iequals(importance, "high")) return 3;
  if (core::ascii_iequals(importance, "critical")) return 4;
  return 0;
}

std::string working_brief_summary(const WikiPage& page) {
  return working_brief_summary(page, Clock::now());
}

std::string working_brief_summary(const WikiPage& page, Clock::time_point now) {
  const std::string* source = &page.summary;
  if (core::is_blank(page.summary))
    source = page.values.empty() ? &page.excerpt : &page.values.front().summary;
  std::string text = compact_text(*source, kSummaryChars);

  std::vector<std::string> links;
  for (const auto& relation : page.relations) {
    if (links.size() == kMaxLinks) break;
    if (!relation_is_active_for_current_truth(relation, now)) continue;
    std::string link = relation.relation;
    std::replace(link.begin(), link.end(), '_', ' ');
    link += ' ';
    link += relation.target_title ? *relation.target_title : relation.target;
    links.push_back(std::move(link));
  }
  std::sort(links.begin(), links.end());
  if (!links.empty()) text += ". Links: " + core::join(links, "; ");
  return text;
}

MemoryWorkingBrief build_working_memory_brief(const std::vector<WikiPage>& pages,
                                              MemoryQueryFrame frame, std::size_t max_entries,
                                              std::size_t max_chars) {
  return build_working_memory_brief(pages, std::move(frame), max_entries, max_chars, Clock::now());
}

MemoryWorkingBrief build_working_memory_brief(const std::vector<WikiPage>& pages,
                                              MemoryQueryFrame frame, std::size_t max_entries,
                                              std::size_t max_chars, Clock::time_point now) {
  return build_brief(pages, nullptr, std::move(frame), max_entries, max_chars, now);
}

std::size_t query_overlap_count(std::string_view normalized_text,
                                const std::vector<std::string>& terms) {
  std::size_t matched = 0;
  for (const auto& term : terms) {
    if (matched == kMaxOverlapTerms) break;
    if (term_matches_text(normalized_text, OverlapTerm{term, derive_relation_root(term)}))
      ++matched;
  }
  return matched;
}

std::vector<std::uint8_t> query_overlap_counts(const SearchCorpus& corpus,
                                               const std::vector<std::string>& terms) {
  const std::size_t n = corpus.size();
  std::vector<std::uint8_t> counts(n, 0);
  if (terms.empty()) return counts;
  // Every word of a page's normalised searchable text is a token of the index with the page in
  // its postings, so the pages a term matches are read from the tokens it matches.
  std::vector<std::uint32_t> seen(n, 0);
  std::uint32_t round = 0;
  for (const auto& text : terms) {
    ++round;
    const OverlapTerm term{text, derive_relation_root(text)};
    const auto mark = [&](TermId id) {
      for (const std::uint32_t page : corpus.postings(id)) {
        if (seen[page] == round) continue;
        seen[page] = round;
        if (counts[page] < kMaxOverlapTerms) ++counts[page];
      }
    };
    if (term.term.size() < 4) {
      if (const TermId id = corpus.id_of(term.term); id != kNoTerm) mark(id);
      continue;
    }
    for (const TermId id : corpus.tokens_containing(term.root)) {
      const std::string& token = corpus.term(id);
      if (token.find(term.term) != std::string::npos || shares_root(token, term.root)) mark(id);
    }
  }
  // The index also holds the words of the title and the summary normalised on their own; they
  // differ from the searchable text's words only where lower-casing turned a letter into an
  // ASCII one: U+0130 (to "i" and a combining dot) and U+212A, the Kelvin sign (to "k"). Such
  // pages are counted on their text.
  const auto lowers_to_ascii = [](const std::string& t) {
    return t.find("\xC4\xB0") != std::string::npos || t.find("\xE2\x84\xAA") != std::string::npos;
  };
  // The index may not hold such a page under the ASCII word at all, so a zero count proves
  // nothing there either.
  for (std::size_t i = 0; i < n; ++i) {
    const WikiPage& page = corpus.pages()[i];
    if (lowers_to_ascii(page.title) || lowers_to_ascii(page.summary))
      counts[i] = static_cast<std::uint8_t>(
          query_overlap_count(normalize_query_text(searchable_page_text(page)), terms));
  }
  return counts;
}

MemoryWorkingBrief build_brief(const std::vector<WikiPage>& pages,
                               const std::vector<std::uint8_t>* overlap, MemoryQueryFrame frame,
                               std::size_t max_entries, std::size_t max_chars,
                               Clock::time_point now) {
  const auto invalidated = invalidated_page_ids(pages, now);
  const std::unordered_set<std::string_view> entities(frame.entities.begin(), frame.entities.end());
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const WikiPage& page = pages[i];
    if (page.archived || is_expired(page, now) || invalidated.count(page.id) != 0) continue;
    Candidate c{&page, 0, 0};
    const auto add = [&](double points, std::optional<Reason> reason) {
      c.score += points;
      if (reason) c.reasons |= 1u << static_cast<unsigned>(*reason);
    };
    if (const unsigned w = importance_weight(page.importance); w > 0)
      add(8.0 * w, Reason::Importance);
    switch (page.horizon) {
      case MemoryHorizon::ShortTerm:
        add(22, Reason::ShortTerm);
        break;
      case MemoryHorizon::Weekly:
        add(14, Reason::Weekly);
        break;
      case MemoryHorizon::LongTerm:
        add(4, std::nullopt);
        break;
      case MemoryHorizon::Goal:
        add(18, Reason::GoalHorizon);
        break;
    }
    switch (page.entity_kind) {
      case MemoryEntityKind::Person:
      case MemoryEntityKind::Organization:
        add(8, std::nullopt);
        break;
      case MemoryEntityKind::Project:
      case MemoryEntityKind::Goal:
        add(16, Reason::WorkContext);
        break;
      case MemoryEntityKind::Preference:
        add(28, Reason::Preference);
        break;
      default:
        break;
    }
    if (page.knowledge_section == MemoryKnowledgeSection::Projects) add(10, std::nullopt);
    if (!page.values.empty()) add(4, Reason::Values);
    if (std::any_of(page.relations.begin(), page.relations.end(), [&](const MemoryRelation& r) {
          return relation_is_active_for_current_truth(r, now);
        }))
      add(4, Reason::Links);
    if (!entities.empty() && entities.count(page.title) != 0) add(24, Reason::QueryEntity);
    if (!frame.terms.empty()) {
      const std::size_t matched =
          overlap
              ? (*overlap)[i]
              : query_overlap_count(normalize_query_text(searchable_page_text(page)), frame.terms);
      if (matched > 0) add(6.0 * static_cast<double>(matched), Reason::QueryOverlap);
    }
    if (c.score < kMinScore) continue;
    candidates.push_back(c);
  }

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.score != b.score) return a.score > b.score;
                     if (a.page->updated_at != b.page->updated_at)
                       return a.page->updated_at > b.page->updated_at;
                     return a.page->title < b.page->title;
                   });

  MemoryWorkingBrief brief;
  std::size_t cost = 0;
  for (auto& c : candidates) {
    if (brief.entries.size() >= max_entries) break;
    std::string why = why_text(*c.page, c.reasons);
    std::string text = working_brief_summary(*c.page, now);
    const std::size_t next = cost + core::scalar_count(text) + core::scalar_count(why) + 8;
    if (!brief.entries.empty() && next > max_chars) break;
    cost = next;
    brief.entries.push_back(
        MemoryBriefEntry{WikiPageSummary::from(*c.page), c.score, std::move(why), std::move(text)});
  }
  brief.generated_at = core::rfc3339_utc(now, core::kRfc3339AutoOffset);
  brief.query_frame = std::move(frame);
  brief.max_chars = max_chars;
  return brief;
}

Result<MemoryWorkingBrief, MemoryError> working_memory_brief(
    const MemoryWorkspace& workspace, const std::optional<std::string>& question,
    std::size_t max_entries, std::size_t max_chars) {
  auto snapshot = current_search_snapshot(workspace);
  if (!snapshot) return fail(std::move(snapshot.error()));
  const SearchCorpus& corpus = **snapshot;
  MemoryQueryFrame frame = build_memory_query_frame(question.value_or(std::string()),
                                                    corpus.pages(), corpus.relation_vocabulary());
  return build_brief_from_corpus(corpus, std::move(frame), max_entries, max_chars, Clock::now());
}

MemoryWorkingBrief build_brief_from_corpus(const SearchCorpus& corpus, MemoryQueryFrame frame,
                                           std::size_t max_entries, std::size_t max_chars,
                                           Clock::time_point now) {
  const auto overlap = query_overlap_counts(corpus, frame.terms);
  return build_brief(corpus.pages(), &overlap, std::move(frame), max_entries, max_chars, now);
}

}  // namespace zentova::memory
