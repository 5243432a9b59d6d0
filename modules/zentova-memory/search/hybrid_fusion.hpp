#pragma once

// The semantic side of a memory search: hits from the embedding index for a query vector, and
// their fusion with the lexical hits by weighted reciprocal rank with a normalised score bonus.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/embedding/embedding_index.hpp"
#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::memory {

inline constexpr double kSemanticSimilarityFloor = 0.65;

using PageLookup = std::function<const WikiPage*(std::string_view)>;

// The pages of the index at least kSemanticSimilarityFloor similar to `query`, best first (then
// title, then id), at most `top_k`. Entries of missing or archived pages, of another length or a
// zero norm are skipped. `page_of` finds a loaded page by id (null when none).
std::vector<MemorySearchResult> semantic_results_from_index(const MemoryEmbeddingIndex& index,
                                                            const PageLookup& page_of,
                                                            const std::vector<float>& query,
                                                            std::size_t top_k);
// The same over a page list; of two pages with one id the later one counts.
std::vector<MemorySearchResult> semantic_results_from_index(const MemoryEmbeddingIndex& index,
                                                            const std::vector<WikiPage>& pages,
                                                            const std::vector<float>& query,
                                                            std::size_t top_k);

// The first two "/"-separated pieces of an area, lower-cased.
std::string semantic_group_for_result(std::string_view area);

// One list of at most `limit`: the lexical list (in rank order) when there are no semantic hits,
// the semantic list when there are no lexical ones, else both fused and, when the top lexical hits
// agree on one area group, narrowed to it.
std::vector<MemorySearchResult> fuse_hybrid_results(std::vector<MemorySearchResult> lexical,
                                                    std::vector<MemorySearchResult> semantic,
                                                    std::size_t limit);

}  // namespace zentova::memory
