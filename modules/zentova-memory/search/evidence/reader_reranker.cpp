#include "modules/zentova-memory/search/evidence/reader_reranker.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/answer_shapes.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/model/temporal_keys.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"
#include "modules/zentova-memory/search/evidence/evidence_profile.hpp"
#include "modules/zentova-memory/search/query_matching.hpp"
#include "modules/zentova-memory/search/reader_query.hpp"

namespace zentova::memory {
namespace {

struct Weights {
  double coverage;
  double per_term;
  double term_cap;
  double coverage_bonus;
  double per_phrase;
  double phrase_cap;
};
constexpr Weights kExperienceCount{10, 1.4, 14, 4, 3, 9};
constexpr Weights kStandard{18, 2.6, 24, 7, 5, 15};

struct TemporalBonus {
  double bonus;
  const char* label;
};

// The question and how every chunk is scored against it, prepared once.
struct ReaderQuestion {
  const EvidenceQuestion& e;
  const ReaderQueryProfile& q;
  Weights w;
};

double shape_score(const ReaderQueryProfile& q, const PageMemo::Chunk& chunk) {
  const std::uint32_t s = chunk.shapes;
  const auto has = [&](AnswerShape bit) { return (s & bit) != 0; };
  double score = 0;
  if (q.first_person && chunk.first_person) score += 5;
  if (q.asks_current_value && has(kShapeCurrentness)) score += 12;
  if (q.asks_duration) score += has(kShapeDuration) ? 34 : -18;
  if (q.asks_count && has(kShapeQuantity)) score += 14;
  if (q.asks_weekday && has(kShapeWeekday)) score += 26;
  if (q.asks_example && has(kShapeExample)) score += 30;
  if (q.asks_subject_count && has(kShapeNamedCount)) score += 38;
  if (q.asks_list_position && has(kShapeList)) score += 18;
  if (q.asks_frequency && has(kShapeFrequency)) score += 22;
  if (q.asks_date && has(kShapeTemporal)) score += 8;
  if (q.asks_sequence && has(kShapeTemporal)) score += 10;
  if (q.mentions_service && chunk.product) score += 28;
  if (q.asks_recent_service && has(kShapeUsageAction) && has(kShapeCurrentness)) score += 42;
  if (q.asks_recommendation) {
    if (has(kShapePreferenceOrAdvice)) score += 38;
    if (has(kShapePersonalInterest)) score += 44;
    if (q.asks_research_recommendation && has(kShapeResourceRecommendation)) score += 48;
  }
  if (q.asks_personal_count && has(kShapeWorkItem)) {
    score += 24;
    if (has(kShapeWorkItemProgress)) score += 28;
  }
  if (q.addresses_assistant && has(kShapeAssistant)) score += 18;
  return score;
}

// The chunk's score; `found` says which of the question's literals match the chunk.
double score_chunk(const ReaderQuestion& rq, const PageMemo::Chunk& chunk,
                   const std::vector<char>& found) {
  const ReaderQueryProfile& q = rq.q;
  const EvidenceQuestion& e = rq.e;
  const Weights& w = rq.w;
  const double m = QuestionMatcher::count(e.anchors, found);
  const double content = static_cast<double>(std::max<std::size_t>(e.content.size(), 1));
  const std::size_t covered = QuestionMatcher::count(e.content, found);
  const double coverage = q.query_terms.empty() ? 0.0 : static_cast<double>(covered) / content;
  double score = 0;
  if (m > 0) score = coverage * w.coverage + std::fmin(m * w.per_term, w.term_cap);
  if (covered >= 2 && coverage >= 0.5) score += w.coverage_bonus;
  if (covered >= 3 && coverage >= 0.75) score += w.coverage_bonus;
  const std::size_t phrases = QuestionMatcher::count(e.phrases, found);
  const bool phrase_matched = phrases > 0;
  if (phrase_matched) score += std::fmin(static_cast<double>(phrases) * w.per_phrase, w.phrase_cap);

  const std::uint32_t shapes = chunk.shapes;
  const std::size_t s = QuestionMatcher::count(e.specific_anchors, found);
  if (!e.specific_anchors.empty()) {
    if (q.asks_recommendation) {
      if (s > 0) {
        score += std::fmin(6.0 * static_cast<double>(s), 18.0);
      } else if ((shapes & kShapePersonalInterest) == 0) {
        score -= 26;
      }
    } else if (q.asks_personal_count || q.asks_frequency || q.asks_duration || q.asks_date ||
               q.asks_subject_count) {
      if (s > 0) {
        score += std::fmin(6.0 * static_cast<double>(s), 18.0);
      } else {
        score -= q.asks_personal_count ? 14 : 24;
      }
    }
  }
  if (!e.action_anchors.empty()) {
    const std::size_t a = QuestionMatcher::count(e.action_anchors, found);
    if (q.asks_duration) {
      score += a > 0 ? std::fmin(8.0 * static_cast<double>(a), 20.0) : -28.0;
    } else if (q.asks_date || q.asks_personal_count) {
      if (a > 0) {
        score += std::fmin(8.0 * static_cast<double>(a), 20.0);
      } else if (q.asks_date) {
        score -= 28;
      } else if (s == 0) {
        score -= 10;
      }
    }
  }
  if (q.asks_list_position && (shapes & kShapeList) != 0 && (phrase_matched || covered >= 2))
    score += 42;
  return score + shape_score(q, chunk);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

std::unordered_map<std::string, TemporalBonus> temporal_bonus_table(
    const std::vector<MemorySearchResult>& results, const PageLookup& pages,
    const MemoSource& memos, bool current) {
  std::vector<std::pair<TemporalKey, std::string_view>> pairs;
  for (const auto& result : results) {
    const WikiPage* page = pages(result.page.id);
    if (page == nullptr) continue;
    const auto& keys = memos.of(*page).temporal_keys;
    if (keys.empty()) continue;
    pairs.emplace_back(keys.back(), page->id);
  }
  std::unordered_map<std::string, TemporalBonus> table;
  if (pairs.size() < 2) return table;
  std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return current ? a.first > b.first : a.first < b.first;
    return a.second < b.second;
  });
  const double n = static_cast<double>(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const double share = 1.0 - static_cast<double>(i) / n;
    table.emplace(std::string(pairs[i].second),
                  current ? TemporalBonus{share * 48.0, "currentness_recency"}
                          : TemporalBonus{share * 8.0, "temporal_order"});
  }
  return table;
}

void rescore(MemorySearchResult& result, const WikiPage& page, const PageMemo& memo,
             const MemoSource& memos, const ReaderQuestion& rq,
             const std::unordered_map<std::string, TemporalBonus>& temporal,
             std::chrono::system_clock::time_point now) {
  const auto& anchors = rq.e.anchors;
  double best = 0;
  std::optional<std::size_t> best_chunk;
  std::vector<std::uint32_t> best_matched;   // positions in the anchor terms
  std::vector<char> all(anchors.size(), 0);  // anchors matched in some chunk
  std::vector<std::uint32_t> matched;
  std::vector<char> found;
  std::vector<char> in_some_chunk;
  for (std::size_t c = 0; c < memo.chunks.size(); ++c) {
    const auto& chunk = memo.chunks[c];
    if (chunk.size == 0) continue;
    rq.e.matcher->match(MemoText(memo, chunk), found);
    in_some_chunk.resize(found.size(), 0);
    for (std::size_t i = 0; i < found.size(); ++i) in_some_chunk[i] |= found[i];
    matched.clear();
    for (std::uint32_t i = 0; i < anchors.size(); ++i) {
      if (found[anchors[i]]) {
        matched.push_back(i);
        all[i] = 1;
      }
    }
    const double score = score_chunk(rq, chunk, found);
    if (score > best) {
      best = score;
      best_chunk = c;
      best_matched = matched;
    }
  }
  // What the page's whole text matches, for the evidence selector.
  if (!in_some_chunk.empty()) {
    rq.e.matcher->complete_over_chunks(MemoText(memo), in_some_chunk);
    memos.note_page_matches(memo, rq.e, in_some_chunk);
  }
  std::vector<std::string> best_terms;
  for (const auto i : best_matched) best_terms.push_back(rq.q.anchor_terms[i]);
  const auto all_count = static_cast<std::size_t>(std::count(all.begin(), all.end(), 1));
  std::string best_excerpt = best_chunk ? reader_chunk_excerpt(page, *best_chunk) : std::string();
  std::vector<std::string> terms = std::move(best_terms);
  if (all_count > terms.size()) {
    best += std::fmin(1.8 * static_cast<double>(all_count - terms.size()), 8.0);
    terms.clear();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i]) terms.push_back(rq.q.anchor_terms[i]);
    }
    std::sort(terms.begin(), terms.end());
  }
  if (rq.q.asks_current_value) {
    double sum = 0;
    std::vector<std::string> notes;
    if (page.expires_at) {
      if (const auto expires = parse_page_date(*page.expires_at); expires && *expires < now) {
        sum -= 28;
        notes.emplace_back("expired_memory");
      }
    }
    if (!page.relations.empty()) {
      const bool active =
          std::any_of(page.relations.begin(), page.relations.end(),
                      [&](const auto& r) { return relation_is_active_for_current_truth(r, now); });
      sum += active ? 6 : -18;
      notes.emplace_back(active ? "active_relation" : "stale_relation");
    }
    if (sum != 0) {
      for (auto& note : notes) terms.push_back(std::move(note));
      std::sort(terms.begin(), terms.end());
      terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
      best += sum;
    }
  }
  if (!(best >= 5)) return;
  double bonus = std::fmin(best, 120.0);
  if (const auto found = temporal.find(page.id); found != temporal.end()) {
    bonus += found->second.bonus;
    terms.emplace_back(found->second.label);
  }
  result.score += bonus;
  if (std::find(result.matched_on.begin(), result.matched_on.end(), "reader_reranker") ==
      result.matched_on.end())
    result.matched_on.emplace_back("reader_reranker");
  result.signals.push_back(MemorySearchSignal::make(
      "reader_reranker",
      truncate_chars("query-aware candidate rerank; matched " + join(terms), 180), bonus));
  if (!core::is_blank(best_excerpt)) result.excerpt = std::move(best_excerpt);
}

}  // namespace

