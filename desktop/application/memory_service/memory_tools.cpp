// The eleven agent memory tools and the recall texts the facade hands to the model.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/text/text.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_recall.hpp"
#include "desktop/application/memory_service/memory_text.hpp"
#include "modules/zentova-memory/recall/prompt_context.hpp"

namespace zentova::app::memory_service {
namespace {

namespace mem = zentova::memory;
namespace dm = domain::memory;
using core::Json;

const Json* member(const Json& input, std::string_view key) {
  if (!input.is_object()) return nullptr;
  const auto it = input.find(key);
  return it == input.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& input, std::string_view key) {
  const Json* value = member(input, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> text_or(const Json& input, std::string_view first,
                                   std::string_view second) {
  if (auto value = text(input, first)) return value;
  return text(input, second);
}

std::optional<std::vector<std::string>> text_list(const Json& input, std::string_view key) {
  const Json* value = member(input, key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *value)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Present but not an array (null included) gives the empty list; absent gives none.
std::optional<std::vector<std::string>> update_list(const Json& input, std::string_view key) {
  if (member(input, key) == nullptr) return std::nullopt;
  return text_list(input, key).value_or(std::vector<std::string>{});
}

template <class T, class F>
std::optional<T> parsed(const Json& input, std::string_view key, F parse) {
  auto value = text(input, key);
  if (!value) return std::nullopt;
  auto out = parse(*value);
  if (!out) return std::nullopt;
  return *out;
}

std::optional<dm::Importance> importance_of(const Json& input) {
  return parsed<dm::Importance>(input, "importance", dm::parse_importance);
}
std::optional<dm::MemoryCategory> category_of(const Json& input) {
  return parsed<dm::MemoryCategory>(input, "category", dm::parse_category);
}
std::optional<dm::MemoryKind> kind_of(const Json& input) {
  return parsed<dm::MemoryKind>(input, "kind", dm::parse_kind);
}
std::optional<dm::MemorySource> source_of(const Json& input) {
  return parsed<dm::MemorySource>(input, "source", dm::parse_source);
}
std::optional<mem::MemoryEntityKind> entity_kind_of(const Json& input) {
  auto value = text(input, "entity_kind");
  return value ? dm::parse_entity_kind(*value) : std::nullopt;
}

std::string section_for(const MemoryAppService& service, std::string_view id) {
  return service.knowledge_section_for_memory_id(id).value_or("resources");
}

}  // namespace

ToolOutput MemoryAppService::tool_error(std::string_view tool, std::string_view message) const {
  logger_.record("ERROR", fmt::format("{} failed: {}", tool, message));
  return ToolOutput::error(std::string(message));
}

// ---- writes -----------------------------------------------------------------------------------

ToolOutput MemoryAppService::store_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_store";
  MemoryPageCreateInput request;
  request.content = text_or(input, "content", "summary").value_or("");
  request.area = text(input, "area").value_or("general");
  request.tags = text_list(input, "tags").value_or(std::vector<std::string>{});
  request.aliases = text_list(input, "aliases").value_or(std::vector<std::string>{});
  request.title = text(input, "title");
  request.markdown = text_or(input, "detail", "detail_content");
  request.parent_id = text(input, "parent_id");
  request.links = read_links(input);
  request.kind = kind_of(input);
  request.source = source_of(input);
  request.importance = importance_of(input);
  request.category = category_of(input);
  request.entity_kind = entity_kind_of(input);
  auto section = parse_tool_knowledge_section(member(input, "knowledge_section"));
  if (!section) return tool_error(kTool, section.error());
  request.knowledge_section = *section;
  auto folder = tool_folder_path(input);
  if (!folder) return tool_error(kTool, folder.error());
  request.folder_path = *folder;
  if (auto valid = dm::domain_service::validate_input(request.content, request.area); !valid)
    return tool_error(kTool, valid.error().to_string());
  auto stored = ingest_memory_write(std::nullopt, &request, nullptr);
  if (!stored) return tool_error(kTool, stored.error().to_string());
  return ToolOutput::success(fmt::format("Stored memory: \"{}\" ({})\nSection: {}", stored->content,
                                         stored->id, section_for(*this, stored->id)));
}

ToolOutput MemoryAppService::update_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_update";
  auto id = text(input, "id");
  if (!id) return tool_error(kTool, "Memory ID is required");
  auto section = parse_tool_knowledge_section(member(input, "knowledge_section"));
  if (!section) return tool_error(kTool, section.error());
  MemoryPageUpdateInput request;
  request.title = text(input, "title");
  request.summary = text_or(input, "content", "summary");
  request.area = text(input, "area");
  request.category = category_of(input);
  request.importance = importance_of(input);
  request.tags = update_list(input, "tags");
  request.aliases = update_list(input, "aliases");
  request.markdown = text_or(input, "detail", "detail_content");
  if (const Json* parent = member(input, "parent_id")) {
    if (parent->is_string())
      request.parent_id = std::optional<std::string>(parent->get<std::string>());
    if (parent->is_null()) request.parent_id = std::optional<std::string>();
  }
  request.kind = kind_of(input);
  request.links = read_links(input);
  request.entity_kind = entity_kind_of(input);
  request.knowledge_section = *section;
  auto updated = update_page(*id, std::move(request));
  if (!updated) return tool_error(kTool, updated.error().to_string());
  return ToolOutput::success(fmt::format("Updated memory {}: \"{}\"\nSection: {}", updated->id,
                                         updated->content, section_for(*this, updated->id)));
}

ToolOutput MemoryAppService::archive_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_archive";
  auto id = text(input, "id");
  if (!id) return tool_error(kTool, "Memory ID is required");
  if (auto done = archive(*id); !done) return tool_error(kTool, done.error().to_string());
  return ToolOutput::success("Archived memory: " + *id);
}

// ---- reads ------------------------------------------------------------------------------------

ToolOutput MemoryAppService::glance_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_glance";
  const std::string query = text(input, "query").value_or("");
  const auto given = tool_limit(input);
  const std::size_t limit = given && *given >= 1 ? std::min<std::uint64_t>(*given, 8) : 5;
  if (core::is_blank(query)) return tool_error(kTool, "query is required");
  auto pack = retrieval_pack(recall_query_with_context(query, input), limit);
  if (!pack) return tool_error(kTool, pack.error().to_string());
  return ToolOutput::success(format_memory_glance_resource(*pack));
}

