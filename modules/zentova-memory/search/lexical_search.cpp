#include "modules/zentova-memory/search/lexical_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "modules/zentova-memory/model/memory_workers.hpp"
#include "modules/zentova-memory/model/page_summary.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/model/relation_resolution.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"
#include "modules/zentova-memory/search/evidence/evidence_selection.hpp"
#include "modules/zentova-memory/search/evidence/reader_reranker.hpp"
#include "modules/zentova-memory/search/hybrid_fusion.hpp"
#include "modules/zentova-memory/search/query_matching.hpp"
#include "modules/zentova-memory/search/query_terms.hpp"
#include "modules/zentova-memory/search/text_words.hpp"

namespace zentova::memory {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// ---- Related terms -----------------------------------------------------------------------------

constexpr std::array<std::string_view, 10> kShortSuffixes{"s",    "es",   "ed",   "ly",   "ing",
                                                          "time", "post", "room", "line", "inges"};

// -1 for "no strength".
int strength_of(std::string_view t, std::string_view u) {
  if (u.size() < 3 || u == t) return -1;
  if (relation_root_view(t) == relation_root_view(u)) return 2;
  if (t.size() >= 5) return contains(u, t) || contains(t, u) ? 1 : 0;
  if (starts_with(u, t)) {
    const auto rest = u.substr(t.size());
    if (std::find(kShortSuffixes.begin(), kShortSuffixes.end(), rest) != kShortSuffixes.end())
      return 2;
  }
  return u.size() <= t.size() && starts_with(t, u) ? 1 : 0;
}

// The corpus terms whose strength against t reaches `minimum`, with that strength.
std::vector<std::pair<TermId, int>> strong_terms(std::string_view t, int minimum,
                                                 const SearchCorpus& corpus) {
  std::vector<TermId> candidates;
  const std::string_view root = relation_root_view(t);
  for (const std::string_view suffix : {"", "ing", "ed", "es", "s"})
    candidates.push_back(corpus.id_of(std::string(root) + std::string(suffix)));
  if (t.size() >= 5) {
    for (const TermId id : corpus.tokens_containing(t)) candidates.push_back(id);
    // Terms inside t: every substring of at least 3 bytes no longer than the longest token.
    for (std::size_t start = 0; start + 3 <= t.size(); ++start) {
      for (std::size_t len = 3; start + len <= t.size() && len <= corpus.longest_token(); ++len)
        candidates.push_back(corpus.id_of(t.substr(start, len)));
    }
  } else {
    for (const auto suffix : kShortSuffixes)
      candidates.push_back(corpus.id_of(std::string(t) + std::string(suffix)));
    for (std::size_t len = 3; len <= t.size(); ++len)
      candidates.push_back(corpus.id_of(t.substr(0, len)));
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<std::pair<TermId, int>> out;
  for (const TermId id : candidates) {
    if (!corpus.is_corpus_term(id)) continue;
    const int strength = strength_of(t, corpus.term(id));
    if (strength >= minimum) out.emplace_back(id, strength);
  }
  return out;
}

// Pages taken per thread below which related-term tallies stay on one thread.
constexpr std::size_t kRelatedPagesPerThread = 256;

struct Candidate {
  std::uint64_t count = 0;
  double score = 0;
};

// The share of the pages from which the tallies go term by term (most pages taken, so a term's
// tally comes near its bound).
constexpr std::size_t kTermWalkShare = 2;

// The ranking of ranked_related_terms, for most pages taken, found term by term: a term's tally
// over the pages taken is its postings walked in page order (the same sums in the same order),
// and terms are tallied in falling order of a bound on their score until no term left can reach
// the last kept. `weight` is 0 for a page not taken, else its weight, with 4 added for a page
// holding t; `doubled` counts the pages of weight 2 and `anchored` those holding t.
std::vector<TermId> related_terms_by_bound(TermId t_id, bool is_short,
                                           const std::vector<char>& is_query_word,
                                           const SearchCorpus& corpus,
                                           const std::vector<std::uint8_t>& weight,
                                           std::size_t doubled, std::size_t anchored,
                                           std::size_t keep_at_most) {
  if (keep_at_most == 0) return {};
  const double n = static_cast<double>(corpus.size());
  const std::uint64_t df_t = corpus.df(t_id);
  const bool restricted = is_short && df_t >= 2;
  const std::uint64_t min_cooccurrence = df_t < 2 ? 1 : 2;
  const std::uint64_t min_count = is_short ? 2 : 1;

  struct Ranked {
    TermId term = 0;
    std::uint64_t count = 0;
    double score = 0;
  };
  // The term's figures as the page walk makes them; a count of 0 when it is on no page taken.
  const auto tally = [&](TermId u) {
    Ranked out{u, 0, 0};
    std::uint64_t c = 0;
    const double idf = corpus.smoothed_idf(u);
    for (const auto p : corpus.postings(u)) {
      const std::uint8_t w = weight[p];
      if (w == 0) continue;
      out.count += 1;
      c += w >= 4;
      out.score += idf * ((w & 3) == 2 ? 2.0 : 1.0);
    }
    if (c == 0 || (is_short && c < min_cooccurrence)) return out;
    const double df_u = static_cast<double>(std::max<std::uint64_t>(corpus.df(u), 1));
    const double p =
        std::log(static_cast<double>(c) * n / (df_u * static_cast<double>(df_t))) + 1.0;
    if (is_short && (p < 0 || (c == 1 && corpus.term(u).size() < 5))) return out;
    out.count += c;
    out.score += p;
    return out;
  };
  // A term's tally is at most idf (df + min(df, doubled)); the cooccurrence figure, with c at
  // most df, at most ln(n / df_t) + 1. Bounds leave room for rounding in the sums.
  const double most_idf = std::log(n + 1.0) + 1.0;
  const double most_figure =
      anchored == 0 ? 0.0 : std::max(0.0, std::log(n / static_cast<double>(df_t)) + 1.0);
  const auto bound = [&](TermId u) {
    const double key = corpus.smoothed_idf(u) * static_cast<double>(corpus.df(u));
    return (key + std::min(key, most_idf * static_cast<double>(doubled)) + most_figure) *
               (1 + 1e-9) +
           1e-9;
  };
  const auto better = [&](const Ranked& a, const Ranked& b) {
    if (const int c = compare_scores_desc(a.score, b.score); c != 0) return c < 0;
    if (a.count != b.count) return a.count > b.count;
    return corpus.term(a.term) < corpus.term(b.term);
  };
  std::vector<Ranked> kept;  // a heap whose front is the last kept
  for (const TermId u : corpus.terms_by_weight()) {
    // Terms come by falling key, and the bound rises with the key.
    if (kept.size() == keep_at_most && bound(u) < kept.front().score) break;
    if (u == t_id || (!is_query_word.empty() && is_query_word[u]) ||
        (restricted && corpus.df(u) >= df_t))
      continue;
    const Ranked r = tally(u);
    if (r.count == 0 || r.count < min_count) continue;
    if (kept.size() < keep_at_most) {
      kept.push_back(r);
      std::push_heap(kept.begin(), kept.end(), better);
    } else if (better(r, kept.front())) {
      std::pop_heap(kept.begin(), kept.end(), better);
      kept.back() = r;
      std::push_heap(kept.begin(), kept.end(), better);
    }
  }
  std::sort(kept.begin(), kept.end(), better);
  std::vector<TermId> out;
  out.reserve(kept.size());
  for (const auto& r : kept) out.push_back(r.term);
  return out;
}

// The first `keep` related terms of t in ranking order, among those with enough count, leaving
// out t and the `excluded` words.
std::vector<TermId> ranked_related_terms(std::string_view t,
                                         const std::vector<std::string>& excluded,
                                         const SearchCorpus& corpus, SearchWalk walk,
                                         std::size_t keep_at_most) {
  const auto& words = excluded;
  const std::size_t n_pages = corpus.size();
  const double n = static_cast<double>(n_pages);
  const TermId t_id = corpus.id_of(t);
  const std::uint64_t df_t = corpus.df(t_id);
  const bool is_short = t.size() < 4;
  const int minimum = is_short ? 2 : 1;
  const bool restricted = is_short && df_t >= 2;
  std::vector<char> is_query_word;
  if (!words.empty()) is_query_word.assign(corpus.vocabulary_size(), 0);
  for (const auto& w : words) {
    if (const TermId id = corpus.id_of(w); id != kNoTerm) is_query_word[id] = 1;
  }

  // Per page: the greatest kept strength (0 none) and whether it holds t.
  std::vector<std::int8_t> page_strength;
  std::vector<std::uint32_t> visit;  // pages to take, ascending
  std::vector<char> holds_t;         // over the index: 2 where the page's terms hold t
  if (walk == SearchWalk::Exhaustive) {
    page_strength.assign(n_pages, 0);
    for (std::size_t p = 0; p < n_pages; ++p) {
      for (const auto& [id, count] : corpus.data(p).terms) {
        const int s = strength_of(t, corpus.term(id));
        if (s >= minimum) page_strength[p] = std::max<std::int8_t>(page_strength[p], s);
      }
      visit.push_back(static_cast<std::uint32_t>(p));
    }
  } else {
    page_strength.assign(n_pages, 0);
    std::vector<char> marked(n_pages, 0);
    for (const auto& [id, s] : strong_terms(t, minimum, corpus)) {
      for (const auto p : corpus.postings(id)) {
        page_strength[p] = std::max<std::int8_t>(page_strength[p], static_cast<std::int8_t>(s));
        marked[p] = 1;
      }
    }
    // A corpus term's postings are the pages whose terms hold it.
    if (corpus.is_corpus_term(t_id)) {
      for (const auto p : corpus.postings(t_id)) marked[p] = 2;
    }
    for (std::size_t p = 0; p < n_pages; ++p) {
      if (marked[p]) visit.push_back(static_cast<std::uint32_t>(p));
    }
    holds_t = std::move(marked);
  }

  // The pages taken, with whether each holds t and its weight.
  struct Taken {
    std::uint32_t page = 0;
    bool anchored = false;
    double weight = 1.0;
  };
  std::vector<Taken> taken;
  for (const auto p : visit) {
    const bool anchored = holds_t.empty() ? corpus.page_has_term(p, t_id) : holds_t[p] == 2;
    if (page_strength[p] == 0 && !anchored) continue;
    taken.push_back({p, anchored, page_strength[p] >= 2 ? 2.0 : 1.0});
  }

  if (walk == SearchWalk::Indexed && taken.size() * kTermWalkShare >= n_pages) {
    std::vector<std::uint8_t> weight(n_pages, 0);  // 0: not taken
    std::size_t doubled = 0;
    std::size_t anchored = 0;
    for (const Taken& page : taken) {
      weight[page.page] =
          static_cast<std::uint8_t>((page.weight >= 2 ? 2 : 1) + (page.anchored ? 4 : 0));
      doubled += page.weight >= 2;
      anchored += page.anchored;
    }
    return related_terms_by_bound(t_id, is_short, is_query_word, corpus, weight, doubled, anchored,
                                  keep_at_most);
  }

  // Dense by term id (a query word visits most of a page's terms), one record per term for
  // locality; kept per thread and cleared through the terms seen.
  struct Tally {
    double score = 0;
    std::uint32_t count = 0;  // pages visited holding the term; 0 means not seen
    std::uint32_t cooccurrence = 0;
  };
  thread_local std::vector<Tally> tallies;
  const std::size_t vocabulary = corpus.vocabulary_size();
  if (tallies.size() < vocabulary) tallies.resize(vocabulary);
  // Threads take disjoint ranges of term ids, each walking every page taken in order, so each
  // term's sums run in page order as on one thread. Ranges hold about equal shares of postings.
  const std::size_t parts = taken.size() >= kRelatedPagesPerThread * 2
                                ? std::min(search_threads(), taken.size() / kRelatedPagesPerThread)
                                : 1;
  std::vector<TermId> bounds{0};
  if (parts > 1) {
    std::uint64_t total = 0;
    for (std::size_t id = 0; id < vocabulary; ++id) total += corpus.df(static_cast<TermId>(id));
    std::uint64_t running = 0;
    for (std::size_t id = 0; id < vocabulary && bounds.size() < parts; ++id) {
      running += corpus.df(static_cast<TermId>(id));
      if (running * parts >= total * bounds.size()) bounds.push_back(static_cast<TermId>(id + 1));
    }
  }
  bounds.push_back(static_cast<TermId>(vocabulary));
  std::vector<std::vector<TermId>> first_seen_of(bounds.size() - 1);
  Tally* const tally_of = tallies.data();
  const auto tally_range = [&](std::size_t part) {
    const TermId lo = bounds[part];
    const TermId hi = bounds[part + 1];
    auto& first_seen = first_seen_of[part];
    for (const Taken& page : taken) {
      const auto& terms = corpus.data(page.page).terms;
      auto it = terms.begin();
      if (lo != 0)
        it = std::lower_bound(terms.begin(), terms.end(), lo,
                              [](const auto& entry, TermId id) { return entry.first < id; });
      for (; it != terms.end() && it->first < hi; ++it) {
        const TermId u = it->first;
        if (u == t_id || (!is_query_word.empty() && is_query_word[u])) continue;
        if (restricted && corpus.df(u) >= df_t) continue;
        Tally& tally = tally_of[u];
        if (page.anchored) ++tally.cooccurrence;
        if (tally.count == 0) first_seen.push_back(u);
        tally.count += 1;
        tally.score += corpus.smoothed_idf(u) * page.weight;
      }
    }
  };
  run_in_stretches(first_seen_of.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) tally_range(part);
  });
  // The ranking below orders terms totally, so the order they were first seen in is free.
  std::vector<TermId> first_seen;
  for (auto& part : first_seen_of) first_seen.insert(first_seen.end(), part.begin(), part.end());
  std::vector<Candidate> candidates_of(first_seen.size());
  for (std::size_t i = 0; i < first_seen.size(); ++i) {
    Tally& tally = tallies[first_seen[i]];
    candidates_of[i] = Candidate{tally.count, tally.score};
  }
  const std::uint64_t min_cooccurrence = df_t < 2 ? 1 : 2;
  for (std::size_t i = 0; i < first_seen.size(); ++i) {
    const TermId u = first_seen[i];
    const std::uint64_t c = tallies[u].cooccurrence;
    tallies[u] = {};
    if (c == 0) continue;
    if (is_short && c < min_cooccurrence) continue;
    const double df_u = static_cast<double>(std::max<std::uint64_t>(corpus.df(u), 1));
    const double p =
        std::log(static_cast<double>(c) * n / (df_u * static_cast<double>(df_t))) + 1.0;
    if (is_short && (p < 0 || (c == 1 && corpus.term(u).size() < 5))) continue;
    auto& cand = candidates_of[i];
    cand.count += c;
    cand.score += p;
  }
  // Terms are distinct, so the order is total: the best of those with enough count are the
  // first of the whole ranking that pass.
  const std::uint64_t min_count = is_short ? 2 : 1;
  std::vector<std::pair<TermId, Candidate>> ranked;
  for (std::size_t i = 0; i < first_seen.size(); ++i) {
    if (candidates_of[i].count >= min_count) ranked.emplace_back(first_seen[i], candidates_of[i]);
  }
  const auto better = [&](const auto& a, const auto& b) {
    if (const int c = compare_scores_desc(a.second.score, b.second.score); c != 0) return c < 0;
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    return corpus.term(a.first) < corpus.term(b.first);
  };
  const std::size_t keep = std::min<std::size_t>(ranked.size(), keep_at_most);
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                    ranked.end(), better);
  std::vector<TermId> out;
  for (std::size_t i = 0; i < keep; ++i) out.push_back(ranked[i].first);
  return out;
}

}  // namespace

