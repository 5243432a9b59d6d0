#include "desktop/commands/memory/memory_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text/text.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_snapshot_cache.hpp"
#include "modules/zentova-memory/model/upsert_request.hpp"

namespace zentova::commands::memory {
namespace {

namespace mem = zentova::memory;
using ms::memory_service;

template <class T>
Result<T, std::string> shown(Result<T> value) {
  if (!value) return tl::unexpected(value.error().to_string());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

ms::MemoryPageUpdateInput update_input(const MemoryPageFields& f) {
  ms::MemoryPageUpdateInput input;
  input.title = f.title;
  input.summary = f.summary;
  input.area = f.area;
  input.tags = f.tags;
  input.aliases = f.aliases;
  input.markdown = f.markdown;
  input.folder_path = f.folder_path;
  input.importance = f.importance;
  input.knowledge_section = f.knowledge_section;
  input.category = f.category;
  input.entity_kind = f.entity_kind;
  return input;
}

}  // namespace

bool memory_page_matches_query(const ms::MemoryPageInfo& page, std::string_view query) {
  const std::string needle = core::trim(query);
  if (needle.empty()) return true;
  const auto holds = [&](const std::string& text) {
    return core::unicode_lower(text).find(needle) != std::string::npos;
  };
  if (holds(page.title) || holds(page.summary) || holds(page.relative_path)) return true;
  return std::any_of(page.aliases.begin(), page.aliases.end(), holds) ||
         std::any_of(page.tags.begin(), page.tags.end(), holds);
}

void sort_memory_page_infos(std::vector<ms::MemoryPageInfo>& pages) {
  std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.title < b.title;
  });
}

Result<std::vector<ms::MemoryPageInfo>, std::string> list_memory_pages(
    const std::optional<std::string>& mount_id, const std::optional<std::string>& entity_kind,
    const std::optional<std::string>& query, std::optional<bool> include_archived,
    std::optional<std::uint64_t> limit) {
  std::optional<mem::MemoryEntityKind> kind;
  if (entity_kind) {
    const std::string folded = core::unicode_lower(core::trim(*entity_kind));
    if (!folded.empty()) {
      kind = domain::memory::parse_entity_kind(folded);
      if (!kind) {
        return tl::unexpected(
            DomainError::invalid_input(fmt::format("Unknown memory entity kind `{}`", *entity_kind))
                .to_string());
      }
    }
  }
  std::optional<std::string> trimmed_query;
  if (query && !core::is_blank(*query)) trimmed_query = core::trim(*query);
  const bool archived = include_archived.value_or(false);
  mem::PageListOptions options;
  options.mount_id = mount_id;
  options.query = trimmed_query;
  options.include_archived = archived;
  options.entity_kind = kind;
  auto listed = shown(memory_service().list_pages(options));
  if (!listed) return listed;
  std::vector<ms::MemoryPageInfo> pages;
  for (auto& page : *listed) {
    // Stored copies of demo pages are never listed.
    if (!ms::is_demo_seed_copy(page.id, page.tags)) pages.push_back(std::move(page));
  }
  auto session = shown(memory_service().demo_seed_snapshot());
  if (!session) return tl::unexpected(std::move(session.error()));
  const std::optional<std::string> lowered =
      trimmed_query ? std::optional(core::unicode_lower(*trimmed_query)) : std::nullopt;
  for (auto& info : ms::page_infos_from_details(std::move(session->pages))) {
    if (info.archived && !archived) continue;
    if (mount_id && info.mount_id != *mount_id) continue;
    if (kind && info.entity_kind != *kind) continue;
    if (lowered && !memory_page_matches_query(info, *lowered)) continue;
    pages.push_back(std::move(info));
  }
  sort_memory_page_infos(pages);
  if (limit && pages.size() > *limit) pages.resize(*limit);
  return pages;
}

Result<ms::MemoryPageDetail, std::string> get_memory_page_detail(const std::string& page_id) {
  auto demo = shown(memory_service().get_demo_seed_page_detail(page_id));
  if (!demo) return tl::unexpected(std::move(demo.error()));
  if (*demo) return std::move(**demo);
  auto stored = memory_service().get_page_detail(page_id);
  if (mem::is_demo_seed_page_id(page_id)) {
    // Only a stored demo copy is refused: a user's own page may carry the same id.
    if (!stored || ms::is_demo_seed_copy(page_id, stored->page.tags)) {
      return tl::unexpected(fmt::format(
          "Memory page `{}` is only available during an active demo session.", page_id));
    }
  }
  return shown(std::move(stored));
}

