#pragma once

// The flat view of memory that the list screens, the command line and the snapshot share: one
// `MemoryInfo` per page, built from its page detail.

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "desktop/application/memory_service/memory_views.hpp"

namespace zentova::app::memory_service {

struct MemoryLinkInfo {
  std::string target_id;
  std::string relation;
  bool operator==(const MemoryLinkInfo&) const = default;
};

struct MemoryInfo {
  std::string id;
  std::string summary;
  std::string area;
  std::string category;
  memory::MemoryRecordKind kind = memory::MemoryRecordKind::Item;
  memory::MemoryEntityKind entity_kind = memory::MemoryEntityKind::Note;
  memory::MemoryHorizon horizon = memory::MemoryHorizon::LongTerm;
  memory::MemoryKnowledgeSection knowledge_section = memory::MemoryKnowledgeSection::Resources;
  std::optional<std::string> parent_id;
  std::vector<MemoryLinkInfo> links;
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
  std::string importance;
  bool has_detail = false;
  std::string mount_id;
  std::string mount_name;
  memory::MemoryRepoKind repo_kind = memory::MemoryRepoKind::ZentovaWiki;
  std::string relative_path;
  bool writable = false;
  bool archived = false;
  std::string created_at;
  std::string updated_at;
  std::uint32_t access_count = 0;
  bool operator==(const MemoryInfo&) const = default;
};

// Links: every relation but the exact "child_of", to its target page id or else its target;
// parent: the target text of the first "child_of".
MemoryInfo build_memory_info(const MemoryPageDetail& detail);
// Drops stored demo copies, keeps `area` (exact) and pages holding every lower-cased tag of
// `tags` (exact elements), then builds one entry per page in order.
std::vector<MemoryInfo> collect_memory_infos(const std::vector<MemoryPageDetail>& details,
                                             const std::optional<std::string>& area,
                                             const std::optional<std::vector<std::string>>& tags);
// "parentId" is left out when there is no parent.
core::OrderedJson to_ordered_json(const MemoryInfo& info);

}  // namespace zentova::app::memory_service
