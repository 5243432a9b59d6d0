#include "desktop/application/memory_service/memory_flat_views.hpp"

#include <algorithm>

#include "core/text/text.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"

namespace zentova::app::memory_service {

namespace mem = zentova::memory;
using core::OrderedJson;

MemoryInfo build_memory_info(const MemoryPageDetail& detail) {
  const MemoryPageInfo& page = detail.page;
  MemoryInfo out;
  out.id = page.id;
  out.summary = page.summary;
  out.area = page.area;
  out.category = page.category;
  out.kind = page.kind;
  out.entity_kind = page.entity_kind;
  out.horizon = page.horizon;
  out.knowledge_section = page.knowledge_section;
  for (const auto& relation : detail.relations) {
    if (relation.relation == "child_of") {
      if (!out.parent_id) out.parent_id = relation.target;
      continue;
    }
    out.links.push_back({relation.target_page_id.value_or(relation.target), relation.relation});
  }
  out.tags = page.tags;
  out.aliases = page.aliases;
  out.importance = page.importance;
  out.has_detail = !core::trim_view(detail.markdown).empty() || !detail.facts.empty() ||
                   !detail.values.empty() || !detail.timeline.empty();
  out.mount_id = page.mount_id;
  out.mount_name = page.mount_name;
  out.repo_kind = page.repo_kind;
  out.relative_path = page.relative_path;
  out.writable = page.writable;
  out.archived = page.archived;
  out.created_at = page.created_at;
  out.updated_at = page.updated_at;
  out.access_count = page.access_count;
  return out;
}

std::vector<MemoryInfo> collect_memory_infos(const std::vector<MemoryPageDetail>& details,
                                             const std::optional<std::string>& area,
                                             const std::optional<std::vector<std::string>>& tags) {
  std::vector<std::string> wanted;
  if (tags) {
    for (const auto& tag : *tags) wanted.push_back(core::unicode_lower(tag));
  }
  std::vector<MemoryInfo> out;
  out.reserve(details.size());
  for (const auto& detail : details) {
    const auto& page = detail.page;
    if (is_demo_seed_copy(page.id, page.tags)) continue;
    if (area && page.area != *area) continue;
    const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& tag) {
      return std::find(page.tags.begin(), page.tags.end(), tag) != page.tags.end();
    });
    if (!all) continue;
    out.push_back(build_memory_info(detail));
  }
  return out;
}

OrderedJson to_ordered_json(const MemoryInfo& m) {
  OrderedJson out = OrderedJson::object();
  out["id"] = m.id;
  out["summary"] = m.summary;
  out["area"] = m.area;
  out["category"] = m.category;
  out["kind"] = mem::name_of(m.kind);
  out["entityKind"] = mem::name_of(m.entity_kind);
  out["horizon"] = mem::name_of(m.horizon);
  out["knowledgeSection"] = mem::name_of(m.knowledge_section);
  if (m.parent_id) out["parentId"] = *m.parent_id;
  OrderedJson links = OrderedJson::array();
  for (const auto& link : m.links) {
    OrderedJson entry = OrderedJson::object();
    entry["targetId"] = link.target_id;
    entry["relation"] = link.relation;
    links.push_back(std::move(entry));
  }
  out["links"] = std::move(links);
  out["tags"] = m.tags;
  out["aliases"] = m.aliases;
  out["importance"] = m.importance;
  out["hasDetail"] = m.has_detail;
  out["mountId"] = m.mount_id;
  out["mountName"] = m.mount_name;
  out["repoKind"] = mem::name_of(m.repo_kind);
  out["relativePath"] = m.relative_path;
  out["writable"] = m.writable;
  out["archived"] = m.archived;
  out["createdAt"] = m.created_at;
  out["updatedAt"] = m.updated_at;
  out["accessCount"] = m.access_count;
  return out;
}

}  // namespace zentova::app::memory_service
