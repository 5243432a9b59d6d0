#pragma once

// The memory search of a workspace. Searches read an immutable snapshot of the pages and their
// search index, kept per workspace (root and mounts; the four most recently used) and brought up
// to date before every search: the page files are walked, files whose stamp changed are parsed
// again, and a changed workspace gets a new snapshot built beside the one in use.

#include <memory>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/search/lexical_search.hpp"
#include "modules/zentova-memory/search/search_corpus.hpp"
#include "modules/zentova-memory/search/search_records.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::memory {

// The ranked results for `query`, at most `limit`. A blank query is answered with no results
// without reading the workspace.
Result<std::vector<MemorySearchResult>, MemoryError> search_memory(const MemoryWorkspace& workspace,
                                                                   std::string_view query,
                                                                   std::size_t limit);

// The same answer from a fresh load and a scan of every page; no cache is read or kept.
Result<std::vector<MemorySearchResult>, MemoryError> exhaustive_memory_search(
    const MemoryWorkspace& workspace, std::string_view query, std::size_t limit);

// The current snapshot of the workspace, refreshed first.
Result<std::shared_ptr<const SearchCorpus>, MemoryError> current_search_snapshot(
    const MemoryWorkspace& workspace);

// search_memory behind the listing interface.
const MemorySearch& lexical_memory_search();

}  // namespace zentova::memory