std::vector<std::string> related_query_terms(std::string_view t,
                                             const std::vector<std::string>& words,
                                             const SearchCorpus& corpus, SearchWalk walk) {
  constexpr std::size_t kRelated = 20;
  std::vector<std::string> out;
  if (walk == SearchWalk::Indexed) {
    // Leaving out a query word takes only its own entry from the ranking, so the ranking of t
    // alone, kept deep enough, serves every query holding t.
    constexpr std::size_t kDepth = 64;
    auto ranked = corpus.remembered_related_terms(t);
    if (!ranked) {
      ranked = ranked_related_terms(t, {}, corpus, walk, kDepth);
      corpus.remember_related_terms(t, *ranked);
    }
    for (const TermId id : *ranked) {
      if (out.size() == kRelated) break;
      const std::string& term = corpus.term(id);
      if (std::find(words.begin(), words.end(), term) == words.end()) out.push_back(term);
    }
    if (out.size() == kRelated || ranked->size() < kDepth) return out;
    out.clear();
  }
  for (const TermId id : ranked_related_terms(t, words, corpus, walk, kRelated))
    out.push_back(corpus.term(id));
  return out;
}

QueryAnalysis analyze_query(std::string_view lowered_query, const SearchCorpus& corpus,
                            SearchWalk walk) {
  static constexpr std::array<std::string_view, 9> kSkippedRelated{
      "fit", "tmp", "smoke", "domain", "ingest", "memory", "zentova", "ingested", "synthetic"};
  QueryAnalysis q;
  q.lowered = std::string(lowered_query);
  q.normalized = normalize_query_text(q.lowered);
  q.words = query_tokens(q.normalized);
  q.single_short = q.words.size() == 1 && q.words[0].size() < 4;

  std::unordered_set<std::string> seen;
  for (const auto& w : q.words) {
    for (auto& d : query_term_derivations(w)) {
      if (d != w) push_unique_token(q.derivation_terms, seen, d);
    }
  }

  seen.clear();
  std::unordered_map<std::string, std::vector<std::string>> related_memo;
  for (const auto& w : q.words) {
    const bool is_short = w.size() < 4;
    const bool deferred = q.single_short && corpus.df(w) >= 2;
    if (!deferred) push_unique_token(q.expanded_terms, seen, w);
    for (const auto& d : query_term_derivations(w)) {
      if (d.size() < 3 || is_query_stopword(d) || d == w) continue;
      if (is_short && corpus.id_of(d) == kNoTerm) continue;
      if (is_short && corpus.df(d) == 0) continue;
      push_unique_token(q.expanded_terms, seen, d);
    }
    if (q.single_short && !wellbeing_query_derivations(w).empty()) {
      if (deferred) push_unique_token(q.expanded_terms, seen, w);
      continue;
    }
    // A repeated word expands as before: its related terms are computed once.
    auto memo = related_memo.find(w);
    if (memo == related_memo.end())
      memo = related_memo.emplace(w, related_query_terms(w, q.words, corpus, walk)).first;
    const auto& related = memo->second;
    for (const auto& r : related) {
      if (std::find(kSkippedRelated.begin(), kSkippedRelated.end(), r) != kSkippedRelated.end() ||
          all_digits(r))
        continue;
      push_unique_token(q.expanded_terms, seen, r);
    }
    if (deferred && related.empty()) push_unique_token(q.expanded_terms, seen, w);
  }
  for (const auto& t : q.expanded_terms) {
    if (t.size() >= 4) q.signal_terms.push_back(t);
  }
  return q;
}

