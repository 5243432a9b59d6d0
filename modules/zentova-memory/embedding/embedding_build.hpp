#pragma once

// Building the embedding index from the loaded pages: the text each page is embedded from, its
// hash, which stored vectors are reused, and the one batch of new vectors asked of the provider.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/embedding/embedding_index.hpp"
#include "modules/zentova-memory/embedding/embedding_provider.hpp"
#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

inline constexpr std::string_view kInconsistentEmbeddingDimensions =
    "Local embedding index contains inconsistent vector dimensions.";

// Title, summary, body, area, category, tags, aliases, values (key, summary and text of each)
// and the ingest block's semantic terms, one line feed between the nine parts and within the
// lists; empty parts keep their separators.
std::string embedding_text(const WikiPage& page);

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);
// 16 lower-case hexadecimal digits of fnv1a_64.
std::string embedding_text_hash(std::string_view text);
// The hash of every page's embedding text, by position; empty for archived pages.
std::vector<std::string> embedding_text_hashes(const std::vector<WikiPage>& pages);

struct EmbeddingIndexBuild {
  MemoryEmbeddingIndex index;
  std::size_t embedded = 0;  // pages sent to the provider
  std::size_t removed = 0;   // stored page ids that are no live page
};

// What a build from `previous` will do, without asking the provider.
struct EmbeddingBuildPlan {
  bool usable = false;              // version 1 and the provider's model id
  std::vector<std::size_t> queued;  // positions of the pages that need a vector, in page order
  std::size_t removed = 0;
  // The build would give `previous` itself (new generatedAt aside): nothing queued or removed,
  // its entries sorted with one per live page, every vector valid.
  bool unchanged = false;
};
// `hashes` as embedding_text_hashes gives them.
EmbeddingBuildPlan plan_embedding_index(const std::vector<WikiPage>& pages,
                                        const std::vector<std::string>& hashes,
                                        const MemoryEmbeddingIndex* previous,
                                        std::string_view model_id);

// The new index: reused entries of a usable `previous`, the queued pages embedded in one batch
// (an empty batch when nothing is queued), sorted by page id. Every component must be finite and,
// when the first vector is not empty, every vector as long as it.
Result<EmbeddingIndexBuild, MemoryError> build_embedding_index(
    const std::vector<WikiPage>& pages, std::optional<MemoryEmbeddingIndex> previous,
    const LocalEmbeddingProvider& provider);
Result<EmbeddingIndexBuild, MemoryError> build_embedding_index(
    const std::vector<WikiPage>& pages, const std::vector<std::string>& hashes,
    std::optional<MemoryEmbeddingIndex> previous, const LocalEmbeddingProvider& provider);

// The dimension of `entries` (the first vector's length), or the inconsistent-dimensions error.
Result<std::uint64_t, MemoryError> checked_embedding_dimension(
    const std::vector<MemoryEmbeddingEntry>& entries);

}  // namespace zentova::memory
