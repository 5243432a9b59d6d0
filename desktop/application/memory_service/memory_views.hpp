#pragma once

// The page, folder and mount records the window, the command line and the snapshot receive,
// with their JSON forms (camelCase keys in declared order, every key written).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "desktop/domain/memory/memory_record.hpp"
#include "modules/zentova-memory/model/native_folders.hpp"
#include "modules/zentova-memory/model/page_summary.hpp"
#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/workspace/workspace_config.hpp"

namespace zentova::app::memory_service {

struct MemoryPageInfo {
  std::string id;
  std::string title;
  std::string slug;
  std::string summary;
  std::string area;
  std::string category;
  memory::MemoryRecordKind kind = memory::MemoryRecordKind::Item;
  memory::MemoryEntityKind entity_kind = memory::MemoryEntityKind::Note;
  memory::MemoryHorizon horizon = memory::MemoryHorizon::LongTerm;
  memory::MemoryKnowledgeSection knowledge_section = memory::MemoryKnowledgeSection::Resources;
  std::string importance;
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
  std::string mount_id;
  std::string mount_name;
  memory::MemoryRepoKind repo_kind = memory::MemoryRepoKind::ZentovaWiki;
  std::string relative_path;
  bool writable = false;
  bool archived = false;
  std::uint32_t access_count = 0;
  std::uint64_t relation_count = 0;
  std::uint64_t timeline_count = 0;
  std::uint64_t value_count = 0;
  std::optional<memory::MemoryIngestMetadata> ingest;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> relevant_at;
  std::optional<std::string> expires_at;

  static MemoryPageInfo from(memory::WikiPageSummary summary);
  static MemoryPageInfo from(const memory::WikiPage& page);
  bool operator==(const MemoryPageInfo&) const = default;
};

struct MemoryPageDetail {
  MemoryPageInfo page;
  std::string markdown;
  std::vector<memory::MemoryFact> facts;
  std::vector<memory::MemoryValue> values;
  std::vector<memory::MemoryRelation> relations;
  std::vector<memory::TimelineEntry> timeline;
  bool operator==(const MemoryPageDetail&) const = default;
};
MemoryPageDetail memory_page_detail_from_wiki_page(memory::WikiPage page);
std::vector<MemoryPageInfo> page_infos_from_details(std::vector<MemoryPageDetail> details);

struct MemoryFolderInfo {
  std::string path;
  std::string name;
  std::optional<std::string> parent_path;
  memory::MemoryKnowledgeSection knowledge_section = memory::MemoryKnowledgeSection::Resources;
  bool writable = true;
  static MemoryFolderInfo from(memory::MemoryFolder folder);
  bool operator==(const MemoryFolderInfo&) const = default;
};

struct MemoryMountInfo {
  std::string id;
  std::string name;
  std::string path;
  memory::MemoryMountMode mode = memory::MemoryMountMode::ReadOnly;
  memory::MemoryRepoKind repo_kind = memory::MemoryRepoKind::ZentovaWiki;
  bool writable = false;
  std::uint64_t page_count = 0;
  std::optional<std::string> namespace_prefix;
  std::vector<std::string> include_patterns;
  bool is_active_backend = false;
  static MemoryMountInfo from_snapshot(memory::MemoryMountSnapshot snapshot,
                                       const memory::WorkspaceConfig& config);
  bool operator==(const MemoryMountInfo&) const = default;
};

core::OrderedJson to_ordered_json(const MemoryPageInfo& info);
core::OrderedJson to_ordered_json(const MemoryPageDetail& detail);
core::OrderedJson to_ordered_json(const MemoryFolderInfo& folder);
core::OrderedJson to_ordered_json(const MemoryMountInfo& mount);
// The compact JSON text of a record or list, as the IPC reply and the command line carry it.
std::string compact_json(const core::OrderedJson& value);

// The "links" of a memory tool input: nothing unless it is an array; elements without a string
// "target_id" skipped; "relation" when a string, else "related_to".
std::optional<std::vector<domain::memory::MemoryLink>> read_links(const core::Json& input);

}  // namespace zentova::app::memory_service
