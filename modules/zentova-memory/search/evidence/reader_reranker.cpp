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
#include "modules/zentova-memory/search/query_matching.hpp"
#include "modules/zentova-memory/search/reader_query.hpp"

namespace zentova::memory {
namespace {

constexpr std::size_t kExcerptChars = 260;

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

// The question and what every chunk is scored against, prepared once.
struct ReaderQuestion {
  ReaderQueryProfile q;
  Weights w;
  std::unique_ptr<TermMatcher> anchors;
  std::unique_ptr<TermMatcher> content;  // tokens that aren't generic, repeats kept
  std::unique_ptr<TermMatcher> specific;
  std::unique_ptr<TermMatcher> action;
  std::unique_ptr<LiteralSet> phrases;  // over 64 phrases
};

std::size_t count_matched(const TermMatcher& m, const ReaderText& text,
                          std::vector<char>& scratch) {
  m.match(text, scratch);
  return static_cast<std::size_t>(std::count(scratch.begin(), scratch.end(), 1));
}

// The raw chunk with white-space runs made one blank, trimmed, cut to 260 characters.
std::string collapsed_excerpt(std::string_view raw) {
  std::string out;
  std::size_t chars = 0;
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < raw.size() && chars < kExcerptChars) {
    const std::size_t at = pos;
    const char32_t c = core::decode_utf8_at(raw, pos);
    if (core::is_unicode_white_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      out += ' ';
      pending_blank = false;
      if (++chars == kExcerptChars) break;
    }
    out.append(raw, at, pos - at);
    ++chars;
  }
  return out;
}

bool first_person_word(const ReaderText& text) {
  for (const auto w : text.words()) {
    if (w == "i" || w == "me" || w == "my" || w == "we" || w == "our" || w == "mine" || w == "ours")
      return true;
  }
  return false;
}

bool product_test(const ReaderText& t, std::uint32_t shapes) {
  for (const auto p : {" app", " platform", " service", " provider", " subscription", " software"})
    if (t.contains(p)) return true;
  if ((shapes & kShapeUsageAction) == 0) return false;
  if (t.contains("lately")) return true;
  for (const auto p : {" on ", " in ", " with ", " via ", " through ", " inside ", " using "})
    if (t.contains(p)) return true;
  return false;
}

double shape_score(const ReaderQueryProfile& q, const ReaderText& t, std::uint32_t s) {
  const auto has = [&](AnswerShape bit) { return (s & bit) != 0; };
  double score = 0;
  if (q.first_person && first_person_word(t)) score += 5;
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
  if (q.mentions_service && product_test(t, s)) score += 28;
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

struct ChunkResult {
  double score = 0;
  std::vector<std::string> matched;
};

ChunkResult score_chunk(const ReaderQuestion& rq, const ReaderText& text) {
  const ReaderQueryProfile& q = rq.q;
  const Weights& w = rq.w;
  ChunkResult r;
  std::vector<char> hits;
  rq.anchors->match(text, hits);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i]) r.matched.push_back(q.anchor_terms[i]);
  }
  const double m = static_cast<double>(r.matched.size());
  const double content = static_cast<double>(std::max<std::size_t>(rq.content->terms().size(), 1));
  const std::size_t covered = count_matched(*rq.content, text, hits);
  const double coverage = q.query_terms.empty() ? 0.0 : static_cast<double>(covered) / content;
  double score = 0;
  if (m > 0) score = coverage * w.coverage + std::fmin(m * w.per_term, w.term_cap);
  if (covered >= 2 && coverage >= 0.5) score += w.coverage_bonus;
  if (covered >= 3 && coverage >= 0.75) score += w.coverage_bonus;
  std::size_t phrases = 0;
  if (rq.phrases) {
    rq.phrases->scan(text.text(), hits);
    phrases = static_cast<std::size_t>(std::count(hits.begin(), hits.end(), 1));
  } else {
    for (const auto& p : q.phrases) phrases += text.contains(p);
  }
  const bool phrase_matched = phrases > 0;
  if (phrase_matched) score += std::fmin(static_cast<double>(phrases) * w.per_phrase, w.phrase_cap);

  const std::uint32_t shapes = answer_shapes_of(text);
  const std::size_t s = count_matched(*rq.specific, text, hits);
  if (!rq.specific->terms().empty()) {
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
  if (!rq.action->terms().empty()) {
    const std::size_t a = count_matched(*rq.action, text, hits);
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
  r.score = score + shape_score(q, text, shapes);
  return r;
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
    const std::vector<MemorySearchResult>& results, const PageLookup& pages, bool current) {
  std::vector<std::pair<TemporalKey, std::string_view>> pairs;
  for (const auto& result : results) {
    const WikiPage* page = pages(result.page.id);
    if (page == nullptr) continue;
    const auto keys = explicit_temporal_keys_for_page(*page, reader_evidence_text(*page));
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

void rescore(MemorySearchResult& result, const WikiPage& page, const ReaderQuestion& rq,
             const std::unordered_map<std::string, TemporalBonus>& temporal,
             std::chrono::system_clock::time_point now) {
  double best = 0;
  std::vector<std::string> best_terms;
  std::string best_excerpt;
  std::vector<std::string> all;  // every term matched in some chunk
  for (const auto& chunk : reader_chunks_for_page(page)) {
    const std::string normalized = normalize_query_text(chunk);
    if (normalized.empty()) continue;
    const ReaderText text(normalized);
    auto scored = score_chunk(rq, text);
    for (const auto& t : scored.matched) {
      if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
    }
    if (scored.score > best) {
      best = scored.score;
      best_terms = std::move(scored.matched);
      best_excerpt = collapsed_excerpt(chunk);
    }
  }
  std::vector<std::string> terms = std::move(best_terms);
  if (all.size() > terms.size()) {
    best += std::fmin(1.8 * static_cast<double>(all.size() - terms.size()), 8.0);
    std::sort(all.begin(), all.end());
    terms = std::move(all);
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
  if (results.size() < 2) return results;
  if (!enabled) {
    if (results.size() > limit) results.resize(limit);
    return results;
  }
  ReaderQuestion rq;
  rq.q = reader_query_profile(query);
  if (rq.q.anchor_terms.empty() && rq.q.phrases.empty()) return results;
  const auto& q = rq.q;
  rq.w =
      q.asks_personal_count && !q.asks_frequency && !q.asks_duration ? kExperienceCount : kStandard;
  std::vector<std::string> content;
  for (const auto& t : q.query_terms) {
    if (!is_reader_generic_query_term(t)) content.push_back(t);
  }
  rq.anchors = std::make_unique<TermMatcher>(q.anchor_terms);
  rq.content = std::make_unique<TermMatcher>(std::move(content));
  rq.specific = std::make_unique<TermMatcher>(reader_specific_anchor_terms(q.query_terms));
  rq.action = std::make_unique<TermMatcher>(reader_action_anchor_terms(q.query_terms));
  if (q.phrases.size() > 64) rq.phrases = std::make_unique<LiteralSet>(q.phrases);
  std::unordered_map<std::string, TemporalBonus> temporal;
  if (q.asks_current_value || q.asks_sequence)
    temporal = temporal_bonus_table(results, pages, q.asks_current_value);
  for (auto& result : results) {
    if (const WikiPage* page = pages(result.page.id)) rescore(result, *page, rq, temporal, now);
  }
  std::stable_sort(results.begin(), results.end(), reader_result_before);
  if (results.size() > limit) results.resize(limit);
  return results;
}

}  // namespace zentova::memory