ToolOutput MemoryAppService::recall_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_recall";
  const std::string query = text(input, "query").value_or("");
  const std::size_t limit = tool_limit(input).value_or(10);
  if (core::is_blank(query)) return tool_error(kTool, "query is required");
  auto folder = tool_folder_path(input);
  if (!folder) return tool_error(kTool, folder.error());
  const std::string recall_query = recall_query_with_context(query, input);
  auto pack = retrieval_pack(recall_query, limit);
  if (!pack) return tool_error(kTool, pack.error().to_string());
  if (*folder) filter_retrieval_pack_to_folder(*pack, **folder);
  if (pack->results.empty()) {
    return ToolOutput::success(fmt::format(
        "Memory recall mode: lexical scorer (not vector embeddings)\nQuery: {}{}\nNo memories "
        "found.",
        recall_query, *folder ? "\nFolder: " + **folder : std::string()));
  }
  return ToolOutput::success(format_memory_recall_resource(*pack));
}

ToolOutput MemoryAppService::detail_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_detail";
  auto id = text(input, "id");
  if (!id) return tool_error(kTool, "Memory ID is required");
  auto memory = get(*id);
  if (!memory) return tool_error(kTool, memory.error().to_string());
  const std::string section = section_for(*this, *id);
  auto detail = get_detail(*id);
  const std::string detail_text =
      detail && !detail->empty() ? *detail : std::string("No extended detail available.");
  return ToolOutput::success(fmt::format(
      "Memory: {}\n\nContent: {}\nSection: {}\nArea: {}\nImportance: {}\nCategory: {}\nTags: "
      "{}\nCreated: {}\nUpdated: {}\n\n{}",
      memory->id, memory->content, section, memory->area, dm::display(memory->importance),
      dm::display(memory->category), memory->tags.empty() ? "none" : core::join(memory->tags, ", "),
      memory->created_at, memory->updated_at, detail_text));
}

