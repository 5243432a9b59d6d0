#pragma once

// The memory backend snapshot the window's memory screens load in one call: the prompt-context
// summary, every listed page as a flat entry, a wiki page and an atlas entity with its edges,
// the mounts, folders, index counters and the demo seed state. One built snapshot is kept
// process-wide; it is served while the facade's change generation, the snapshot cache key and
// the on-disk change stamp all stand still, and rebuilt in the background after changes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/application/memory_service/memory_settings.hpp"
#include "desktop/application/memory_service/memory_views.hpp"
#include "modules/zentova-memory/workspace/index_records.hpp"

namespace zentova::app::memory_service {

class MemoryAppService;

// A built snapshot: its compact JSON text, written once and shared by every reader.
struct MemoryBackendSnapshotPayload {
  std::string json;
  std::size_t wiki_page_count = 0;
  std::string generated_at;
};
using SharedMemorySnapshot = std::shared_ptr<const MemoryBackendSnapshotPayload>;

inline constexpr std::string_view kSnapshotRetryText =
    "Memory changed while loading the snapshot; please retry shortly.";

// ---- page, entity, edge and index records of the snapshot
core::OrderedJson build_memory_wiki_page(const MemoryPageDetail& detail,
                                         const std::set<std::string>& prompt_ids);
core::OrderedJson build_memory_atlas_entity(const MemoryPageDetail& detail);
std::vector<core::OrderedJson> build_memory_atlas_relations(const MemoryPageDetail& detail);
core::OrderedJson memory_index_payload(const memory::MemoryIndexSnapshot& snapshot);
// The first non-blank line not starting with "#", trimmed; else the summary.
std::string memory_page_excerpt(std::string_view markdown, const std::string& summary);

// The index counters over the stored pages plus the demo session's pages.
Result<memory::MemoryIndexSnapshot> memory_index_snapshot(const MemoryAppService& service,
                                                          std::uint64_t prompt_memory_count);

// ---- the change stamp: `<root>/index/.change-stamp`, replaced on every change so another
// process's snapshot cache sees the change with one stat.
std::filesystem::path memory_change_stamp_path(const std::filesystem::path& root);
void write_memory_change_stamp(const std::filesystem::path& root);

// ---- building and serving
Result<SharedMemorySnapshot, std::string> build_memory_snapshot_payload();
Result<SharedMemorySnapshot, std::string> get_memory_snapshot();
// Stores when the cache generation, the change generation, the key and the change stamp are all
// still those read before the build.
bool write_memory_snapshot_cache_for_generation(SharedMemorySnapshot payload,
                                                std::uint64_t cache_generation,
                                                std::uint64_t change_generation, std::string key,
                                                SettingsFileStamp stamp);
void warm_memory_snapshot_cache_for_generation(std::uint64_t cache_generation);
void clear_memory_snapshot_cache();
// Registers the two hooks above with the snapshot refresh machinery (desktop start-up only).
void register_memory_snapshot_cache();

}  // namespace zentova::app::memory_service
