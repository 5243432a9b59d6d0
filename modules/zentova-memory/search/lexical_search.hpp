#pragma once

// One memory search over a search corpus: query analysis, the relational short-cut, lexical
// scoring of every page, ordering and the refinement chain, cut to the limit.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/search/search_corpus.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::memory {

// How the corpus is walked. Both give the same results; the exhaustive walk scores every page
// and expands query words by visiting every term of every page, the indexed walk reaches the
// pages and terms through the postings and the vocabulary's substring index.
enum class SearchWalk { Exhaustive, Indexed };

// The analysed query of one search.
struct QueryAnalysis {
  std::string lowered;     // trimmed, Unicode lower-cased
  std::string normalized;  // normalize_query_text of `lowered`
  std::vector<std::string> words;
  bool single_short = false;
  std::vector<std::string> derivation_terms;
  std::vector<std::string> expanded_terms;
  std::vector<std::string> signal_terms;
};
QueryAnalysis analyze_query(std::string_view lowered_query, const SearchCorpus& corpus,
                            SearchWalk walk);

// At most 20 terms of the pages that go with `word`, best first.
std::vector<std::string> related_query_terms(std::string_view word,
                                             const std::vector<std::string>& words,
                                             const SearchCorpus& corpus, SearchWalk walk);

// The embedding hits for the trimmed query (case kept), at most `top_k`; none keeps the search
// lexical.
using SemanticHits = std::function<std::vector<MemorySearchResult>(std::string_view trimmed_query,
                                                                   std::size_t top_k)>;

std::vector<MemorySearchResult> search_corpus(const SearchCorpus& corpus, std::string_view query,
                                              std::size_t limit, SearchWalk walk,
                                              const SemanticHits& semantic = {});

// The first two "/"-separated pieces of an area, lower-cased.
std::string result_area_group(std::string_view area);
// The area group holding at least 2 of the first 8 results and half of the list, if any.
std::optional<std::string> dominant_result_group(const std::vector<MemorySearchResult>& results);

}  // namespace zentova::memory