// ---- graph ------------------------------------------------------------------------------------

ToolOutput MemoryAppService::graph_link_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_graph_link";
  auto from = text(input, "from_id");
  if (!from) return tool_error(kTool, "from_id is required");
  auto to = text(input, "to_id");
  if (!to) return tool_error(kTool, "to_id is required");
  const std::string relation =
      dm::normalize_relation(text(input, "relation").value_or("related_to"));
  const Json* bidirectional = member(input, "bidirectional");
  const bool both =
      bidirectional != nullptr && bidirectional->is_boolean() && bidirectional->get<bool>();
  auto ws = workspace();
  if (!ws) return tool_error(kTool, ws.error().to_string());
  auto page = ws->get_page(*from);
  if (!page) return tool_error(kTool, domain_error(page.error()).to_string());
  if (!page->writable)
    return tool_error(kTool, fmt::format("Memory `{}` belongs to a read-only mount", *from));
  MemoryPageUpdateInput request;
  request.title = page->title;
  request.summary = page->summary;
  request.area = page->area;
  request.category = dm::parse_category(page->category).value_or(dm::MemoryCategory::General);
  if (auto importance = dm::parse_importance(page->importance)) request.importance = *importance;
  request.tags = page->tags;
  request.aliases = page->aliases;
  request.markdown = page->body;
  std::vector<dm::MemoryLink> links;
  for (const auto& r : page->relations) {
    if (!r.derived) links.push_back({r.target, r.relation});
  }
  links.push_back({*to, relation});
  request.links = std::move(links);
  request.kind = page->record_kind == mem::MemoryRecordKind::Node ? dm::MemoryKind::Node
                                                                  : dm::MemoryKind::Item;
  request.knowledge_section = page->knowledge_section;
  request.entity_kind = page->entity_kind;
  auto updated = update_page(*from, std::move(request));
  if (!updated) return tool_error(kTool, updated.error().to_string());
  if (both) {
    graph_link_for_tool(
        Json{{"from_id", *to}, {"to_id", *from}, {"relation", relation}, {"bidirectional", false}});
  }
  return ToolOutput::success(fmt::format("Linked {} -> {}", *from, *to));
}

ToolOutput MemoryAppService::graph_node_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_graph_node";
  auto title = text(input, "title");
  if (!title) return tool_error(kTool, "Node title is required");
  auto id = text(input, "id");
  auto parent = text(input, "parent_id");
  auto category = category_of(input);
  auto entity_kind = entity_kind_of(input).value_or(mem::MemoryEntityKind::Concept);
  auto section = parse_tool_knowledge_section(member(input, "knowledge_section"));
  if (!section) return tool_error(kTool, section.error());
  Result<dm::Memory> written = fail(DomainError::invalid_input(""));
  if (id) {
    MemoryPageUpdateInput request;
    request.title = *title;
    request.area = text(input, "area");
    request.tags = update_list(input, "tags");
    request.aliases = update_list(input, "aliases");
    request.markdown = text(input, "description");
    request.parent_id = parent ? std::optional<std::string>(*parent) : std::optional<std::string>();
    request.kind = dm::MemoryKind::Node;
    request.knowledge_section = *section;
    request.category = category;
    request.entity_kind = entity_kind;
    written = update_page(*id, std::move(request));
  } else {
    MemoryPageCreateInput request;
    request.content = *title;
    request.area = text(input, "area").value_or("general");
    request.tags = text_list(input, "tags").value_or(std::vector<std::string>{});
    request.aliases = text_list(input, "aliases").value_or(std::vector<std::string>{});
    request.title = *title;
    request.markdown = text(input, "description");
    request.parent_id = parent;
    request.kind = dm::MemoryKind::Node;
    request.knowledge_section = *section;
    request.category = category;
    request.entity_kind = entity_kind;
    if (auto valid = dm::domain_service::validate_input(request.content, request.area); !valid) {
      written = fail(std::move(valid.error()));
    } else {
      written = ingest_memory_write(std::nullopt, &request, nullptr);
    }
  }
  if (!written) return tool_error(kTool, written.error().to_string());
  return ToolOutput::success(
      fmt::format("Graph node saved: {} ({})", written->content, written->id));
}

