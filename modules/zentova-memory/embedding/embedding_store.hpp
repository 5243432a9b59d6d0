#pragma once

// Keeping <root>/index/embeddings.json current: reading and writing it, refreshing it from the
// loaded pages before vectors are used, and the start-up warm-up. A refresh that writes holds the
// workspace write lock from re-reading the file to replacing it, so an older index never replaces
// a newer one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "modules/zentova-memory/embedding/embedding_build.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::memory {

// The stored index; nothing when the file's status can't be had (no file, no folder, no access).
// Io when it can't be read as UTF-8 text, Json when it doesn't parse.
Result<std::optional<MemoryEmbeddingIndex>, MemoryError> load_embedding_index(
    const MemoryWorkspace& workspace);

// Writes `index` to `path` through the workspace's file writer. An index with a non-finite
// component is refused with the inconsistent-dimensions error and nothing is written.
Result<void, MemoryError> write_embedding_index(const WorkspaceWriteLock& held,
                                                const std::filesystem::path& path,
                                                const MemoryEmbeddingIndex& index);

// The index for `pages`, rebuilt from the stored one; the file is rewritten only when a page was
// embedded or a stored entry removed. Errors of reading, building and writing are returned and
// leave the file as it was.
Result<EmbeddingIndexBuild, MemoryError> read_or_rebuild_embedding_index(
    const MemoryWorkspace& workspace, const std::vector<WikiPage>& pages,
    const LocalEmbeddingProvider& provider);

struct MemoryEmbeddingIndexStatus {
  std::string model_id;
  std::string index_path;
  std::string generated_at;
  std::uint64_t entry_count = 0;
  std::uint64_t rebuilt = 0;
  std::uint64_t stale_removed = 0;
  std::uint64_t dimension = 0;
};
core::OrderedJson to_ordered_json(const MemoryEmbeddingIndexStatus& status);
// "Initialized local memory embeddings: N page(s), R rebuilt, S stale removed, dimension D".
std::string embedding_status_line(const MemoryEmbeddingIndexStatus& status);

// The start-up warm-up: loads the pages, builds with the process-wide provider and writes the
// file whether or not anything changed.
Result<MemoryEmbeddingIndexStatus, MemoryError> ensure_local_embedding_index(
    const MemoryWorkspace& workspace);

// What a file looked like when it was read: the stamp page files are kept by.
using EmbeddingFileStamp = PageFileStamp;

// The refresh a search runs, for one workspace: the pages' text hashes are kept per page list and
// the parsed file per file stamp, so a search over unchanged pages and an unchanged file neither
// hashes nor parses. Provider failures are never kept. Safe to call from several threads.
class EmbeddingIndexCache {
 public:
  struct Refreshed {
    std::shared_ptr<const MemoryEmbeddingIndex> index;
    std::size_t embedded = 0;
    std::size_t removed = 0;
  };
  // `pages` is held while it is the list last seen, its address standing for its content. When
  // `pages` follows `before` (page i the same page as before[unchanged_from[i]] unless that is
  // kNoPreviousPage) and `before` is the list last seen, the hashes of such pages are kept.
  Result<Refreshed, MemoryError> refresh(const MemoryWorkspace& workspace,
                                         std::shared_ptr<const std::vector<WikiPage>> pages,
                                         std::shared_ptr<const LocalEmbeddingProvider> provider,
                                         const std::vector<WikiPage>* before = nullptr,
                                         const std::vector<std::size_t>* unchanged_from = nullptr);

 private:
  struct Stored {
    std::optional<EmbeddingFileStamp> stamp;
    std::shared_ptr<const MemoryEmbeddingIndex> index;  // null when there is no file
  };
  Result<Stored, MemoryError> stored_index(const std::filesystem::path& path);

  std::mutex mutex_;
  std::shared_ptr<const std::vector<WikiPage>> hashed_pages_;
  std::vector<std::string> hashes_;
  std::optional<EmbeddingFileStamp> parsed_stamp_;
  std::shared_ptr<const MemoryEmbeddingIndex> parsed_;
  std::optional<MemoryError> parse_error_;  // a file that does not parse, for its stamp
  // The last refresh that found nothing to change: its pages, file and provider.
  std::shared_ptr<const std::vector<WikiPage>> fresh_pages_;
  std::optional<EmbeddingFileStamp> fresh_stamp_;
  std::shared_ptr<const LocalEmbeddingProvider> fresh_provider_;
};

}  // namespace zentova::memory