// ---- Area groups -------------------------------------------------------------------------------

std::string result_area_group(std::string_view area) {
  std::size_t cut = area.size();
  const std::size_t first = area.find('/');
  if (first != std::string_view::npos) {
    const std::size_t second = area.find('/', first + 1);
    if (second != std::string_view::npos) cut = second;
  }
  return core::unicode_lower(area.substr(0, cut));
}

std::optional<std::string> dominant_result_group(const std::vector<MemorySearchResult>& results) {
  if (results.size() < 2) return std::nullopt;
  std::map<std::string, std::size_t> counts;
  for (std::size_t i = 0; i < results.size() && i < 8; ++i)
    ++counts[result_area_group(results[i].page.area)];
  std::optional<std::string> best;
  std::size_t best_count = 0;
  for (const auto& [group, count] : counts) {  // ascending text: the first of equal counts wins
    if (count < 2 || 2 * count < results.size()) continue;
    if (!best || count > best_count) {
      best = group;
      best_count = count;
    }
  }
  return best;
}

namespace {

// ---- One search --------------------------------------------------------------------------------

class Search {
 public:
  // Only the query's lower-cased and normalised forms are made here: a relation question the
  // relations answer needs nothing more.
  Search(const SearchCorpus& corpus, std::string_view lowered, SearchWalk walk,
         std::function<std::vector<MemorySearchResult>(std::size_t)> semantic = {})
      : corpus_(corpus), pages_(corpus.pages()), walk_(walk), semantic_(std::move(semantic)) {
    q_.lowered = std::string(lowered);
    q_.normalized = normalize_query_text(q_.lowered);
  }

  std::vector<MemorySearchResult> run(std::size_t limit) {
    const std::size_t n = pages_.size();
    candidate_limit_ =
        n == 0 ? std::max<std::size_t>(limit, 1) : std::min(n, std::max<std::size_t>(limit, 50));
    if (query_is_relation_like(q_.lowered, corpus_.relation_vocabulary())) {
      auto inferred = inferred_relation_results(limit);
      if (!inferred.empty()) return inferred;
    }
    const std::string lowered = q_.lowered;
    q_ = analyze_query(lowered, corpus_, walk_);
    prepare();
    return rank(limit);
  }

