#include "modules/zentova-memory/workspace/index_records.hpp"

#include "modules/zentova-memory/model/records_json.hpp"

namespace zentova::memory {

using core::OrderedJson;

namespace {

OrderedJson count_object(const std::map<std::string, std::uint64_t>& counts) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, count] : counts) out[key] = count;
  return out;
}

OrderedJson count_rows(const std::vector<MemoryIndexCount>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const auto& row : rows) {
    OrderedJson item = OrderedJson::object();
    item["key"] = row.key;
    item["count"] = row.count;
    out.push_back(std::move(item));
  }
  return out;
}

OrderedJson summaries(const std::vector<WikiPageSummary>& pages) {
  OrderedJson out = OrderedJson::array();
  for (const auto& page : pages) out.push_back(to_ordered_json(page));
  return out;
}

}  // namespace

OrderedJson to_ordered_json(const MemoryAtlasSnapshot& a) {
  OrderedJson out = OrderedJson::object();
  out["generatedAt"] = a.generated_at;
  out["pageCount"] = a.page_count;
  out["relationCount"] = a.relation_count;
  OrderedJson mounts = OrderedJson::array();
  for (const auto& m : a.mounts) mounts.push_back(to_ordered_json(m));
  out["mounts"] = std::move(mounts);
  out["entityCounts"] = count_object(a.entity_counts);
  out["relationCounts"] = count_object(a.relation_counts);
  out["pages"] = summaries(a.pages);
  return out;
}

OrderedJson search_cache_json(const std::string& generated_at,
                              const std::vector<WikiPageSummary>& pages) {
  OrderedJson out = OrderedJson::object();
  out["generatedAt"] = generated_at;
  out["pages"] = summaries(pages);
  return out;
}

OrderedJson to_ordered_json(const MemoryIndexSnapshot& s) {
  OrderedJson out = OrderedJson::object();
  out["entityCounts"] = count_rows(s.entity_counts);
  out["relationCounts"] = count_rows(s.relation_counts);
  out["searchFields"] = s.search_fields;
  out["generatedAt"] = s.generated_at;
  out["pageCount"] = s.page_count;
  out["promptMemoryCount"] = s.prompt_memory_count;
  out["mountCount"] = s.mount_count;
  out["relationCount"] = s.relation_count;
  out["explicitRelationCount"] = s.explicit_relation_count;
  out["derivedRelationCount"] = s.derived_relation_count;
  return out;
}

OrderedJson to_ordered_json(const MemoryFolder& f) {
  OrderedJson out = OrderedJson::object();
  out["path"] = f.path;
  out["name"] = f.name;
  out["parentPath"] = optional_text(f.parent_path);
  out["writable"] = f.writable;
  out["knowledgeSection"] = name_of(f.knowledge_section);
  return out;
}

}  // namespace zentova::memory