Result<std::optional<std::string>, std::string> get_memory_page_content(
    const std::string& page_id) {
  auto detail = get_memory_page_detail(page_id);
  if (!detail) return tl::unexpected(std::move(detail.error()));
  std::string markdown = core::trim(detail->markdown);
  if (markdown.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(markdown));
}

Result<core::OrderedJson, std::string> preview_memory_recall_resource(
    const SearchMemoryPayload& input) {
  const std::string query = core::trim(input.query);
  std::uint64_t limit = input.limit.value_or(24);
  limit = std::clamp<std::uint64_t>(limit, 1, 50);
  core::OrderedJson out = core::OrderedJson::object();
  if (query.empty()) {
    out["searchMode"] = "lexical";
    out["toolName"] = "memory_recall";
    out["query"] = "";
    out["limit"] = limit;
    out["resource"] = "";
    return out;
  }
  auto preview = shown(memory_service().recall_preview(query, limit));
  if (!preview) return tl::unexpected(std::move(preview.error()));
  out["searchMode"] = mem::search_mode_name(preview->first);
  out["toolName"] = "memory_recall";
  out["query"] = query;
  out["limit"] = limit;
  out["resource"] = preview->second;
  return out;
}

Result<ms::MemoryFolderInfo, std::string> create_memory_folder(
    const CreateMemoryFolderPayload& input) {
  auto folder = shown(memory_service().create_folder(input.folder_path));
  if (!folder) return folder;
  ms::invalidate_and_warm_memory_snapshot_cache();
  return folder;
}

Result<ms::MemoryPageDetail, std::string> create_memory_page(const CreateMemoryPagePayload& input) {
  const std::string title = core::trim(input.title);
  if (title.empty()) return tl::unexpected(std::string("Memory page title is required."));
  const auto& f = input.fields;
  ms::MemoryPageCreateInput request;
  request.content = f.summary && !core::is_blank(*f.summary) ? core::trim(*f.summary) : title;
  if (f.area && !core::is_blank(*f.area)) {
    request.area = core::trim(*f.area);
  } else {
    request.area = f.knowledge_section ? std::string(mem::name_of(*f.knowledge_section))
                                       : std::string("resources");
  }
  request.tags = f.tags.value_or(std::vector<std::string>{});
  request.aliases = f.aliases.value_or(std::vector<std::string>{});
  request.title = title;
  request.markdown = f.markdown;
  request.folder_path = f.folder_path;
  request.importance = f.importance;
  request.knowledge_section = f.knowledge_section;
  request.category = f.category;
  request.entity_kind = f.entity_kind;
  auto stored = shown(memory_service().store_page(std::move(request)));
  if (!stored) return tl::unexpected(std::move(stored.error()));
  ms::invalidate_and_warm_memory_snapshot_cache();
  return get_memory_page_detail(stored->id);
}

Result<ms::MemoryPageDetail, std::string> update_memory_page(const UpdateMemoryPagePayload& input) {
  auto saved = shown(memory_service().save_page_edit(input.id, update_input(input.fields)));
  if (!saved) return tl::unexpected(std::move(saved.error()));
  ms::invalidate_and_warm_memory_snapshot_cache();
  memory_service().start_pending_page_reclassification_worker();
  return get_memory_page_detail(input.id);
}

Result<core::OrderedJson, std::string> seed_demo_memories(bool force) {
  if (auto seeded = shown(memory_service().seed_demo_data(force)); !seeded)
    return tl::unexpected(std::move(seeded.error()));
  ms::invalidate_and_warm_memory_snapshot_cache();
  auto session = shown(memory_service().demo_seed_snapshot());
  if (!session) return tl::unexpected(std::move(session.error()));
  core::OrderedJson out = core::OrderedJson::object();
  out["datasetId"] = ms::kDemoDatasetId;
  out["seededAt"] =
      session->last_seeded_at.value_or(core::rfc3339_utc_now(core::kRfc3339AutoOffset));
  out["pageCount"] = session->pages.size();
  out["entityCount"] = session->pages.size();
  return out;
}

Result<core::OrderedJson, std::string> clear_demo_memories() {
  if (auto cleared = shown(memory_service().replace_demo_seed_session({})); !cleared)
    return tl::unexpected(std::move(cleared.error()));
  memory_service().mark_changed();
  ms::invalidate_and_warm_memory_snapshot_cache();
  core::OrderedJson out = core::OrderedJson::object();
  out["cleared"] = true;
  return out;
}

}  // namespace zentova::commands::memory

