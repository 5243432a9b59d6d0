#pragma once

// The embedding side of the memory facade: the embedding atlas the memory screen draws and the
// refresh of the local embedding index that start-up runs once in the background. Both bind the
// current workspace to the embedding engine through a small seam (tests install their own).

#include <cstdint>
#include <functional>
#include <string>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "modules/zentova-memory/embedding/embedding_store.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::app::memory_service {

// What the start-up refresh reports.
using MemoryEmbeddingIndexStatus = memory::MemoryEmbeddingIndexStatus;

// The embedding engine as the facade sees it: the atlas (its JSON body, keys in the atlas's
// order) and the index refresh, each over an opened workspace.
struct MemoryEmbeddingEngine {
  std::function<Result<core::OrderedJson, memory::MemoryError>(const memory::MemoryWorkspace&)>
      embedding_atlas;
  std::function<Result<MemoryEmbeddingIndexStatus, memory::MemoryError>(
      const memory::MemoryWorkspace&)>
      ensure_local_embedding_index;
};

// The memory module's local embeddings (the process-wide provider; this build's answers that
// no local embedding runtime is packaged, so the atlas is "unavailable").
MemoryEmbeddingEngine local_memory_embedding_engine();
void install_memory_embedding_engine(MemoryEmbeddingEngine engine);

// The atlas of the current workspace; an index that cannot be built is an "unavailable" atlas,
// not an error.
Result<core::OrderedJson> memory_embedding_atlas();
// Creates the memory root's folder layout, then brings the local embedding index up to date.
Result<MemoryEmbeddingIndexStatus> ensure_local_embeddings_ready();
// Start-up: one refresh on the blocking pool, not awaited; its outcome is an INFO or WARN line.
void start_local_embedding_warmup();

}  // namespace zentova::app::memory_service
