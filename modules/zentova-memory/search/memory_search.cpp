#include "modules/zentova-memory/search/memory_search.hpp"

#include <list>
#include <mutex>

#include "core/text/text.hpp"
#include "modules/zentova-memory/search/semantic_step.hpp"
#include "modules/zentova-memory/search/tree_watch.hpp"

namespace zentova::memory {
namespace {

// One workspace's cached state. `mutex` serialises refreshes; searches copy the snapshot
// pointer and read it without a lock.
struct CachedWorkspace {
  std::string key;
  std::mutex mutex;
  PageFileCache files;
  TreeWatch watch;
  std::shared_ptr<const SearchCorpus> snapshot;
  std::size_t built_vocabulary = 0;  // of the last snapshot built from scratch
  EmbeddingIndexCache embeddings;    // the embedding index as the searches last saw it
};

class SnapshotCache {
 public:
  static constexpr std::size_t kCapacity = 4;

  std::shared_ptr<CachedWorkspace> entry_for(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((*it)->key == key) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front();
      }
    }
    auto entry = std::make_shared<CachedWorkspace>();
    entry->key = key;
    entries_.push_front(entry);
    if (entries_.size() > kCapacity) entries_.pop_back();
    return entry;
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<CachedWorkspace>> entries_;  // most recently used first
};

SnapshotCache& snapshot_cache() {
  // Never destroyed: a process leaving need not free every snapshot page by page first.
  static SnapshotCache& cache = *new SnapshotCache;
  return cache;
}

std::string workspace_key(const MemoryWorkspace& workspace) {
  std::string key = workspace.config().root.native();
  for (const auto& mount : workspace.effective_mounts()) {
    key += '\0';
    key += mount.id + '\x1f' + mount.name + '\x1f' + mount.path.native() + '\x1f' +
           (mount.writable ? "w" : "r") + '\x1f' +
           std::to_string(static_cast<int>(mount.repo_kind));
    for (const auto& pattern : mount.include_patterns) key += '\x1f' + pattern;
  }
  return key;
}

class LexicalMemorySearch final : public MemorySearch {
 public:
  Result<std::vector<MemorySearchHit>, MemoryError> search_with_query(
      const MemoryWorkspace& workspace, std::string_view query, std::size_t limit) const override {
    auto results = search_memory(workspace, query, limit);
    if (!results) return fail(std::move(results.error()));
    std::vector<MemorySearchHit> hits;
    hits.reserve(results->size());
    for (auto& result : *results) hits.push_back(MemorySearchHit{std::move(result.page.id)});
    return hits;
  }
};

Result<std::shared_ptr<const SearchCorpus>, MemoryError> refreshed_snapshot(
    const MemoryWorkspace& workspace, CachedWorkspace* entry) {
  std::lock_guard lock(entry->mutex);
  // Watched folders without events since the last look hold the same files.
  if (entry->snapshot && !entry->watch.changed()) return entry->snapshot;
  // Watches stay while only files changed; they are made again (before the look, so a change
  // during it shows) when folders came or went.
  if (entry->watch.needs_arming()) {
    std::vector<std::filesystem::path> folders;
    for (const auto& mount : workspace.effective_mounts()) folders.push_back(mount.path);
    entry->watch.arm(folders);
  }
  auto changed = workspace.load_all_pages(entry->files);
  if (!changed) {
    // Nothing of a failed load is kept.
    entry->files = {};
    entry->snapshot.reset();
    return fail(std::move(changed.error()));
  }
  if (!*changed && entry->snapshot) return entry->snapshot;
  std::shared_ptr<const std::vector<WikiPage>> pages(entry->files.loaded,
                                                     &entry->files.loaded->pages);
  // Unchanged pages keep what the previous snapshot derived from them; the vocabulary grows by
  // the tokens met since, so it starts afresh once tokens of pages gone could fill half of it.
  const auto old = entry->snapshot;
  const SearchCorpus* previous = old.get();
  if (previous != nullptr && previous->vocabulary_size() > 2 * entry->built_vocabulary + 65536)
    previous = nullptr;
  const bool mapped = entry->files.unchanged_from.size() == pages->size();
  if (previous != nullptr && mapped) {
    entry->snapshot =
        SearchCorpus::build_next(std::move(pages), *previous, entry->files.unchanged_from);
  } else {
    entry->snapshot = SearchCorpus::build(std::move(pages), /*keep_texts=*/false);
    entry->built_vocabulary = entry->snapshot->vocabulary_size();
  }
  // The reader memos depend on nothing but their page: unchanged pages keep theirs, whether the
  // index was carried over or built afresh.
  if (old && mapped) {
    static_assert(kNoPreviousPage == ReaderMemos::kNoPosition);
    entry->snapshot->reader_memos().carry_from(old->reader_memos(), entry->files.unchanged_from,
                                               entry->snapshot->size());
  }
  return entry->snapshot;
}

}  // namespace

Result<std::shared_ptr<const SearchCorpus>, MemoryError> current_search_snapshot(
    const MemoryWorkspace& workspace) {
  return refreshed_snapshot(workspace, snapshot_cache().entry_for(workspace_key(workspace)).get());
}

Result<std::vector<MemorySearchResult>, MemoryError> search_memory(const MemoryWorkspace& workspace,
                                                                   std::string_view query,
                                                                   std::size_t limit) {
  if (core::trim_view(query).empty()) return std::vector<MemorySearchResult>{};
  const auto entry = snapshot_cache().entry_for(workspace_key(workspace));
  auto snapshot = refreshed_snapshot(workspace, entry.get());
  if (!snapshot) return fail(std::move(snapshot.error()));
  return search_corpus(**snapshot, query, limit, SearchWalk::Indexed,
                       local_semantic_hits(workspace, entry->embeddings, *snapshot));
}

Result<std::vector<MemorySearchResult>, MemoryError> exhaustive_memory_search(
    const MemoryWorkspace& workspace, std::string_view query, std::size_t limit) {
  if (core::trim_view(query).empty()) return std::vector<MemorySearchResult>{};
  auto loaded = workspace.load_all_pages();
  if (!loaded) return fail(std::move(loaded.error()));
  const auto corpus = SearchCorpus::build(std::move(loaded->pages));
  EmbeddingIndexCache embeddings;
  return search_corpus(*corpus, query, limit, SearchWalk::Exhaustive,
                       local_semantic_hits(workspace, embeddings, corpus));
}

const MemorySearch& lexical_memory_search() {
  static const LexicalMemorySearch search;
  return search;
}

}  // namespace zentova::memory
