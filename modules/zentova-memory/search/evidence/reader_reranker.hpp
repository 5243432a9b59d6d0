#pragma once

// The reader reranker: the last scoring pass of a memory search. It reads each candidate page
// chunk by chunk against the question, keeps the best chunk as the excerpt, adds a bounded
// bonus (and, for questions about the current state or an order of events, a bonus for the
// newest or oldest dated page), re-sorts and cuts the list.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/search/evidence/evidence_profile.hpp"
#include "modules/zentova-memory/search/evidence/reader_passes.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::memory {

// `query` is the trimmed, lower-cased question; `limit` the search's candidate pool. Fewer than
// two results, or a question without terms and phrases, come back unchanged; switched off, the
// list is only cut to `limit`.
std::vector<MemorySearchResult> rerank_results_with_reader_signals(
    std::vector<MemorySearchResult> results, const PageLookup& pages, std::string_view query,
    std::size_t limit, bool enabled, std::chrono::system_clock::time_point now);
// The same, reading pages through memos: the snapshot's, or built for this call.
std::vector<MemorySearchResult> rerank_results_with_reader_signals(
    std::vector<MemorySearchResult> results, const PageLookup& pages, const MemoSource& memos,
    std::string_view query, std::size_t limit, bool enabled,
    std::chrono::system_clock::time_point now);

}  // namespace zentova::memory