namespace zentova::commands {
namespace {

namespace cm = memory;

template <class T>
CommandOutput reply(Result<T, std::string> result) {
  if (!result) return tl::unexpected(CommandError(std::move(result.error())));
  if constexpr (std::is_same_v<T, core::OrderedJson>) {
    return CommandValue(std::move(*result));
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return *result ? CommandValue(**result) : CommandValue();
  } else if constexpr (std::is_same_v<T, std::vector<app::memory_service::MemoryPageInfo>> ||
                       std::is_same_v<T, std::vector<app::memory_service::MemoryMountInfo>>) {
    core::OrderedJson list = core::OrderedJson::array();
    for (const auto& item : *result) list.push_back(app::memory_service::to_ordered_json(item));
    return CommandValue(std::move(list));
  } else {
    return CommandValue(app::memory_service::to_ordered_json(*result));
  }
}

CommandOutput unavailable(std::string_view text) {
  return tl::unexpected(CommandError(std::string(text)));
}

#define ZENTOVA_ARG(name, expr) \
  auto name = (expr);           \
  if (!name) return tl::unexpected(std::move(name.error()))

}  // namespace

void register_memory_commands(CommandTable& table) {
  using app::memory_service::memory_service;
  table.add_sync("list_memory_mounts", [](CommandContext&) -> CommandOutput {
    auto mounts = memory_service().list_mounts();
    if (!mounts) return tl::unexpected(CommandError(mounts.error()));
    return reply(
        Result<std::vector<app::memory_service::MemoryMountInfo>, std::string>(std::move(*mounts)));
  });
  table.add_sync("list_memory_pages", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(mount_id, ctx.optional<std::string>("mountId"));
    ZENTOVA_ARG(entity_kind, ctx.optional<std::string>("entityKind"));
    ZENTOVA_ARG(query, ctx.optional<std::string>("query"));
    ZENTOVA_ARG(include_archived, ctx.optional<bool>("includeArchived"));
    ZENTOVA_ARG(limit, ctx.optional<std::uint64_t>("limit"));
    return reply(cm::list_memory_pages(*mount_id, *entity_kind, *query, *include_archived, *limit));
  });
  table.add_sync("get_memory_page_content", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(page_id, ctx.required<std::string>("pageId"));
    return reply(cm::get_memory_page_content(*page_id));
  });
  table.add_sync("get_memory_page_detail", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(page_id, ctx.required<std::string>("pageId"));
    return reply(cm::get_memory_page_detail(*page_id));
  });
  table.add_sync("preview_memory_recall_resource", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(input, ctx.required<cm::SearchMemoryPayload>("input"));
    return reply(cm::preview_memory_recall_resource(*input));
  });
  table.add_sync("create_memory_folder", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(input, ctx.required<cm::CreateMemoryFolderPayload>("input"));
    return reply(cm::create_memory_folder(*input));
  });
  table.add_sync("create_memory_page", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(input, ctx.required<cm::CreateMemoryPagePayload>("input"));
    return reply(cm::create_memory_page(*input));
  });
  table.add_sync("update_memory_page", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(input, ctx.required<cm::UpdateMemoryPagePayload>("input"));
    return reply(cm::update_memory_page(*input));
  });
  table.add_sync("seed_demo_memories", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(force, ctx.optional<bool>("force"));
    return reply(cm::seed_demo_memories(force->value_or(false)));
  });
  table.add_sync("clear_demo_memories",
                 [](CommandContext&) -> CommandOutput { return reply(cm::clear_demo_memories()); });
  for (const char* name :
       {"start_memory_ingest_run", "get_memory_ingest_run", "list_memory_ingest_runs",
        "restart_memory_ingest_run", "delete_memory_ingest_run"}) {
    table.add_sync(name, [](CommandContext&) { return unavailable(cm::kIngestRunsUnavailable); });
  }
  for (const char* name : {"memory_sleep_tick", "get_memory_sleep_status"}) {
    table.add_sync(name, [](CommandContext&) { return unavailable(cm::kSleepUnavailable); });
  }
  table.add_async("organize_memory",
                  [](CommandContext&) { return unavailable(cm::kOrganizationUnavailable); });
}

}  // namespace zentova::commands
#undef ZENTOVA_ARG