ToolOutput MemoryAppService::list_areas_for_tool(const Json&) {
  constexpr std::string_view kTool = "memory_list_areas";
  auto ws = workspace();
  if (!ws) return tool_error(kTool, ws.error().to_string());
  mem::PageListOptions options;
  options.include_archived = true;
  auto pages = ws->list_pages(options);
  if (!pages) return tool_error(kTool, domain_error(pages.error()).to_string());
  std::map<std::string, std::size_t> counts;
  for (const auto& page : *pages) ++counts[page.area];
  std::string out = "Knowledge Areas:\n\n";
  for (const char* area :
       {"preferences", "work", "personal", "technical", "projects", "contacts", "general"}) {
    out += fmt::format("- {}: {} memories\n", dm::domain_service::area_display_name(area),
                       counts[area]);
  }
  return ToolOutput::success(std::move(out));
}

ToolOutput MemoryAppService::graph_outline_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_graph_outline";
  const Json* flag = member(input, "include_ids");
  const bool include_ids = !(flag != nullptr && flag->is_boolean() && !flag->get<bool>());
  auto atlas = get_atlas_snapshot();
  if (!atlas) return tool_error(kTool, atlas.error().to_string());
  std::string out = "# Memory Atlas\n\n";
  for (const auto kind : {mem::MemoryRecordKind::Node, mem::MemoryRecordKind::Item}) {
    for (const auto& page : atlas->pages) {
      if (page.record_kind != kind) continue;
      out += fmt::format("- [{}] {}", mem::name_of(page.entity_kind), page.title);
      if (include_ids) out += " (" + page.id + ")";
      out += "\n";
    }
  }
  return ToolOutput::success(std::move(out));
}

ToolOutput MemoryAppService::graph_children_for_tool(const Json& input) {
  constexpr std::string_view kTool = "memory_graph_children";
  const auto parent = text(input, "parent_id");
  const Json* flag = member(input, "include_memories");
  const bool include_memories = !(flag != nullptr && flag->is_boolean() && !flag->get<bool>());
  auto records = list(std::nullopt);
  if (!records) return tool_error(kTool, records.error().to_string());
  // Records listed from summaries carry no parent: take it from each page's relations.
  auto ws = workspace();
  if (!ws) return tool_error(kTool, ws.error().to_string());
  auto loaded = ws->load_all_pages();
  if (!loaded) return tool_error(kTool, domain_error(loaded.error()).to_string());
  std::map<std::string, std::optional<std::string>> parents;
  for (const auto& page : loaded->pages) {
    if (parents.count(page.id)) continue;
    std::optional<std::string> first;
    for (const auto& r : page.relations) {
      if (r.relation == "child_of") {
        first = r.target;
        break;
      }
    }
    parents.emplace(page.id, std::move(first));
  }
  std::string out = parent ? "Children of " + *parent + ":\n\n" : std::string("Graph roots:\n\n");
  for (const auto& record : *records) {
    const auto it = parents.find(record.id);
    const std::optional<std::string> of = it == parents.end() ? std::nullopt : it->second;
    if (of != parent) continue;
    const bool node = record.kind == dm::MemoryKind::Node;
    if (!include_memories && !node) continue;
    out += fmt::format("- {} {} ({})\n", node ? "[N]" : "[M]", record.content, record.id);
  }
  return ToolOutput::success(std::move(out));
}

}  // namespace zentova::app::memory_service
