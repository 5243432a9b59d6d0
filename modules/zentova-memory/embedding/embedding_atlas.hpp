#pragma once

// The embedding atlas the window draws: every embedded page as a point in three dimensions (a
// principal-component projection of its vector), its most similar pages, and the clusters of
// pages that are each other's strong neighbours. Computed on request, never stored.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "modules/zentova-memory/embedding/embedding_index.hpp"
#include "modules/zentova-memory/model/enums.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::memory {

enum class MemoryEmbeddingAtlasStatus { Ready, Unavailable };

struct MemoryEmbeddingAtlasNeighbor {
  std::string page_id;
  float similarity = 0;
};

struct MemoryEmbeddingAtlasPoint {
  std::string page_id;
  std::string title;
  std::optional<MemoryEntityKind> entity_kind;
  std::optional<std::string> category;
  std::optional<MemoryKnowledgeSection> knowledge_section;
  std::string updated_at;
  float x = 0;
  float y = 0;
  float z = 0;
  std::uint64_t cluster_id = 0;
  std::vector<MemoryEmbeddingAtlasNeighbor> neighbors;
};

struct MemoryEmbeddingAtlasCluster {
  std::uint64_t id = 0;
  std::vector<std::string> page_ids;
  std::uint64_t size = 0;
};

struct MemoryEmbeddingAtlas {
  MemoryEmbeddingAtlasStatus status = MemoryEmbeddingAtlasStatus::Ready;
  std::optional<std::string> reason;
  std::string model_id;
  std::uint64_t dimension = 0;
  std::optional<std::string> generated_at;
  std::vector<MemoryEmbeddingAtlasPoint> points;
  std::vector<MemoryEmbeddingAtlasCluster> clusters;
};

// What a point shows of its page.
struct AtlasPageMeta {
  std::string title;
  std::optional<std::string> category;  // trimmed; absent when blank
  MemoryEntityKind entity_kind = MemoryEntityKind::Note;
  MemoryKnowledgeSection knowledge_section = MemoryKnowledgeSection::Resources;
  std::string updated_at;
};
using AtlasPageMap = std::map<std::string, AtlasPageMeta, std::less<>>;

// One map entry per page that is not archived (a later page with the same id wins).
AtlasPageMap atlas_page_map(const std::vector<WikiPage>& pages);

inline constexpr double kStrongNeighborSimilarity = 0.55;
inline constexpr std::size_t kStrongNeighborLimit = 4;

struct AtlasOptions {
  std::size_t threads = 0;  // 0: one per hardware thread
};

// The ready atlas of `index`. Cannot fail; the same index gives the same atlas.
MemoryEmbeddingAtlas build_embedding_atlas(const MemoryEmbeddingIndex& index,
                                           const AtlasPageMap& pages, AtlasOptions options = {});

inline constexpr std::string_view kEmbeddingIndexUnreadable =
    "The local memory embedding index could not be read. Please retry; it rebuilds "
    "automatically.";

// The atlas of the workspace: pages loaded, the index refreshed with the process-wide provider,
// then built. Every failure of the index gives the unavailable atlas (and a line on the error
// output); only a failure to load the pages is returned.
Result<MemoryEmbeddingAtlas, MemoryError> embedding_atlas(const MemoryWorkspace& workspace);

// Compact reply form: keys in declared order, floats in their shortest form, non-finite as null.
core::OrderedJson to_ordered_json(const MemoryEmbeddingAtlas& atlas);

// Cosine similarity computed in 64-bit floats; 0 for empty vectors, other lengths or a zero norm.
double embedding_cosine(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace zentova::memory
