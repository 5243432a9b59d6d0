#include "modules/zentova-memory/model/page_summary.hpp"

#include <algorithm>

#include "modules/zentova-memory/model/records_json.hpp"

namespace zentova::memory {

using core::OrderedJson;

WikiPageSummary WikiPageSummary::from(const WikiPage& p) {
  WikiPageSummary s;
  s.id = p.id;
  s.title = p.title;
  s.slug = p.slug;
  s.entity_kind = p.entity_kind;
  s.record_kind = p.record_kind;
  s.horizon = p.horizon;
  s.knowledge_section = p.knowledge_section;
  s.area = p.area;
  s.category = p.category;
  s.importance = p.importance;
  s.aliases = p.aliases;
  s.tags = p.tags;
  s.summary = p.summary;
  s.archived = p.archived;
  s.relevant_at = p.relevant_at;
  s.expires_at = p.expires_at;
  s.created_at = p.created_at;
  s.updated_at = p.updated_at;
  s.access_count = p.access_count;
  s.mount_id = p.mount_id;
  s.mount_name = p.mount_name;
  s.repo_kind = p.repo_kind;
  s.relative_path = p.relative_path;
  s.writable = p.writable;
  s.relation_count = p.relations.size();
  s.timeline_count = p.timeline.size();
  s.value_count = p.values.size();
  s.ingest = p.ingest;
  return s;
}

OrderedJson to_ordered_json(const WikiPageSummary& s) {
  OrderedJson out = OrderedJson::object();
  out["id"] = s.id;
  out["title"] = s.title;
  out["slug"] = s.slug;
  out["entityKind"] = name_of(s.entity_kind);
  out["recordKind"] = name_of(s.record_kind);
  out["horizon"] = name_of(s.horizon);
  out["knowledgeSection"] = name_of(s.knowledge_section);
  out["area"] = s.area;
  out["category"] = s.category;
  out["importance"] = s.importance;
  out["aliases"] = s.aliases;
  out["tags"] = s.tags;
  out["summary"] = s.summary;
  out["archived"] = s.archived;
  out["relevantAt"] = optional_text(s.relevant_at);
  out["expiresAt"] = optional_text(s.expires_at);
  out["createdAt"] = s.created_at;
  out["updatedAt"] = s.updated_at;
  out["accessCount"] = s.access_count;
  out["mountId"] = s.mount_id;
  out["mountName"] = s.mount_name;
  out["repoKind"] = name_of(s.repo_kind);
  out["relativePath"] = s.relative_path;
  out["writable"] = s.writable;
  out["relationCount"] = s.relation_count;
  out["timelineCount"] = s.timeline_count;
  out["valueCount"] = s.value_count;
  out["ingest"] = s.ingest ? ingest_json_for_text(*s.ingest) : OrderedJson(nullptr);
  return out;
}

std::vector<MemoryIndexCount> sorted_memory_index_counts(
    std::map<std::string, std::uint64_t> counts) {
  std::vector<MemoryIndexCount> rows;
  rows.reserve(counts.size());
  for (auto& [key, count] : counts) rows.push_back(MemoryIndexCount{key, count});
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.key < b.key;
  });
  return rows;
}

std::string entity_count_key(MemoryEntityKind kind) {
  std::string key(name_of(kind));
  key.erase(std::remove(key.begin(), key.end(), '_'), key.end());
  return key;
}

const std::string& relation_count_target(const MemoryRelation& relation) {
  return relation.target_page_id ? *relation.target_page_id : relation.target;
}

}  // namespace zentova::memory
