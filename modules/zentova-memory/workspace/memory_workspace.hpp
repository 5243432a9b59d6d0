#pragma once

// The handle through which every memory operation reaches the workspace on disk: the native wiki
// under the root plus the mounted Markdown repositories. It owns only its configuration; each
// operation reads what it needs afresh.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error/domain_error.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"
#include "modules/zentova-memory/model/native_folders.hpp"
#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/model/upsert_request.hpp"
#include "modules/zentova-memory/workspace/index_records.hpp"
#include "modules/zentova-memory/workspace/workspace_config.hpp"

namespace zentova::memory {

// The standard folders under <root>/wiki, in creation order.
inline constexpr std::string_view kWikiFolders[] = {
    "projects",      "areas",    "resources", "archives", "people", "places",
    "organizations", "meetings", "events",    "concepts", "notes"};

// A page file the loader could not read: it is left out of the load and its error kept.
struct SkippedPageFile {
  std::filesystem::path path;
  MemoryError error;
};

struct LoadedPages {
  std::vector<WikiPage> pages;           // mount order, then file-name order within a mount
  std::vector<SkippedPageFile> skipped;  // in the same order
};

// Holding it excludes every other writer of the same workspace, in this process and in others
// (the desktop program and the command line). Not re-entrant.
class WorkspaceWriteLock {
 public:
  WorkspaceWriteLock(WorkspaceWriteLock&&) noexcept;
  WorkspaceWriteLock& operator=(WorkspaceWriteLock&&) noexcept;
  ~WorkspaceWriteLock();

 private:
  friend class MemoryWorkspace;
  struct Held;
  explicit WorkspaceWriteLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

class MemoryWorkspace;

// What the walk sees of a page file: identity, size and times.
struct PageFileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const PageFileStamp&) const = default;
};

class RelationLookups;

// What relation resolution did to a page's relations as parsed, so they can be had back from the
// resolved page: how many there were (resolution appends after them) and, for each, which of its
// target page id (1), target title (2) and type (4: a link's "references") it filled in.
struct ResolutionMarks {
  std::uint32_t parsed = 0;
  std::vector<std::uint8_t> filled;
};

// Marks a page of a load that is new or changed since the load before (no position there).
inline constexpr std::size_t kNoPreviousPage = static_cast<std::size_t>(-1);

// The parsed files of earlier loads of one workspace, so a load reads only what changed. A file
// is taken from the cache while its stamp is unchanged and its modification lies more than 2 s
// before the previous check; otherwise it is read again (and kept when its content is the same).
// Files that failed to load are never kept. The pages themselves are held once, in `loaded`;
// an entry keeps how to undo what relation resolution changed in its page. Relations are
// resolved again only for the pages a change can reach (see relation_refresh.hpp).
struct PageFileCache {
  struct Entry {
    PageFileStamp stamp;
    ResolutionMarks marks;     // of its page in loaded->pages
    std::size_t position = 0;  // of its page in loaded->pages
    std::size_t content_hash = 0;
    // mention_term_hash of every mention candidate's term its page's mention text held when it
    // was last resolved, sorted.
    std::vector<std::uint64_t> mention_terms;
  };
  std::unordered_map<std::string, Entry> files;    // by mount position and path
  std::vector<std::string> order;                  // the last walk
  std::int64_t checked_ns = 0;                     // wall clock before the last walk
  std::shared_ptr<const LoadedPages> loaded;       // the last load, relations resolved
  std::shared_ptr<const RelationLookups> lookups;  // over loaded->pages
  // For each page of `loaded`: its position in the load before it when it is the same page in
  // every field, relations resolved included; kNoPreviousPage when new or changed.
  std::vector<std::size_t> unchanged_from;
};

// One hit of a query listing, in ranking order.
struct MemorySearchHit {
  std::string page_id;
};

// The ranked search a query listing follows.
class MemorySearch {
 public:
  virtual ~MemorySearch() = default;
  virtual Result<std::vector<MemorySearchHit>, MemoryError> search_with_query(
      const MemoryWorkspace& workspace, std::string_view query, std::size_t limit) const = 0;
};
// Answers every query with InvalidInput "Memory search is not available yet in this build.".
const MemorySearch& unavailable_memory_search();

// Where a native page file goes: its file slug, its path below the wiki folder and on disk.
struct NativeWriteLocation {
  std::string slug;
  std::string relative_path;
  std::filesystem::path path;
};

class MemoryWorkspace {
 public:
  // Ensures the folder layout, then owns the configuration.
  static Result<MemoryWorkspace, MemoryError> create(WorkspaceConfig config);

  const WorkspaceConfig& config() const { return config_; }

  // <root>/wiki, <root>/index and the standard wiki folders (created 0700 when missing).
  Result<void, MemoryError> ensure_layout() const;
  // The native mount first, then the configured mounts in order.
  std::vector<RuntimeMount> effective_mounts() const;
  Result<std::vector<MemoryMountSnapshot>, MemoryError> list_mounts() const;
  // The mount rows for pages already loaded.
  std::vector<MemoryMountSnapshot> mount_snapshots(const std::vector<WikiPage>& pages) const;