std::vector<MemorySearchResult> rerank_results_with_reader_signals(
    std::vector<MemorySearchResult> results, const PageLookup& pages, std::string_view query,
    std::size_t limit, bool enabled, std::chrono::system_clock::time_point now) {
  const MemoSource memos;
  return rerank_results_with_reader_signals(std::move(results), pages, memos, query, limit, enabled,
                                            now);
}

std::vector<MemorySearchResult> rerank_results_with_reader_signals(
    std::vector<MemorySearchResult> results, const PageLookup& pages, const MemoSource& memos,
    std::string_view query, std::size_t limit, bool enabled,
    std::chrono::system_clock::time_point now) {
  if (results.size() < 2) return results;
  if (!enabled) {
    if (results.size() > limit) results.resize(limit);
    return results;
  }
  const EvidenceQuestion& e = memos.question(query);
  const auto& q = e.profile;
  if (q.anchor_terms.empty() && q.phrases.empty()) return results;
  const ReaderQuestion rq{e, q,
                          q.asks_personal_count && !q.asks_frequency && !q.asks_duration
                              ? kExperienceCount
                              : kStandard};
  std::vector<const WikiPage*> found;
  found.reserve(results.size());
  for (const auto& result : results) found.push_back(pages(result.page.id));
  memos.prepare(found);
  std::unordered_map<std::string, TemporalBonus> temporal;
  if (q.asks_current_value || q.asks_sequence)
    temporal = temporal_bonus_table(results, pages, memos, q.asks_current_value);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (const WikiPage* page = found[i])
      rescore(results[i], *page, memos.of(*page), memos, rq, temporal, now);
  }
  std::stable_sort(results.begin(), results.end(), reader_result_before);
  if (results.size() > limit) results.resize(limit);
  return results;
}

}  // namespace zentova::memory
