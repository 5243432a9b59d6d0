#pragma once

// The flat row that stands for a page in the index files, search hits and listings, and the
// sorted tallies of the index snapshot.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

struct WikiPageSummary {
  std::string id;
  std::string title;
  std::string slug;
  MemoryEntityKind entity_kind = MemoryEntityKind::Note;
  MemoryRecordKind record_kind = MemoryRecordKind::Item;
  MemoryHorizon horizon = MemoryHorizon::LongTerm;
  MemoryKnowledgeSection knowledge_section = MemoryKnowledgeSection::Resources;
  std::string area;
  std::string category;
  std::string importance;
  std::vector<std::string> aliases;
  std::vector<std::string> tags;
  std::string summary;
  bool archived = false;
  std::optional<std::string> relevant_at;
  std::optional<std::string> expires_at;
  std::string created_at;
  std::string updated_at;
  std::uint32_t access_count = 0;
  std::string mount_id;
  std::string mount_name;
  MemoryRepoKind repo_kind = MemoryRepoKind::ZentovaWiki;
  std::string relative_path;
  bool writable = false;
  std::uint64_t relation_count = 0;
  std::uint64_t timeline_count = 0;
  std::uint64_t value_count = 0;
  std::optional<MemoryIngestMetadata> ingest;

  static WikiPageSummary from(const WikiPage& page);
  bool operator==(const WikiPageSummary&) const = default;
};

// The 28 keys in their fixed order; write it with `dump_memory_json`.
core::OrderedJson to_ordered_json(const WikiPageSummary& summary);

struct MemoryIndexCount {
  std::string key;
  std::uint64_t count = 0;
  bool operator==(const MemoryIndexCount&) const = default;
};
// Larger counts first, equal counts by key (bytes).
std::vector<MemoryIndexCount> sorted_memory_index_counts(
    std::map<std::string, std::uint64_t> counts);

// The tally key of an entity kind: its type name lower-cased ("healtharea", not "health_area").
std::string entity_count_key(MemoryEntityKind kind);

// The target a relation is counted under: its resolved page id, else its target text.
const std::string& relation_count_target(const MemoryRelation& relation);

}  // namespace zentova::memory
