#include "desktop/application/memory_service/memory_views.hpp"

#include <utility>

#include "modules/zentova-memory/model/records_json.hpp"

namespace zentova::app::memory_service {
namespace {

using core::OrderedJson;
namespace mem = zentova::memory;

template <class T>
OrderedJson optional_text(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

template <class T>
OrderedJson list_json(const std::vector<T>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(mem::to_ordered_json(item));
  return out;
}

}  // namespace

MemoryPageInfo MemoryPageInfo::from(mem::WikiPageSummary s) {
  MemoryPageInfo out;
  out.id = std::move(s.id);
  out.title = std::move(s.title);
  out.slug = std::move(s.slug);
  out.summary = std::move(s.summary);
  out.area = std::move(s.area);
  out.category = std::move(s.category);
  out.kind = s.record_kind;
  out.entity_kind = s.entity_kind;
  out.horizon = s.horizon;
  out.knowledge_section = s.knowledge_section;
  out.importance = std::move(s.importance);
  out.tags = std::move(s.tags);
  out.aliases = std::move(s.aliases);
  out.mount_id = std::move(s.mount_id);
  out.mount_name = std::move(s.mount_name);
  out.repo_kind = s.repo_kind;
  out.relative_path = std::move(s.relative_path);
  out.writable = s.writable;
  out.archived = s.archived;
  out.access_count = s.access_count;
  out.relation_count = s.relation_count;
  out.timeline_count = s.timeline_count;
  out.value_count = s.value_count;
  out.ingest = std::move(s.ingest);
  out.created_at = std::move(s.created_at);
  out.updated_at = std::move(s.updated_at);
  out.relevant_at = std::move(s.relevant_at);
  out.expires_at = std::move(s.expires_at);
  return out;
}

MemoryPageInfo MemoryPageInfo::from(const mem::WikiPage& page) {
  return from(mem::WikiPageSummary::from(page));
}

MemoryPageDetail memory_page_detail_from_wiki_page(mem::WikiPage page) {
  MemoryPageDetail out;
  out.page = MemoryPageInfo::from(page);
  out.markdown = std::move(page.body);
  out.facts = std::move(page.facts);
  out.values = std::move(page.values);
  out.relations = std::move(page.relations);
  out.timeline = std::move(page.timeline);
  return out;
}

std::vector<MemoryPageInfo> page_infos_from_details(std::vector<MemoryPageDetail> details) {
  std::vector<MemoryPageInfo> out;
  out.reserve(details.size());
  for (auto& detail : details) out.push_back(std::move(detail.page));
  return out;
}

MemoryFolderInfo MemoryFolderInfo::from(mem::MemoryFolder folder) {
  MemoryFolderInfo out;
  out.path = std::move(folder.path);
  out.name = std::move(folder.name);
  out.parent_path = std::move(folder.parent_path);
  out.knowledge_section = folder.knowledge_section;
  out.writable = folder.writable;
  return out;
}

MemoryMountInfo MemoryMountInfo::from_snapshot(mem::MemoryMountSnapshot snapshot,
                                               const mem::WorkspaceConfig& config) {
  MemoryMountInfo out;
  const mem::MemoryMountConfig* configured = nullptr;
  for (const auto& mount : config.mounts) {
    if (mount.id == snapshot.id) {
      configured = &mount;
      break;
    }
  }
  out.is_active_backend = snapshot.id == config.active_backend;
  if (snapshot.id == config.native_mount_id) {
    out.namespace_prefix = config.native_mount_id;
    out.include_patterns = {"**/*.md"};
  } else if (configured != nullptr) {
    out.namespace_prefix = configured->namespace_prefix;
    out.include_patterns = configured->include_patterns.empty()
                               ? std::vector<std::string>{"**/*.md"}
                               : configured->include_patterns;
  }
  out.id = std::move(snapshot.id);
  out.name = std::move(snapshot.name);
  out.path = std::move(snapshot.path);
  out.mode = snapshot.mode;
  out.repo_kind = snapshot.repo_kind;
  out.writable = snapshot.writable;
  out.page_count = snapshot.page_count;
  return out;
}

OrderedJson to_ordered_json(const MemoryPageInfo& p) {
  OrderedJson out = OrderedJson::object();
  out["id"] = p.id;
  out["title"] = p.title;
  out["slug"] = p.slug;
  out["summary"] = p.summary;
  out["area"] = p.area;
  out["category"] = p.category;
  out["kind"] = mem::name_of(p.kind);
  out["entityKind"] = mem::name_of(p.entity_kind);
  out["horizon"] = mem::name_of(p.horizon);
  out["knowledgeSection"] = mem::name_of(p.knowledge_section);
  out["importance"] = p.importance;
  out["tags"] = p.tags;
  out["aliases"] = p.aliases;
  out["mountId"] = p.mount_id;
  out["mountName"] = p.mount_name;
  out["repoKind"] = mem::name_of(p.repo_kind);
  out["relativePath"] = p.relative_path;
  out["writable"] = p.writable;
  out["archived"] = p.archived;
  out["accessCount"] = p.access_count;
  out["relationCount"] = p.relation_count;
  out["timelineCount"] = p.timeline_count;
  out["valueCount"] = p.value_count;
  out["ingest"] = p.ingest ? mem::ingest_json_for_text(*p.ingest) : OrderedJson(nullptr);
  out["createdAt"] = p.created_at;
  out["updatedAt"] = p.updated_at;
  out["relevantAt"] = optional_text(p.relevant_at);
  out["expiresAt"] = optional_text(p.expires_at);
  return out;
}

OrderedJson to_ordered_json(const MemoryPageDetail& d) {
  OrderedJson out = OrderedJson::object();
  out["page"] = to_ordered_json(d.page);
  out["markdown"] = d.markdown;
  out["facts"] = list_json(d.facts);
  out["values"] = list_json(d.values);
  out["relations"] = list_json(d.relations);
  out["timeline"] = list_json(d.timeline);
  return out;
}

OrderedJson to_ordered_json(const MemoryFolderInfo& f) {
  OrderedJson out = OrderedJson::object();
  out["path"] = f.path;
  out["name"] = f.name;
  out["parentPath"] = optional_text(f.parent_path);
  out["knowledgeSection"] = mem::name_of(f.knowledge_section);
  out["writable"] = f.writable;
  return out;
}

OrderedJson to_ordered_json(const MemoryMountInfo& m) {
  OrderedJson out = OrderedJson::object();
  out["id"] = m.id;
  out["name"] = m.name;
  out["path"] = m.path;
  out["mode"] = mem::name_of(m.mode);
  out["repoKind"] = mem::name_of(m.repo_kind);
  out["writable"] = m.writable;
  out["pageCount"] = m.page_count;
  out["namespacePrefix"] = optional_text(m.namespace_prefix);
  out["includePatterns"] = m.include_patterns;
  out["isActiveBackend"] = m.is_active_backend;
  return out;
}

std::string compact_json(const OrderedJson& value) { return mem::dump_memory_json(value); }

std::optional<std::vector<domain::memory::MemoryLink>> read_links(const core::Json& input) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find("links");
  if (it == input.end() || !it->is_array()) return std::nullopt;
  std::vector<domain::memory::MemoryLink> out;
  for (const auto& element : *it) {
    if (!element.is_object()) continue;
    const auto target = element.find("target_id");
    if (target == element.end() || !target->is_string()) continue;
    const auto relation = element.find("relation");
    out.push_back({target->get<std::string>(), relation != element.end() && relation->is_string()
                                                   ? relation->get<std::string>()
                                                   : std::string("related_to")});
  }
  return out;
}

}  // namespace zentova::app::memory_service
