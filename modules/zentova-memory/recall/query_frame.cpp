#include "modules/zentova-memory/recall/query_frame.hpp"

#include <algorithm>
#include <array>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/search/query_terms.hpp"

namespace zentova::memory {
namespace {

constexpr std::size_t kMaxEntities = 8;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return text.find(part) != text.npos; });
}
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// The question kinds the intents are read from, tested on the normalised question.
struct QuestionKinds {
  bool asks_current = false;
  bool asks_order = false;
  bool asks_when = false;
  bool asks_count = false;
  bool asks_experience_count = false;
};

QuestionKinds question_kinds(std::string_view q) {
  QuestionKinds kinds;
  kinds.asks_count = contains_any(q, {"how many", "number of", "count of"});
  kinds.asks_experience_count =
      kinds.asks_count &&
      contains_any(q, {"have i ", "did i ", "worked on", "currently leading", "participated in",
                       "bought", "purchased", "passed since"});
  const bool speaks_of_now = contains_any(q, {" current ", "currently", "latest", "most recent",
                                              "right now", "these days", "now ", " still "}) ||
                             q.starts_with("current ") || q.ends_with(" now");
  const bool asks_what_is = starts_with_any(
      q, {"what is ", "what are ", "which is ", "which are ", "who is ", "who are "});
  kinds.asks_current = speaks_of_now && asks_what_is && !kinds.asks_count;
  kinds.asks_order = contains_any(q, {"timeline", "sequence", "in order", "came first", "came next",
                                      "what happened first", "what happened next"});
  kinds.asks_when = contains_any(q, {" when ", "what date", "which date", "how many months",
                                     "how many days", "how many weeks", "how many years"}) ||
                    q.starts_with("when ");
  return kinds;
}

// Whether the normalised title or one alias of the page is named in the question.
bool page_is_named(const WikiPage& page, std::string_view normalized_query) {
  const auto named = [&](std::string_view text) {
    const std::string normalized = normalize_query_text(text);
    return normalized.size() > 3 && normalized_query.find(normalized) != std::string_view::npos;
  };
  if (named(page.title)) return true;
  return std::any_of(page.aliases.begin(), page.aliases.end(), named);
}

template <class RelationLike>
MemoryQueryFrame build_frame(std::string_view question, const std::vector<WikiPage>& pages,
                             RelationLike&& relation_like) {
  MemoryQueryFrame frame;
  frame.query = std::string(core::trim_view(question));
  frame.normalized_query = normalize_query_text(question);

  frame.terms = query_tokens(frame.normalized_query);
  std::sort(frame.terms.begin(), frame.terms.end());
  frame.terms.erase(std::unique(frame.terms.begin(), frame.terms.end()), frame.terms.end());

  if (!frame.normalized_query.empty()) {
    for (const auto& page : pages) {
      if (page_is_named(page, frame.normalized_query)) frame.entities.push_back(page.title);
    }
  }
  std::sort(frame.entities.begin(), frame.entities.end());
  frame.entities.erase(std::unique(frame.entities.begin(), frame.entities.end()),
                       frame.entities.end());
  if (frame.entities.size() > kMaxEntities) frame.entities.resize(kMaxEntities);

  for (const auto& term : frame.terms) {
    if (is_temporal_word(term)) frame.temporal_terms.push_back(term);
  }

  const QuestionKinds kinds = question_kinds(frame.normalized_query);
  if (kinds.asks_current) frame.intents.emplace_back("current_value");
  if (relation_like(frame.normalized_query)) frame.intents.emplace_back("relation_lookup");
  if (!frame.temporal_terms.empty() || kinds.asks_order || kinds.asks_when)
    frame.intents.emplace_back("temporal_reasoning");
  if (kinds.asks_count || kinds.asks_experience_count)
    frame.intents.emplace_back("count_or_collection");
  return frame;
}

}  // namespace

bool is_temporal_word(std::string_view word) {
  static constexpr std::array<std::string_view, 32> kWords{
      "week",      "year",      "june",      "july",     "today",    "after",    "month",
      "march",     "april",     "latest",    "recent",   "before",   "monday",   "friday",
      "sunday",    "august",    "current",   "tuesday",  "january",  "october",  "tomorrow",
      "recently",  "previous",  "thursday",  "saturday", "february", "november", "december",
      "yesterday", "currently", "wednesday", "september"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

MemoryQueryFrame build_memory_query_frame(std::string_view question,
                                          const std::vector<WikiPage>& pages) {
  return build_frame(question, pages, [&](std::string_view normalized) {
    return query_is_relation_like(normalized, pages);
  });
}

MemoryQueryFrame build_memory_query_frame(std::string_view question,
                                          const std::vector<WikiPage>& pages,
                                          const std::unordered_set<std::string>& vocabulary) {
  return build_frame(question, pages, [&](std::string_view normalized) {
    return query_is_relation_like(normalized, vocabulary);
  });
}

}  // namespace zentova::memory