 private:
  // The query's expansion and, over the index, the pages holding each of its terms.
  void prepare() {
    for_each_blank_word(q_.normalized, [&](std::string_view w) { phrase_words_.push_back(w); });
    value_cap_ = value_score_cap();
    query_finder_ = FoldedFinder(q_.lowered);
    for (const auto& w : q_.words) word_finders_.emplace_back(w);
    for (const auto w : phrase_words_) {
      if (w.size() > longest_phrase_word_.part().size()) longest_phrase_word_ = FoldedFinder(w);
    }
    word_figures();
    if (walk_ != SearchWalk::Indexed) return;
    // The counts of the exact-term and BM25 words on every page, from their postings.
    for (auto* figures : {&exact_words_, &bm25_words_}) {
      for (auto& f : *figures) {
        auto [at, added] = word_counts_.try_emplace(f.id);
        if (added) {
          at->second.assign(pages_.size(), 0);
          corpus_.fill_counts(f.id, at->second);
        }
        f.counts = &at->second;
      }
    }
    // Which pages hold each term: a term of letters and digits occurs in the searchable text
    // exactly when it lies inside one of the page's tokens.
    // The page sets of distinct terms are independent: they are made side by side.
    std::vector<std::string_view> distinct;
    for (const auto* list : {&q_.words, &q_.expanded_terms, &q_.derivation_terms}) {
      for (const auto& t : *list) {
        if (t.empty() || presence_.count(t) != 0) continue;
        presence_.emplace(t, std::vector<char>{});
        distinct.push_back(t);
      }
    }
    std::vector<std::vector<char>*> holding;
    for (const auto t : distinct) holding.push_back(&presence_.at(t));
    const std::size_t expanded = q_.expanded_terms.size();
    expanded_title_.resize(expanded);
    expanded_alias_.resize(expanded);
    expanded_whole_.resize(expanded);
    run_in_stretches(distinct.size() + expanded, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (i < distinct.size()) {
          *holding[i] = pages_holding(distinct[i]);
          continue;
        }
        const std::size_t e = i - distinct.size();
        const std::string& t = q_.expanded_terms[e];
        std::vector<char> title(pages_.size(), 0);
        std::vector<char> alias(pages_.size(), 0);
        if (t.size() < 4) {
          // A short term weighs only as a whole word: of the title, an alias or the text.
          const TermId id = corpus_.id_of(t);
          for (const auto page : corpus_.field_postings(FieldGroup::Title, id)) title[page] = 1;
          for (const auto page : corpus_.field_postings(FieldGroup::Aliases, id)) alias[page] = 1;
          std::vector<char> whole(pages_.size(), 0);
          for (const auto page : corpus_.whole_word_pages(id)) whole[page] = 1;
          expanded_title_[e] = std::move(title);
          expanded_alias_[e] = std::move(alias);
          expanded_whole_[e] = std::move(whole);
          continue;
        }
        for (const TermId id : corpus_.tokens_containing(t)) {
          for (const auto page : corpus_.field_postings(FieldGroup::Title, id)) title[page] = 1;
          for (const auto page : corpus_.field_postings(FieldGroup::Aliases, id)) alias[page] = 1;
        }
        expanded_title_[e] = std::move(title);
        expanded_alias_[e] = std::move(alias);
      }
    });
    for (const auto& t : q_.expanded_terms) expanded_presence_.push_back(&presence_.at(t));
    // The whole query can be in a field only where every one of its words is: in the page's
    // text, and within the field's group. These sets only spare work, so a word may be left out:
    // one inside another word (the other's pages hold it too), and words under 3 bytes beside a
    // longer one (inside most tokens, they spare little).
    if (!q_.normalized.empty()) {
      std::vector<std::string_view> tested;
      for_each_blank_word(q_.normalized, [&](std::string_view w) {
        if (std::find(tested.begin(), tested.end(), w) == tested.end()) tested.push_back(w);
      });
      const bool has_long = std::any_of(tested.begin(), tested.end(),
                                        [](std::string_view w) { return w.size() >= 3; });
      std::erase_if(tested, [&](std::string_view w) {
        return (has_long && w.size() < 3) ||
               std::any_of(tested.begin(), tested.end(), [&](std::string_view other) {
                 return other.size() > w.size() && contains(other, w);
               });
      });
      std::vector<std::vector<TermId>> tokens;
      for (const auto w : tested) tokens.push_back(corpus_.tokens_containing(w));
      for (std::size_t g = 0; g < kFieldGroups; ++g) {
        auto& in_group = query_in_group_[g];
        in_group.assign(pages_.size(), 1);
        for (const auto& ids : tokens) {
          std::vector<char> has(pages_.size(), 0);
          for (const TermId id : ids) {
            for (const auto page : corpus_.field_postings(static_cast<FieldGroup>(g), id))
              has[page] = 1;
          }
          for (std::size_t i = 0; i < has.size(); ++i) in_group[i] &= has[i];
        }
      }
      field_pages_.assign(pages_.size(), 1);
      for (const auto w : tested) {
        const auto found = presence_.find(w);
        const std::vector<char> has = found != presence_.end() ? found->second : pages_holding(w);
        for (std::size_t i = 0; i < has.size(); ++i) field_pages_[i] &= has[i];
      }
    }
  }

  std::vector<MemorySearchResult> rank(std::size_t limit) {
    // Semantic hits, when an embedding engine gives them. Without any, fusion cuts the lexical
    // list to the candidate limit, so only the pages that can reach that cut need full scoring.
    std::vector<MemorySearchResult> semantic;
    if (semantic_) semantic = semantic_(std::max<std::size_t>(4 * candidate_limit_, 24));
    std::vector<Scored::Entry> entries;
    const auto candidates = pages_to_score();

    const bool indexed = walk_ == SearchWalk::Indexed;
    if (indexed && semantic.empty() && candidates.size() > candidate_limit_) {
      entries = score_reachable(candidates);
    } else {
      for (const std::size_t p : candidates) {
        if (pages_[p].archived) continue;
        if (auto entry = score_page(p, !indexed)) entries.push_back(std::move(*entry));
      }
    }
    // Lexical order; equal results keep page order.
    std::sort(entries.begin(), entries.end(),
              [this](const auto& a, const auto& b) { return ranks_before(a, b); });
    // Without semantic hits the fusion is the cut to the candidate limit, and no later step reads
    // an excerpt; with them any lexical hit may rise, so the whole list is fused and only the hits
    // that stay get their excerpts.
    if (semantic.empty() && entries.size() > candidate_limit_) entries.resize(candidate_limit_);
    const auto add_excerpt = [&](const Scored::Entry& entry, MemorySearchResult& result) {
      const auto markdown = std::find_if(result.signals.begin(), result.signals.end(),
                                         [](const auto& sig) { return sig.label == "markdown"; });
      if (entry.needs_excerpt || markdown != result.signals.end()) {
        std::string excerpt = best_excerpt(pages_[entry.page], q_.lowered);
        if (markdown != result.signals.end()) markdown->detail = truncate_chars(excerpt, 180);
        if (entry.needs_excerpt) result.excerpt = std::move(excerpt);
      }
    };
    // The pages kept are scored again with their signals and summaries: the same sums in the
    // same order, so the same scores. Each kept page is finished on its own, so they are finished
    // side by side; with semantic hits the excerpts wait for the fusion.
    run_in_stretches(entries.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        auto& entry = entries[i];
        if (indexed) entry = std::move(*score_page(entry.page));
        if (semantic.empty()) add_excerpt(entry, entry.result);
      }
    });
    std::vector<MemorySearchResult> results;
    results.reserve(entries.size());
    if (semantic.empty()) {
      for (auto& entry : entries) results.push_back(std::move(entry.result));
    } else {
      // By page id, the later hit winning as in the fusion.
      std::unordered_map<std::string, const Scored::Entry*> lexical;
      std::unordered_map<std::string, std::string> semantic_excerpts;
      for (const auto& hit : semantic) semantic_excerpts.emplace(hit.page.id, hit.excerpt);
      for (auto& entry : entries) {
        lexical[entry.result.page.id] = &entry;
        // Not blank, so the fusion keeps it; the excerpt itself comes after.
        if (entry.needs_excerpt) entry.result.excerpt = "pending";
        results.push_back(std::move(entry.result));
      }
      results = fuse_hybrid_results(std::move(results), std::move(semantic), candidate_limit_);
      for (auto& result : results) {
        const auto found = lexical.find(result.page.id);
        if (found == lexical.end()) continue;
        add_excerpt(*found->second, result);
        const auto other = semantic_excerpts.find(result.page.id);
        if (found->second->needs_excerpt && core::is_blank(result.excerpt) &&
            other != semantic_excerpts.end())
          result.excerpt = other->second;
      }
    }
    refine(results, limit);
    if (results.size() > limit) results.resize(limit);
    return results;
  }

  // f of the page's searchable text, held or made for the call.
  template <class F>
  auto with_text(std::size_t p, F&& f) const {
    if (corpus_.keeps_texts()) return f(corpus_.data(p).text);
    return f(corpus_.page_text(p));
  }

  std::vector<char> pages_holding(std::string_view t) const {
    std::vector<char> pages(pages_.size(), 0);
    for (const TermId id : corpus_.tokens_containing(t)) {
      for (const auto page : corpus_.postings(id)) pages[page] = 1;
    }
    return pages;
  }

  // Whether a normalised word of the page's searchable text equals the short word `w`.
  bool whole_word_in_text(std::size_t p, std::string_view w) const {
    if (walk_ == SearchWalk::Indexed && w.size() <= SearchCorpus::kWholeWordBytes)
      return corpus_.whole_word_on_page(p, w);
    return with_text(p, [&](const std::string& text) { return normalized_word_equals(text, w); });
  }

  // Whether the page's searchable text contains `t`.
  bool in_text(std::size_t p, std::string_view t) const {
    if (walk_ == SearchWalk::Indexed) {
      const auto found = presence_.find(t);
      if (found != presence_.end()) return found->second[p] != 0;
    }
    return with_text(p, [&](const std::string& text) { return contains(text, t); });
  }

  // any_term_matches_query_signal of the primary text, the page text and the aliases, for the
  // signal terms (all of at least 4 bytes).
  bool signal_terms_match(std::size_t p, std::string_view primary,
                          const std::vector<std::string>& aliases) const {
    if (walk_ == SearchWalk::Exhaustive)
      return with_text(p, [&](const std::string& text) {
        return any_term_matches_query_signal(primary, text, aliases, q_.signal_terms);
      });
    for (const auto& w : q_.signal_terms) {
      if (contains(primary, w) || in_text(p, w)) return true;
      for (const auto& a : corpus_.data(p).lower_aliases) {
        if (contains(a, w)) return true;
      }
    }
    return false;
  }

  // ---- Candidate pages

  std::vector<std::size_t> pages_to_score() const {
    const std::size_t n = pages_.size();
    std::vector<std::size_t> out;
    const bool scan_all =
        walk_ == SearchWalk::Exhaustive || (q_.normalized.empty() && q_.lowered.size() >= 5);
    if (scan_all) {
      for (std::size_t p = 0; p < n; ++p) out.push_back(p);
      return out;
    }
    // A page scores only when one of these occurs inside one of its tokens: every scoring rule
    // needs a query word, an expanded term, or (field tests) the whole query, of which the
    // longest normalised word is a part.
    std::vector<std::string_view> probes;
    for (const auto& w : q_.words) probes.push_back(w);
    for (const auto& t : q_.expanded_terms) probes.push_back(t);
    std::string_view longest;
    for_each_blank_word(q_.normalized, [&](std::string_view w) {
      if (w.size() > longest.size()) longest = w;
    });
    if (!longest.empty()) probes.push_back(longest);
    std::sort(probes.begin(), probes.end());
    probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
    std::vector<char> marked(n, 0);
    for (const auto probe : probes) {
      for (const TermId id : corpus_.tokens_containing(probe)) {
        for (const auto p : corpus_.postings(id)) marked[p] = 1;
      }
    }
    for (std::size_t p = 0; p < n; ++p) {
      if (marked[p]) out.push_back(p);
    }
    return out;
  }

  // ---- Lexical scoring

  struct Scored {
    double score = 0;
    std::vector<std::string> matched_on;
    std::vector<MemorySearchSignal> signals;
    // A lexical result before its excerpt and markdown detail are made (only the results kept
    // need them).
    struct Entry {
      MemorySearchResult result;
      std::size_t page = 0;
      bool needs_excerpt = false;
    };
    // Without details only the score is kept; `detail` makes the detail text when asked.
    bool details = true;
    template <class Detail>
    void add(std::string_view label, Detail&& detail, double s) {
      if (details) {
        matched_on.emplace_back(label);
        signals.push_back(MemorySearchSignal::make(label, std::string(detail()), s));
      }
      score += s;
    }
  };

  // The embedding side's hits; empty until a local embedding engine is present.

  // ---- Scoring only the pages that can reach the candidate limit

  bool ranks_before(const Scored::Entry& a, const Scored::Entry& b) const {
    if (const int c = compare_scores_desc(a.result.score, b.result.score); c != 0) return c < 0;
    const std::string& a_time = pages_[a.page].updated_at;
    const std::string& b_time = pages_[b.page].updated_at;
    if (a_time != b_time) return a_time > b_time;
    return a.page < b.page;
  }

  // The most a page can score: every signal at its cap where what it needs is on the page, the
  // text-token weights of the expanded terms on it; negations only subtract.
  double upper_bound(std::size_t p) const {
    const WikiPage& page = pages_[p];
    double bound = 0;
    if (field_pages_.empty()) {
      bound += 18 + 14 + 12 + 8 + 10 + 10 + 8 + 6 + 7;
    } else if (field_pages_[p]) {
      // The body may match; the other fields are short and tested as scoring tests them.
      bound += 8;
      Scored fields;
      fields.details = false;
      field_signals(p, page, fields, /*body=*/false);
      bound += fields.score;
    }
    if (!q_.words.empty() && !page.values.empty() && values_can_score(p)) bound += value_cap_;
    for (std::size_t i = 0; i < q_.expanded_terms.size(); ++i) {
      if (!(*expanded_presence_[i])[p]) continue;
      if (q_.expanded_terms[i].size() < 4) {
        const bool alias = expanded_alias_[i][p] != 0;
        if (alias || expanded_title_[i][p] || expanded_whole_[i][p]) bound += 2.5;
        if (alias) bound += 2.0;
      } else {
        bound += 0.7 + (expanded_title_[i][p] ? 2.5 : 0) + (expanded_alias_[i][p] ? 2.0 : 0);
      }
    }
    return bound + exact_terms_score(p, nullptr) + bm25_score(p, nullptr);
  }

  static constexpr std::size_t kBoundStretch = 256;
  static constexpr std::size_t kScoreStretch = 16;
  static constexpr std::size_t kSortStretch = 1024;

  // The entries of the pages that can be among the first `candidate_limit_`: pages taken by
  // falling upper bound until the next bound lies below the last kept score.
  std::vector<Scored::Entry> score_reachable(const std::vector<std::size_t>& candidates) const {
    std::vector<std::pair<double, std::size_t>> order;
    order.reserve(candidates.size());
    for (const std::size_t p : candidates) {
      if (!pages_[p].archived) order.emplace_back(0.0, p);
    }
    // Each bound depends on its page alone: they are worked out side by side.
    run_in_stretches(order.size(), kBoundStretch, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) order[i].first = upper_bound(order[i].second);
    });
    // Pages in falling bound, sorted a stretch ahead of the scoring: most searches stop early.
    const auto by_bound = [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    std::size_t sorted = 0;
    const auto sort_ahead = [&](std::size_t needed) {
      if (needed <= sorted) return;
      const std::size_t upto = std::min(order.size(), std::max(needed, sorted + kSortStretch));
      const auto first = order.begin() + static_cast<std::ptrdiff_t>(sorted);
      const auto last = order.begin() + static_cast<std::ptrdiff_t>(upto);
      if (last != order.end()) std::nth_element(first, last, order.end(), by_bound);
      std::sort(first, last, by_bound);
      sorted = upto;
    };
    // A heap whose front is the last of the kept entries.
    const auto by_rank = [this](const auto& a, const auto& b) { return ranks_before(a, b); };
    std::vector<Scored::Entry> kept;
    // Pages are scored a batch at a time side by side, then taken one by one in bound order as
    // if scored alone: the kept entries are the same, a batch past the cut is only wasted work.
    const std::size_t threads = search_threads();
    std::size_t batch = threads * kScoreStretch;
    std::vector<std::optional<Scored::Entry>> scored;
    for (std::size_t at = 0; at < order.size();) {
      const std::size_t end = std::min(order.size(), at + batch);
      sort_ahead(end);
      scored.assign(end - at, std::nullopt);
      run_in_stretches(end - at, kScoreStretch, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) scored[i] = score_page(order[at + i].second, false);
      });
      for (std::size_t i = at; i < end; ++i) {
        // The margin covers rounding between the bound's sum and the score's.
        if (kept.size() == candidate_limit_ && order[i].first + 1e-6 < kept.front().result.score)
          return kept;
        auto& entry = scored[i - at];
        if (!entry) continue;
        if (kept.size() < candidate_limit_) {
          kept.push_back(std::move(*entry));
          std::push_heap(kept.begin(), kept.end(), by_rank);
        } else if (ranks_before(*entry, kept.front())) {
          std::pop_heap(kept.begin(), kept.end(), by_rank);
          kept.back() = std::move(*entry);
          std::push_heap(kept.begin(), kept.end(), by_rank);
        }
      }
      at = end;
      batch = std::min<std::size_t>(batch * 2, threads * kScoreStretch * 16);
    }
    return kept;
  }

  // text_field_matches_query of the field and the query.
  bool field_matches(std::string_view field) const {
    if (q_.lowered.size() >= 5) {
      // An ASCII field lower-cases byte by byte.
      if (detail::is_ascii(field)) return query_finder_.in(field);
      return contains(core::unicode_lower(field), q_.lowered);
    }
    return normalized_word_equals(field, q_.lowered);
  }

  void field_signals(std::size_t p, const WikiPage& page, Scored& s, bool body = true) const {
    // Every field is a part of the searchable text, lower-cased alike: a query that is not in
    // it matches no field.
    if (!field_pages_.empty() && !field_pages_[p]) return;
    if (corpus_.keeps_texts() && !contains(corpus_.data(p).text, q_.lowered)) return;
    // Likewise a group of fields that lacks a word of the query has no match.
    const auto group_may_match = [&](FieldGroup group) {
      return walk_ != SearchWalk::Indexed || field_pages_.empty() ||
             query_in_group_[static_cast<std::size_t>(group)][p];
    };
    const bool title = group_may_match(FieldGroup::Title);
    const bool aliases = group_may_match(FieldGroup::Aliases);
    const bool summary = group_may_match(FieldGroup::Summary);
    const bool structured = group_may_match(FieldGroup::Structured);
    if (title && field_matches(page.title))
      s.add(
          "title", [&] { return truncate_chars(page.title, 180); }, 18);
    if (aliases && std::any_of(page.aliases.begin(), page.aliases.end(),
                               [&](const std::string& a) { return field_matches(a); }))
      s.add(
          "aliases", [&] { return truncate_chars(join(page.aliases, ", "), 180); }, 14);
    if (summary && field_matches(page.summary))
      s.add(
          "summary", [&] { return truncate_chars(page.summary, 180); }, 12);
    if (body && field_matches(page.body))
      s.add(
          "markdown", [] { return std::string(); }, 8);  // detail filled in for the results kept
    if (!structured) return;
    if (std::any_of(page.facts.begin(), page.facts.end(), [&](const MemoryFact& f) {
          return field_matches(f.label) || field_matches(f.value);
        }))
      s.add(
          "facts", [] { return std::string("matched page facts"); }, 10);
    if (std::any_of(page.relations.begin(), page.relations.end(), [&](const MemoryRelation& r) {
          return field_matches(r.relation) || (r.target_title && field_matches(*r.target_title)) ||
                 field_matches(r.target);
        }))
      s.add(
          "relations", [] { return std::string("matched page relations"); }, 10);
    if (std::any_of(page.timeline.begin(), page.timeline.end(),
                    [&](const TimelineEntry& e) { return field_matches(e.summary); }))
      s.add(
          "timeline", [] { return std::string("matched page timeline"); }, 8);
    if (std::any_of(page.tags.begin(), page.tags.end(),
                    [&](const std::string& t) { return field_matches(t); }))
      s.add(
          "tags", [&] { return truncate_chars(join(page.tags, ", "), 180); }, 6);
    if (page.ingest && field_matches(join(page.ingest->semantic_terms, " ")))
      s.add(
          "ingest_semantic_terms",
          [&] { return truncate_chars(join(page.ingest->semantic_terms, ", "), 180); }, 7);
  }

  // A value scores 6 or more only with the whole normalised query in it (every word of it on the
  // page) or two distinct query words of 4 bytes or more.
  bool values_can_score(std::size_t p) const {
    if (walk_ != SearchWalk::Indexed) return true;
    if (q_.normalized.size() >= 9 && (field_pages_.empty() || field_pages_[p])) return true;
    std::size_t present = 0;
    for (std::size_t i = 0; i < q_.words.size(); ++i) {
      const auto& w = q_.words[i];
      if (w.size() < 4 || !in_text(p, w)) continue;
      if (std::find(q_.words.begin(), q_.words.begin() + static_cast<std::ptrdiff_t>(i), w) !=
          q_.words.begin() + static_cast<std::ptrdiff_t>(i))
        continue;
      if (++present >= 2) return true;
    }
    return false;
  }

  // Appends the maximal runs of ASCII letters and digits of `text`.
  static void ascii_runs(std::string_view text, std::vector<std::string_view>& out) {
    const auto alnum = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && !alnum(text[i])) ++i;
      const std::size_t start = i;
      while (i < text.size() && alnum(text[i])) ++i;
      if (i > start) out.push_back(text.substr(start, i - start));
    }
  }

  // Whether the normalised query's words stand as consecutive runs, lower-cased.
  bool runs_hold_phrase(const std::vector<std::string_view>& runs) const {
    const std::size_t k = phrase_words_.size();
    if (k == 0 || k > runs.size()) return false;
    const auto same = [](std::string_view run, std::string_view word) {
      if (run.size() != word.size()) return false;
      for (std::size_t i = 0; i < run.size(); ++i) {
        if (detail::ascii_lower(run[i]) != word[i]) return false;
      }
      return true;
    };
    for (std::size_t i = 0; i + k <= runs.size(); ++i) {
      std::size_t j = 0;
      while (j < k && same(runs[i + j], phrase_words_[j])) ++j;
      if (j == k) return true;
    }
    return false;
  }

  // The value score with its words and phrase decided: 0 below 6, at most 22.
  double value_score(std::size_t matched_words, bool phrase) const {
    const std::size_t m = matched_words;
    double score = phrase ? 14 : 0;
    if (m >= 2) {
      score += std::min(4.0 * static_cast<double>(m), 16.0);
      if (static_cast<double>(m) / static_cast<double>(q_.words.size()) >= 0.5) score += 4;
    } else if (phrase && !q_.single_short) {
      score += 2;
    }
    if (score < 6) return 0;
    return std::min(score, 22.0);
  }

  // The most a value can score for this query: every distinct word of 4 bytes or more, and the
  // phrase where the query is long enough for one.
  double value_score_cap() const {
    std::vector<std::string_view> distinct;
    for (const auto& w : q_.words) {
      if (w.size() >= 4 && std::find(distinct.begin(), distinct.end(), w) == distinct.end())
        distinct.push_back(w);
    }
    double cap = 0;
    for (std::size_t m = 0; m <= distinct.size(); ++m) {
      cap = std::max(cap, value_score(m, false));
      if (q_.normalized.size() >= 9) cap = std::max(cap, value_score(m, true));
    }
    return cap;
  }

  // The winning value's score and excerpt.
  std::optional<std::pair<double, const MemoryValue*>> value_signal(
      const WikiPage& page, std::vector<std::string>& matched) const {
    std::optional<std::pair<double, const MemoryValue*>> best;
    std::vector<std::string_view> runs;
    for (const auto& value : page.values) {
      std::vector<std::string> words;
      bool phrase = false;
      if (walk_ == SearchWalk::Indexed) {
        // The words of the normalised value text are its runs of ASCII letters and digits,
        // lower-cased; no text is built. A value without any has no word and no phrase either,
        // so it scores nothing as below.
        const auto in_value = [&](const FoldedFinder& finder) {
          return finder.in(value.key) || finder.in(value.summary) || finder.in(value.text);
        };
        for (std::size_t i = 0; i < q_.words.size(); ++i) {
          if (q_.words[i].size() >= 4 && in_value(word_finders_[i])) words.push_back(q_.words[i]);
        }
        // Each word of the phrase is a run, so it lies inside one of the three texts.
        if (q_.normalized.size() >= 9 && in_value(longest_phrase_word_)) {
          runs.clear();
          for (const std::string_view part :
               {std::string_view(value.key), std::string_view(value.summary),
                std::string_view(value.text)})
            ascii_runs(part, runs);
          phrase = runs_hold_phrase(runs);
        }
      } else {
        const std::string text =
            normalize_query_text(value.key + " " + value.summary + " " + value.text);
        if (text.empty()) continue;
        // A value term equal to w is also w inside the text.
        for (const auto& w : q_.words) {
          if (w.size() >= 4 && contains(text, w)) words.push_back(w);
        }
        phrase = q_.normalized.size() >= 9 && contains_normalized_phrase(text, q_.normalized);
      }
      std::sort(words.begin(), words.end());
      words.erase(std::unique(words.begin(), words.end()), words.end());
      const double score = value_score(words.size(), phrase);
      if (score == 0) continue;
      if (!best || score > best->first) {
        best.emplace(score, &value);
        matched = std::move(words);
      }
    }
    return best;
  }

  bool term_on_page(std::size_t p, std::string_view u, const std::string& lower_title,
                    const std::vector<std::string>& lower_aliases) const {
    if (u.size() >= 4) {
      return contains(lower_title, u) || in_text(p, u) ||
             std::any_of(lower_aliases.begin(), lower_aliases.end(),
                         [&](const std::string& a) { return contains(a, u); });
    }
    return normalized_word_equals(lower_title, u) || (in_text(p, u) && whole_word_in_text(p, u)) ||
           std::any_of(lower_aliases.begin(), lower_aliases.end(),
                       [&](const std::string& a) { return normalized_word_equals(a, u); });
  }

  void text_token_signal(std::size_t p, const WikiPage& page, Scored& s) const {
    static constexpr std::array<std::string_view, 17> kNoise{
        "fit",     "tmp",      "true",      "user",      "false",     "smoke",
        "domain",  "ingest",   "memory",    "source",    "zentova",   "derived",
        "sources", "ingested", "inference", "synthetic", "correction"};
    if (q_.expanded_terms.empty()) return;
    const auto& data = corpus_.data(p);
    const std::string& lower_title = data.lower_title;
    const std::string_view first_title_word = data.first_title_word;
    const std::vector<std::string>& lower_aliases = data.lower_aliases;
    std::optional<bool> signal_match;  // computed on first need
    const auto signal_matches = [&] {
      if (!signal_match) signal_match = signal_terms_match(p, lower_title, page.aliases);
      return *signal_match;
    };
    double total = 0;
    std::vector<std::string> recorded;
    for (std::size_t i = 0; i < q_.expanded_terms.size(); ++i) {
      const std::string& t = q_.expanded_terms[i];
      const bool is_short = t.size() < 4;
      const bool t_in_text =
          walk_ == SearchWalk::Indexed ? (*expanded_presence_[i])[p] != 0 : in_text(p, t);
      // Every weight needs t itself on the page.
      if (!t_in_text && !contains(lower_title, t) &&
          std::none_of(lower_aliases.begin(), lower_aliases.end(),
                       [&](const std::string& a) { return contains(a, t); }))
        continue;
      bool allowed = true;
      if (q_.single_short && is_short) {
        allowed = std::any_of(q_.expanded_terms.begin(), q_.expanded_terms.end(),
                              [&](const std::string& u) {
                                return u != t && term_on_page(p, u, lower_title, lower_aliases);
                              });
      }
      double weight = 0;
      if (!is_short) {
        if (contains(lower_title, t)) weight = 2.5;
      } else if (allowed &&
                 (text_matches_query_token(lower_title, t) ||
                  std::any_of(lower_aliases.begin(), lower_aliases.end(),
                              [&](const std::string& a) { return normalized_word_equals(a, t); }) ||
                  whole_word_in_text(p, t))) {
        weight = 2.5;
        if (!q_.signal_terms.empty() && t != first_title_word && !signal_matches()) weight = 0;
      }
      const bool in_alias =
          is_short ? std::any_of(lower_aliases.begin(), lower_aliases.end(),
                                 [&](const std::string& a) { return normalized_word_equals(a, t); })
                   : std::any_of(lower_aliases.begin(), lower_aliases.end(),
                                 [&](const std::string& a) { return contains(a, t); });
      if (in_alias) {
        if (!is_short || q_.signal_terms.empty() ||
            (allowed && (t == first_title_word || signal_matches())))
          weight += 2.0;
      }
      if (!is_short && t_in_text) weight += 0.7;
      if (weight <= 0) continue;
      total += weight;
      const bool is_word = std::find(q_.words.begin(), q_.words.end(), t) != q_.words.end();
      if (is_word || (std::find(kNoise.begin(), kNoise.end(), t) == kNoise.end() && !all_digits(t)))
        recorded.push_back(t);
    }
    if (total > 0)
      s.add(
          "text_tokens", [&] { return "matched lexical query terms: " + join(recorded, ", "); },
          total);
  }

  // The query words the exact-term and BM25 signals read, with their corpus ids and the figures
  // that depend on the word alone, worked out once per query: per page only the counts are read.
  struct WordFigure {
    const std::string* word = nullptr;
    TermId id = kNoTerm;
    double weight = 0;                                   // exact terms: min(8, max(1, idf^2))
    double idf = 0;                                      // BM25
    const std::vector<std::uint32_t>* counts = nullptr;  // by page, over the index
  };

  void word_figures() {
    const double n = static_cast<double>(pages_.size());
    std::vector<std::string_view> taken;
    for (const auto& w : q_.words) {
      if (w.size() < 4 || is_query_stopword(w)) continue;
      const TermId id = corpus_.id_of(w);
      // A word that is no corpus term counts on no page.
      if (!corpus_.is_corpus_term(id)) continue;
      const double exact_idf =
          std::log((n + 1.0) / (static_cast<double>(corpus_.df(id)) + 1.0)) + 1.0;
      exact_words_.push_back({&w, id, std::min(8.0, std::max(1.0, exact_idf * exact_idf)), 0.0});
      // BM25 takes each word once.
      if (std::find(taken.begin(), taken.end(), w) != taken.end()) continue;
      taken.push_back(w);
      const double df = static_cast<double>(corpus_.df(id));
      bm25_words_.push_back(
          {&w, id, 0.0, std::max(0.0, std::log((n - df + 0.5) / (df + 0.5) + 1.0))});
    }
  }

  // The exact-term score (0 when the signal is not added); `recorded` gets the words.
  double exact_terms_score(std::size_t p, std::vector<std::string>* recorded) const {
    if (q_.words.size() < 2 || pages_.size() < 2 || corpus_.data(p).terms.empty()) return 0;
    double sum = 0;
    std::size_t found = 0;
    for (const auto& f : exact_words_) {
      if (f.counts != nullptr ? (*f.counts)[p] == 0 : !corpus_.page_has_term(p, f.id)) continue;
      sum += f.weight;
      ++found;
      if (recorded != nullptr) recorded->push_back(*f.word);
    }
    if (found < 2) return 0;
    return std::max(std::min(sum, 12.0), 0.0);
  }

  // The BM25 score (0 when the signal is not added); `recorded` gets the words.
  double bm25_score(std::size_t p, std::vector<std::string>* recorded) const {
    const auto& data = corpus_.data(p);
    if (q_.words.empty() || pages_.size() < 2 || data.terms.empty()) return 0;
    const double dl = static_cast<double>(std::max<std::uint64_t>(data.length, 1));
    const double norm = 1.2 * (0.25 + 0.75 * dl / corpus_.average_length());
    double sum = 0;
    std::size_t found = 0;
    for (const auto& f : bm25_words_) {
      const double tf = f.counts != nullptr ? (*f.counts)[p] : corpus_.count_on(p, f.id);
      if (tf == 0) continue;
      if (!(tf + norm > 0)) continue;
      sum += f.idf * (2.2 * tf) / (tf + norm);
      ++found;
      if (recorded != nullptr) recorded->push_back(*f.word);
    }
    if (found == 0) return 0;
    return std::max(std::min(sum, 9.0), 0.0);
  }

  // The exact-term or BM25 signal: `figure` is one of the two scores above.
  void word_figure_signal(std::size_t p, Scored& s, std::string_view label, std::string_view prefix,
                          double (Search::*figure)(std::size_t, std::vector<std::string>*)
                              const) const {
    std::vector<std::string> recorded;
    const double score = (this->*figure)(p, &recorded);
    if (score > 0)
      s.add(
          label, [&] { return std::string(prefix) + join(recorded, ", "); }, score);
  }

  NegationResult negation(std::size_t p, const std::vector<std::string>& terms) const {
    // The normalised text is made only when a term could be negated in it.
    const bool possible = std::any_of(terms.begin(), terms.end(), [&](const std::string& t) {
      return t.size() >= 4 && in_text(p, t);
    });
    if (!possible) return {};
    if (walk_ == SearchWalk::Indexed &&
        std::all_of(terms.begin(), terms.end(),
                    [](const std::string& t) { return t.size() <= kNegationTermBytes; }))
      return negated_query_context_penalty_in(corpus_.data(p).negation_context, terms);
    return with_text(p, [&](const std::string& text) {
      return negated_query_context_penalty_in(normalize_query_text(text), terms);
    });
  }

  void negation_signals(std::size_t p, const WikiPage& page, Scored& s) const {
    const auto first = negation(p, q_.words);
    if (first.penalty > 0)
      s.add(
          "negated_query_terms",
          [&] { return "discounted negated terms: " + join(first.terms, ", "); }, -first.penalty);
    const auto second = negation(p, q_.derivation_terms);
    if (second.penalty <= 0) return;
    if (std::none_of(q_.words.begin(), q_.words.end(),
                     [](const std::string& w) { return !wellbeing_query_derivations(w).empty(); }))
      return;
    const std::string category = core::ascii_lower(page.category);
    const std::string area = core::ascii_lower(page.area);
    if (category != "technical" && category != "preference") return;
    if (contains(area, "health") || contains(area, "sleep")) return;
    const double discount = std::min(0.8 * second.penalty, 32.0);
    s.add(
        "negated_expansion_terms",
        [&] { return "discounted negated semantic expansions: " + join(second.terms, ", "); },
        -discount);
  }

  // The page's entry when it scores above 0; without details only its score (and no summary).
  std::optional<Scored::Entry> score_page(std::size_t p, bool details = true) const {
    const WikiPage& page = pages_[p];
    Scored s;
    s.details = details;
    const bool gate_open = !q_.single_short || (!q_.signal_terms.empty() &&
                                                signal_terms_match(p, page.title, page.aliases));
    if (gate_open) field_signals(p, page, s);
    const MemoryValue* value_hit = nullptr;
    if (!q_.words.empty() && !page.values.empty() && values_can_score(p)) {
      std::vector<std::string> matched;
      if (auto value = value_signal(page, matched)) {
        s.add(
            "values", [&] { return "matched canonical value terms: " + join(matched, ", "); },
            value->first);
        value_hit = value->second;
      }
    }
    text_token_signal(p, page, s);
    word_figure_signal(p, s, "exact_query_terms",
                       "matched specific query terms: ", &Search::exact_terms_score);
    word_figure_signal(p, s, "bm25", "matched weighted IR terms: ", &Search::bm25_score);
    negation_signals(p, page, s);
    if (!(s.score > 0)) return std::nullopt;
    MemorySearchResult result;
    result.score = s.score;
    if (details) {
      result.page = WikiPageSummary::from(page);
      result.matched_on = std::move(s.matched_on);
      result.signals = std::move(s.signals);
      if (value_hit != nullptr)
        result.excerpt = memory_value_excerpt_for_query(*value_hit, q_.lowered);
    }
    return Scored::Entry{std::move(result), p, value_hit == nullptr};
  }

  // ---- Relations

  const WikiPage* indexed(const std::string& id) const { return corpus_.page_by_id(id); }

  // A page of the index whose id equals `target` without regard to ASCII case.
  const WikiPage* by_id_ignoring_case(const std::string& target) const {
    if (const WikiPage* exact = indexed(target); exact != nullptr && !exact->archived) return exact;
    const WikiPage* found = nullptr;
    for (const auto& page : pages_) {
      if (!core::ascii_iequals(page.id, target)) continue;
      const WikiPage* held = indexed(page.id);
      if (held == nullptr) continue;
      if (!held->archived) return held;
      if (found == nullptr) found = held;
    }
    return found;
  }

  static std::vector<std::string> words_of(std::string_view normalized) {
    std::vector<std::string> out;
    for_each_blank_word(normalized, [&](std::string_view w) { out.emplace_back(w); });
    return out;
  }

  std::vector<MemorySearchResult> inferred_relation_results(std::size_t limit) const {
    const auto& vocabulary = corpus_.relation_vocabulary();
    const auto plain = words_of(q_.normalized);
    std::vector<std::string> anchors;
    for (const auto& w : plain) {
      if (!is_relation_anchor_stopword(w) && vocabulary.count(w) == 0) anchors.push_back(w);
    }
    if (anchors.empty()) anchors = plain;
    // Every later anchor phrase is a run of words of the first, and a page named by a run is
    // named by the whole: only the first phrase can find the seed.
    const std::string phrase(core::trim_view(join(anchors, " ")));
    if (phrase.size() < 2) return {};
    const WikiPage* seed = walk_ == SearchWalk::Indexed ? corpus_.find_seed_page(phrase)
                                                        : find_seed_page(pages_, phrase);
    if (seed == nullptr) return {};

    std::vector<std::string> signal_terms;
    for (const auto& w : plain) {
      if (w.size() >= 3 && !is_relation_anchor_stopword(w)) signal_terms.push_back(w);
    }
    bool who = false;
    for (const auto w : white_space_words(q_.lowered)) who = who || core::ascii_iequals(w, "who");

    // Only the seed's pages and pages with a relation to it add hits: over the index only those
    // are visited, in load order as the scan of every page visits them.
    std::vector<std::uint32_t> every_page;
    std::span<const std::uint32_t> visited;
    if (walk_ == SearchWalk::Indexed) {
      visited = corpus_.pages_relating_to(seed->id);
    } else {
      every_page.resize(pages_.size());
      for (std::size_t p = 0; p < pages_.size(); ++p) every_page[p] = static_cast<std::uint32_t>(p);
      visited = every_page;
    }

    RelationalHitMap hits;
    std::unordered_map<std::string_view, std::string> roots;  // by relation name
    for (const auto p : visited) {
      const WikiPage& page = pages_[p];
      if (page.archived) continue;
      const bool is_seed = page.id == seed->id;
      for (const auto& r : page.relations) {
        // Only relations of the seed and relations to it are credited.
        if (!is_seed && r.target_page_id != seed->id) continue;
        if (core::is_blank(r.relation)) continue;
        double s = 0;
        if (!signal_terms.empty()) {
          auto root_at = roots.find(r.relation);
          if (root_at == roots.end())
            root_at =
                roots.emplace(r.relation, derive_relation_root(normalize_query_text(r.relation)))
                    .first;
          const std::string& root = root_at->second;
          std::optional<std::string> context;
          for (const auto& t : signal_terms) {
            if (token_matches_relation_term(t, root)) s += 2.5;
            if (r.context) {
              if (!context) context = core::unicode_lower(*r.context);
              if (contains(*context, t)) s += 0.75;
            }
          }
        }
        if (s == 0) continue;
        if (is_seed) {
          if (!r.target_page_id) continue;
          const WikiPage* target = indexed(*r.target_page_id);
          if (target == nullptr || target->archived) continue;
          add_inferred_relational_hit(hits, *r.target_page_id, r, "outgoing_relation", s);
          if (*r.target_page_id == seed->id)
            add_inferred_relational_hit(hits, page.id, r, "incoming_relation", s);
        } else if (r.target_page_id == seed->id) {
          add_inferred_relational_hit(hits, page.id, r, "incoming_relation", s);
        }
      }
    }
    if (who) {
      for (const auto p : visited) {
        const WikiPage& page = pages_[p];
        if (page.archived) continue;
        if (page.id != seed->id) {
          for (const auto& r : page.relations) {
            if (r.target_page_id != seed->id) continue;
            const WikiPage* held = indexed(page.id);
            if (held != nullptr && held->entity_kind == MemoryEntityKind::Person)
              add_inferred_relational_hit(hits, page.id, r, "incoming_relation", 2.0);
          }
          continue;
        }
        for (const auto& r : page.relations) {
          const WikiPage* target = nullptr;
          if (r.target_page_id) {
            target = indexed(*r.target_page_id);
          } else {
            target = by_id_ignoring_case(r.target);
          }
          if (target == nullptr || target->archived ||
              target->entity_kind != MemoryEntityKind::Person)
            continue;
          add_inferred_relational_hit(hits, target->id, r, "outgoing_relation", 2.0);
        }
      }
    }
    std::vector<MemorySearchResult> out;
    for (const auto& id : hits.order) {
      const WikiPage* page = indexed(id);
      if (page == nullptr || page->archived) continue;
      auto& hit = hits.hits[id];
      MemorySearchResult result;
      result.page = WikiPageSummary::from(*page);
      result.score = hit.score;
      for (const auto& signal : hit.signals) result.matched_on.push_back(signal.label);
      result.signals = std::move(hit.signals);
      result.excerpt = truncate_chars(page->summary, 220);
      out.push_back(std::move(result));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      if (const int c = compare_scores_desc(a.score, b.score); c != 0) return c < 0;
      if (a.page.title != b.page.title) return a.page.title < b.page.title;
      return a.page.id < b.page.id;
    });
    if (out.size() > limit) out.resize(limit);
    return out;
  }

  // ---- Refinements

  void refine(std::vector<MemorySearchResult>& list, std::size_t limit) const {
    add_query_matched_relation_targets(list);
    rerank_with_reader_signals(list);
    prune_single_short_query_semantic_noise(list);
    select_diverse_evidence(list, limit);
    annotate_possible_conflicts(list);
  }

  void add_query_matched_relation_targets(std::vector<MemorySearchResult>& list) const {
    if (list.empty()) return;
    std::size_t long_words = 0;
    for_each_blank_word(q_.normalized, [&](std::string_view w) { long_words += w.size() >= 3; });
    if (long_words < 2) return;
    std::unordered_set<std::string> seen;
    for (const auto& result : list) seen.insert(result.page.id);
    std::vector<MemorySearchResult> added;
    for (const auto& result : list) {
      const WikiPage* page = indexed(result.page.id);
      if (page == nullptr || page->relations.empty()) continue;
      const double base = 0.92 * result.score + 4.0;
      for (const auto& r : page->relations) {
        const WikiPage* target = nullptr;
        if (r.target_page_id) target = indexed(*r.target_page_id);
        if (target == nullptr) target = by_id_ignoring_case(r.target);
        if (target == nullptr || target->archived) continue;
        if (!seen.insert(target->id).second) continue;
        const auto named = [&](const std::string& name) {
          const std::string normalized = normalize_query_text(name);
          return normalized.size() >= 3 && contains_normalized_phrase(q_.normalized, normalized);
        };
        if (!named(target->title) &&
            std::none_of(target->aliases.begin(), target->aliases.end(), named))
          continue;
        std::string name = r.relation;
        std::replace(name.begin(), name.end(), '_', ' ');
        MemorySearchResult hit;
        hit.page = WikiPageSummary::from(*target);
        hit.score = base;
        hit.matched_on = {"relation_query_anchor"};
        hit.signals.push_back(MemorySearchSignal::make(
            "relation_query_anchor",
            truncate_chars("query named related page via " + name + " -> " +
                               (r.target_title ? *r.target_title : r.target),
                           180),
            4.0));
        hit.excerpt = truncate_chars(target->summary, 220);
        added.push_back(std::move(hit));
      }
    }
    if (added.empty()) return;
    for (auto& hit : added) list.push_back(std::move(hit));
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      if (const int c = compare_scores_desc(a.score, b.score); c != 0) return c < 0;
      if (a.page.updated_at != b.page.updated_at) return a.page.updated_at > b.page.updated_at;
      return a.page.title < b.page.title;
    });
    if (list.size() > candidate_limit_) list.resize(candidate_limit_);
  }

  void rerank_with_reader_signals(std::vector<MemorySearchResult>& list) const {
    list = rerank_results_with_reader_signals(std::move(list), page_lookup(), memos_, q_.lowered,
                                              candidate_limit_, switches_.reranker_enabled, now_);
  }

  void prune_single_short_query_semantic_noise(std::vector<MemorySearchResult>& list) const {
    if (q_.words.size() != 1) return;
    const bool wellbeing = !wellbeing_query_derivations(q_.words[0]).empty();
    const auto not_only_embedding = [](const MemorySearchResult& r) {
      return std::any_of(r.matched_on.begin(), r.matched_on.end(),
                         [](const std::string& m) { return m != "local_embeddings"; });
    };
    const auto embedding_score = [](const MemorySearchResult& r) -> std::optional<double> {
      for (const auto& signal : r.signals) {
        if (signal.label == "local_embedding") return signal.score;
      }
      return std::nullopt;
    };
    if (const auto group = dominant_result_group(list)) {
      std::vector<MemorySearchResult> selected;
      for (const auto& r : list) {
        if (result_area_group(r.page.area) == *group || (wellbeing && not_only_embedding(r)))
          selected.push_back(r);
      }
      if (selected.size() >= 2) list = std::move(selected);
      return;
    }
    std::vector<MemorySearchResult> selected;
    for (auto& r : list) {
      if (not_only_embedding(r)) selected.push_back(std::move(r));
    }
    if (selected.size() >= 2 && !dominant_result_group(selected) &&
        std::all_of(selected.begin(), selected.end(),
                    [&](const auto& r) { return embedding_score(r).has_value(); })) {
      std::stable_sort(selected.begin(), selected.end(), [&](const auto& a, const auto& b) {
        if (const int c = compare_scores_desc(a.score, b.score); c != 0) return c < 0;
        if (const int c =
                compare_scores_desc(embedding_score(a).value_or(0), embedding_score(b).value_or(0));
            c != 0)
          return c < 0;
        return a.page.title < b.page.title;
      });
      selected.resize(1);
    }
    list = std::move(selected);
  }

  void select_diverse_evidence(std::vector<MemorySearchResult>& list, std::size_t limit) const {
    list = select_diverse_evidence_results(std::move(list), page_lookup(), memos_, q_.lowered,
                                           limit, switches_.selector_enabled, switches_.pack_limit);
  }

  PageLookup page_lookup() const {
    return [this](std::string_view id) { return corpus_.page_by_id(id); };
  }

  static void annotate_possible_conflicts(std::vector<MemorySearchResult>& list) {
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& page = list[i].page;
      groups[core::unicode_lower(page.area) + "::" + core::unicode_lower(page.category) +
             "::" + entity_count_key(page.entity_kind)]
          .push_back(i);
    }
    for (const auto& [key, members] : groups) {
      if (members.size() < 2) continue;
      std::unordered_set<std::string> times;
      for (const auto i : members) times.insert(list[i].page.updated_at);
      if (times.size() < 2) continue;
      for (const auto i : members) {
        list[i].matched_on.emplace_back("possible_conflict");
        list[i].signals.push_back(MemorySearchSignal::make(
            "possible_conflict",
            "Multiple matching memories in this area/category have different update times; "
            "surface both and ask for clarification before overwriting.",
            0));
      }
    }
  }

  const SearchCorpus& corpus_;
  const std::vector<WikiPage>& pages_;
  SearchWalk walk_;
  QueryAnalysis q_;
  std::function<std::vector<MemorySearchResult>(std::size_t)> semantic_;  // by top-k
  std::size_t candidate_limit_ = 1;
  // The reader passes' switches and clock, read once per search.
  ReaderPassSwitches switches_ = ReaderPassSwitches::from_environment();
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  // The indexed walk reads the snapshot's page memos; the exhaustive walk builds its own.
  MemoSource memos_ = walk_ == SearchWalk::Indexed
                          ? MemoSource(corpus_.reader_memos(), corpus_.pages())
                          : MemoSource();
  std::unordered_map<std::string_view, std::vector<char>> presence_;
  std::vector<const std::vector<char>*> expanded_presence_;  // by expanded term
  // By expanded term: pages whose title, or an alias, holds it (inside a token from 4 bytes, as a
  // word below).
  std::vector<std::vector<char>> expanded_title_;
  std::vector<std::vector<char>> expanded_alias_;
  // By expanded term under 4 bytes: title and alias above hold it as a word; here the text does.
  std::vector<std::vector<char>> expanded_whole_;
  std::vector<std::string_view> phrase_words_;  // of q_.normalized
  double value_cap_ = 22;                       // the most a value can score
  FoldedFinder query_finder_;                   // of q_.lowered
  std::vector<FoldedFinder> word_finders_;      // by query word
  FoldedFinder longest_phrase_word_;
  std::unordered_map<TermId, std::vector<std::uint32_t>> word_counts_;  // by word id
  std::vector<WordFigure> exact_words_;
  std::vector<WordFigure> bm25_words_;
  // Pages whose fields of a group hold every word of the normalised query (set with field_pages_).
  std::array<std::vector<char>, kFieldGroups> query_in_group_;
  std::vector<char> field_pages_;  // empty: every page
};

}  // namespace

std::vector<MemorySearchResult> search_corpus(const SearchCorpus& corpus, std::string_view query,
                                              std::size_t limit, SearchWalk walk,
                                              const SemanticHits& semantic) {
  const std::string_view trimmed = core::trim_view(query);
  if (trimmed.empty()) return {};
  std::function<std::vector<MemorySearchResult>(std::size_t)> semantic_for_query;
  if (semantic) semantic_for_query = [&](std::size_t top_k) { return semantic(trimmed, top_k); };
  Search search(corpus, core::unicode_lower(trimmed), walk, std::move(semantic_for_query));
  return search.run(limit);
}

}  // namespace zentova::memory
