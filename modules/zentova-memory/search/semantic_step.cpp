#include "modules/zentova-memory/search/semantic_step.hpp"

#include "modules/zentova-memory/embedding/embedding_provider.hpp"
#include "modules/zentova-memory/search/hybrid_fusion.hpp"

namespace zentova::memory {

SemanticHits local_semantic_hits(const MemoryWorkspace& workspace, EmbeddingIndexCache& cache,
                                 std::shared_ptr<const SearchCorpus> snapshot) {
  return [&workspace, &cache, snapshot = std::move(snapshot)](
             std::string_view trimmed_query, std::size_t top_k) -> std::vector<MemorySearchResult> {
    const auto provider = local_embedding_provider();
    // A provider that embeds nothing can't embed the query either: the index is left alone.
    if (provider->unavailable()) return {};
    const std::shared_ptr<const std::vector<WikiPage>> pages(snapshot, &snapshot->pages());
    // The hashes of pages unchanged since the previous snapshot are kept.
    const auto before = snapshot->previous_pages();
    auto refreshed =
        cache.refresh(workspace, pages, provider, before.get(), &snapshot->unchanged_from());
    if (!refreshed || refreshed->index->entries.empty()) return {};
    auto query = provider->embed_query(trimmed_query);
    if (!query) return {};
    const SearchCorpus& corpus = *snapshot;
    return semantic_results_from_index(
        *refreshed->index, [&corpus](std::string_view id) { return corpus.page_by_id(id); }, *query,
        top_k);
  };
}

}  // namespace zentova::memory
