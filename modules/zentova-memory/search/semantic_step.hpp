#pragma once

// The embedding side of a search over a snapshot: the index brought up to date for the snapshot's
// pages (through the workspace's embedding cache), the query embedded, and the hits taken from the
// index. Any failure on the way leaves the search lexical and is reported nowhere.

#include <memory>

#include "modules/zentova-memory/embedding/embedding_store.hpp"
#include "modules/zentova-memory/search/lexical_search.hpp"
#include "modules/zentova-memory/search/search_corpus.hpp"

namespace zentova::memory {

SemanticHits local_semantic_hits(const MemoryWorkspace& workspace, EmbeddingIndexCache& cache,
                                 std::shared_ptr<const SearchCorpus> snapshot);

}  // namespace zentova::memory