  // Every readable page of every mount, relations resolved over the whole set. A page file that
  // can't be read (I/O, invalid UTF-8, too large, broken front matter) is skipped with a WARN
  // record and listed in `skipped`; only an invalid include pattern fails the load.
  Result<LoadedPages, MemoryError> load_all_pages() const;
  // The same load through a cache of earlier ones: `cache.loaded` holds the result, equal to
  // what load_all_pages() returns (the caller may share it). True when it differs from the
  // previous cached load.
  Result<bool, MemoryError> load_all_pages(PageFileCache& cache) const;

  // The first page whose id equals `id` byte for byte. When none does and files were skipped,
  // the first skipped file's error (it may be that page); else PageNotFound.
  Result<WikiPage, MemoryError> get_page(std::string_view id) const;
  // The same lookup in pages already loaded.
  static Result<WikiPage, MemoryError> find_page(LoadedPages loaded, std::string_view id);

  // The file a loaded page came from. PageNotFound (with the mount id) when its mount is gone.
  Result<std::filesystem::path, MemoryError> path_for_page(const WikiPage& page) const;

  // The workspace write lock: flock on <root>/wiki.lock plus an in-process mutex.
  Result<WorkspaceWriteLock, MemoryError> lock_for_writing() const;

  // Replaces `target` with `text` through a temporary sibling ".<name>.tmp-<uuid>" created
  // exclusively, flushed, then renamed over the target. Missing parent folders are created 0700;
  // a new file is 0600 and a replaced file keeps its mode. The caller proves it holds the lock.
  static Result<void, MemoryError> write_string(const WorkspaceWriteLock& held,
                                                const std::filesystem::path& target,
                                                std::string_view text);

  // ---- Native writes. Each holds the write lock from the lookup to the final reload, so two
  // writers never pick the same free file name and the index files follow the newest pages.

  // Creates or updates one native page; returns it as loaded after the write.
  Result<WikiPage, MemoryError> upsert_native_memory(UpsertMemoryRequest request) const;
  // Moves the page into the archives folder with `archived` set.
  Result<void, MemoryError> archive_page(std::string_view id) const;
  Result<void, MemoryError> delete_page(std::string_view id) const;
  // Rewrites index/atlas.json and index/search.json (one generatedAt).
  Result<void, MemoryError> write_indexes() const;
  // The relation atlas of the pages on disk; also rewrites index/atlas.json.
  Result<MemoryAtlasSnapshot, MemoryError> atlas() const;
  // Counts over the non-archived pages plus `extra_pages`.
  Result<MemoryIndexSnapshot, MemoryError> index_snapshot(std::uint64_t prompt_memory_count,
                                                          std::vector<WikiPage> extra_pages) const;

  // A collision-free file for a page in `section` (or `folder`), creating the folder. A
  // candidate is taken when it is free, is `current_path`, or holds the same page id.
  Result<NativeWriteLocation, MemoryError> native_write_location(
      const WorkspaceWriteLock& held, MemoryKnowledgeSection section, std::string_view title,
      std::string_view page_id, const std::optional<std::filesystem::path>& current_path,
      const std::optional<std::string>& folder) const;

  // ---- Folders and listings

  // The four section folders and every folder below them, by section then path.
  Result<std::vector<MemoryFolder>, MemoryError> list_native_folders() const;
  Result<MemoryFolder, MemoryError> create_native_folder(std::string_view path) const;
  Result<std::vector<WikiPage>, MemoryError> list_page_details(
      const PageListOptions& options,
      const MemorySearch& search = unavailable_memory_search()) const;
  Result<std::vector<WikiPageSummary>, MemoryError> list_pages(
      const PageListOptions& options,
      const MemorySearch& search = unavailable_memory_search()) const;

  // ---- Demo pages
  WikiPage preview_native_memory(UpsertMemoryRequest request, const std::string& time) const;
  // The demo seed rendered at one time and resolved among itself; nothing is written.
  std::vector<WikiPage> preview_demo_pages() const;
  // Deletes the native pages with demo ids; returns how many.
  Result<std::size_t, MemoryError> purge_demo_pages() const;

  // The temporary sibling name used for `target` ("memory" stands in for a missing or non-UTF-8
  // file name).
  static std::filesystem::path temporary_path_for(const std::filesystem::path& target,
                                                  std::string_view uuid);

 private:
  explicit MemoryWorkspace(WorkspaceConfig config) : config_(std::move(config)) {}

  // The pages as read, relations not yet resolved.
  Result<LoadedPages, MemoryError> load_unresolved_pages() const;

  struct AtlasRun {
    MemoryAtlasSnapshot snapshot;
    LoadedPages loaded;
  };
  Result<AtlasRun, MemoryError> atlas_locked(const WorkspaceWriteLock& held) const;
  Result<LoadedPages, MemoryError> write_indexes_locked(const WorkspaceWriteLock& held) const;
  Result<void, MemoryError> delete_page_locked(const WorkspaceWriteLock& held,
                                               std::string_view id) const;
  // write_string after removing the temporaries a dead writer left beside `target`.
  static Result<void, MemoryError> replace_file_locked(const WorkspaceWriteLock& held,
                                                       const std::filesystem::path& target,
                                                       std::string_view text);

  WorkspaceConfig config_;
};

// Builds one page from a parsed file; used by the loader and the benchmarks.
WikiPage build_page(const RuntimeMount& mount, std::size_t mount_index,
                    const std::filesystem::path& raw_relative_path, WikiFrontmatter frontmatter,
                    std::string_view body, const std::string& created_at,
                    const std::string& updated_at);

}  // namespace zentova::memory
