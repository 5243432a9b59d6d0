#pragma once

// One native page write, the page it would produce (computed in memory), and the demo seed: nine
// example pages about a small fictional team.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

struct UpsertMemoryRequest {
  std::optional<std::string> id;
  std::optional<std::string> folder;
  std::string title;
  std::string body;
  std::string area;
  std::string category;
  std::string importance;
  std::vector<std::string> aliases;
  std::vector<std::string> tags;
  std::string summary;
  std::vector<MemoryFact> facts;
  std::vector<MemoryValue> values;
  std::vector<MemoryRelation> relations;
  std::vector<TimelineEntry> timeline;
  MemoryEntityKind entity_kind = MemoryEntityKind::Note;
  std::optional<MemoryKnowledgeSection> knowledge_section;
  MemoryRecordKind record_kind = MemoryRecordKind::Item;
  std::optional<MemoryIngestMetadata> ingest;

  bool operator==(const UpsertMemoryRequest&) const = default;
};

// Reads a request from a JSON object whose keys are the front matter keys plus "folder" and
// "body"; the front matter rules apply (unknown keys skipped, wrong types refused).
Result<UpsertMemoryRequest, std::string> read_upsert_request_json(std::string_view text);

// The page the native wiki would hold for the request at `time`; never writable.
WikiPage preview_native_memory(std::string_view native_mount_id, UpsertMemoryRequest request,
                               const std::string& time);

std::vector<UpsertMemoryRequest> demo_seed_pages();
std::set<std::string> demo_seed_page_ids();
bool is_demo_seed_page_id(std::string_view id);

}  // namespace zentova::memory
