#pragma once

// The store-wide records of the index folder and the listings: the relation atlas, the index
// snapshot, page listing options, and the search a query listing follows.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "modules/zentova-memory/model/native_folders.hpp"
#include "modules/zentova-memory/model/page_summary.hpp"
#include "modules/zentova-memory/workspace/workspace_config.hpp"

namespace zentova::memory {

struct MemoryAtlasSnapshot {
  std::string generated_at;
  std::uint64_t page_count = 0;
  std::uint64_t relation_count = 0;
  std::vector<MemoryMountSnapshot> mounts;
  std::map<std::string, std::uint64_t> entity_counts;
  std::map<std::string, std::uint64_t> relation_counts;
  std::vector<WikiPageSummary> pages;
};
// Keys generatedAt, pageCount, relationCount, mounts, entityCounts, relationCounts, pages; the
// count objects sorted by key. Write it with `dump_memory_json`.
core::OrderedJson to_ordered_json(const MemoryAtlasSnapshot& atlas);

// The content of index/search.json.
core::OrderedJson search_cache_json(const std::string& generated_at,
                                    const std::vector<WikiPageSummary>& pages);

struct MemoryIndexSnapshot {
  std::vector<MemoryIndexCount> entity_counts;
  std::vector<MemoryIndexCount> relation_counts;
  std::vector<std::string> search_fields;
  std::string generated_at;
  std::uint64_t page_count = 0;
  std::uint64_t prompt_memory_count = 0;
  std::uint64_t mount_count = 0;
  std::uint64_t relation_count = 0;
  std::uint64_t explicit_relation_count = 0;
  std::uint64_t derived_relation_count = 0;
};
core::OrderedJson to_ordered_json(const MemoryIndexSnapshot& snapshot);

struct PageListOptions {
  std::optional<std::size_t> limit;
  std::optional<std::string> mount_id;
  std::optional<std::string> query;
  bool include_archived = false;
  std::optional<MemoryEntityKind> entity_kind;
};

core::OrderedJson to_ordered_json(const MemoryFolder& folder);

}  // namespace zentova::memory
