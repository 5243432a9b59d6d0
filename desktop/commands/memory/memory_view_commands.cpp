#include "desktop/commands/memory/memory_view_commands.hpp"

#include <algorithm>

#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_embeddings.hpp"
#include "desktop/application/memory_service/memory_snapshot_cache.hpp"
#include "modules/zentova-memory/model/upsert_request.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::commands::memory {
namespace {

namespace mem = zentova::memory;
using ms::memory_service;

constexpr std::uint64_t kDefaultSearchLimit = 24;
constexpr std::uint64_t kMaxSearchLimit = 50;

template <class T>
Result<T, std::string> shown(Result<T> value) {
  if (!value) return tl::unexpected(value.error().to_string());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

// A demo id is skipped only while the stored page under it is a demo copy (or there is none): a
// user's own page that carries a demo id is deleted or archived like any other.
bool skipped_demo_id(const std::string& id) {
  if (!mem::is_demo_seed_page_id(id)) return false;
  auto stored = memory_service().get_page_detail(id);
  return !stored || ms::is_demo_seed_copy(id, stored->page.tags);
}

Result<void, std::string> remove_or_archive(const std::string& id, bool hard) {
  return shown(hard ? memory_service().remove(id) : memory_service().archive(id));
}

}  // namespace

Result<std::vector<ms::MemoryInfo>, std::string> list_memories(
    const std::optional<std::string>& area, const std::optional<std::vector<std::string>>& tags,
    std::optional<std::uint64_t> limit) {
  mem::PageListOptions options;
  if (limit) options.limit = static_cast<std::size_t>(*limit);
  auto details = shown(memory_service().list_page_details(options));
  if (!details) return tl::unexpected(std::move(details.error()));
  return collect_memory_infos(*details, area, tags);
}

Result<std::string, std::string> get_memory_detail(const std::string& id) {
  return shown(memory_service().get_detail(id));
}

Result<std::vector<mem::MemorySearchResult>, std::string> search_memory(
    const SearchMemoryPayload& input) {
  const std::string query = core::trim(input.query);
  if (query.empty()) return std::vector<mem::MemorySearchResult>();
  const std::uint64_t limit =
      std::clamp<std::uint64_t>(input.limit.value_or(kDefaultSearchLimit), 1, kMaxSearchLimit);
  return shown(memory_service().search_pages(query, static_cast<std::size_t>(limit)));
}

Result<void, std::string> delete_memory(const std::string& id, std::optional<bool> hard_delete) {
  if (skipped_demo_id(id)) return {};
  auto done = remove_or_archive(id, hard_delete.value_or(false));
  if (!done) return done;
  ms::invalidate_and_warm_memory_snapshot_cache();
  return {};
}

Result<void, std::string> delete_memories(const std::vector<std::string>& ids,
                                          std::optional<bool> hard_delete) {
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    if (!skipped_demo_id(id)) kept.push_back(id);
  }
  if (kept.empty()) return {};
  for (const auto& id : kept) {
    if (auto done = remove_or_archive(id, hard_delete.value_or(false)); !done) return done;
  }
  ms::invalidate_and_warm_memory_snapshot_cache();
  return {};
}

Result<void, std::string> clear_all_memories(std::optional<bool> hard_delete) {
  auto done = shown(hard_delete.value_or(false) ? memory_service().clear_all()
                                                : memory_service().archive_all());
  if (!done) return done;
  ms::invalidate_and_warm_memory_snapshot_cache();
  return {};
}

Result<std::string, std::string> get_memory_summary() {
  return shown(memory_service().get_prompt_context(15));
}

Result<std::vector<std::string>, std::string> get_memory_areas() {
  return shown(memory_service().get_areas());
}

Result<std::vector<std::string>, std::string> get_memory_tags() {
  return shown(memory_service().get_tags());
}

Result<ms::SharedMemorySnapshot, std::string> get_memory_snapshot() {
  return ms::get_memory_snapshot();
}

Result<mem::MemoryAtlasSnapshot, std::string> get_memory_atlas_snapshot() {
  return shown(memory_service().get_atlas_snapshot());
}

Result<core::OrderedJson, std::string> get_memory_embedding_atlas() {
  auto task = core::Runtime::global().spawn_blocking(
      []() -> Result<core::OrderedJson> { return ms::memory_embedding_atlas(); });
  auto joined = task.wait();
  if (!joined) return tl::unexpected("Memory embedding atlas failed to join: " + joined.error());
  return shown(std::move(*joined));
}

}  // namespace zentova::commands::memory

namespace zentova::commands {
namespace {

namespace cm = memory;

template <class T>
CommandOutput listed(Result<std::vector<T>, std::string> result) {
  if (!result) return tl::unexpected(CommandError(std::move(result.error())));
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& item : *result) {
    if constexpr (std::is_same_v<T, std::string>) {
      list.push_back(item);
    } else {
      using app::memory_service::to_ordered_json;
      using zentova::memory::to_ordered_json;
      list.push_back(to_ordered_json(item));
    }
  }
  return CommandValue(std::move(list));
}

CommandOutput nothing(Result<void, std::string> result) {
  if (!result) return tl::unexpected(CommandError(std::move(result.error())));
  return CommandValue();
}

CommandOutput text(Result<std::string, std::string> result) {
  if (!result) return tl::unexpected(CommandError(std::move(result.error())));
  return CommandValue(std::move(*result));
}

#define ZENTOVA_ARG(name, expr) \
  auto name = (expr);           \
  if (!name) return tl::unexpected(std::move(name.error()))

}  // namespace

void register_memory_view_commands(CommandTable& table) {
  table.add_sync("list_memories", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(area, ctx.optional<std::string>("area"));
    ZENTOVA_ARG(tags, ctx.optional<std::vector<std::string>>("tags"));
    ZENTOVA_ARG(limit, ctx.optional<std::uint64_t>("limit"));
    return listed(cm::list_memories(*area, *tags, *limit));
  });
  table.add_sync("get_memory_detail", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(id, ctx.required<std::string>("id"));
    return text(cm::get_memory_detail(*id));
  });
  table.add_sync("search_memory", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(input, ctx.required<cm::SearchMemoryPayload>("input"));
    return listed(cm::search_memory(*input));
  });
  table.add_sync("delete_memory", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(id, ctx.required<std::string>("id"));
    ZENTOVA_ARG(hard, ctx.optional<bool>("hardDelete"));
    return nothing(cm::delete_memory(*id, *hard));
  });
  table.add_sync("delete_memories", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(ids, ctx.required<std::vector<std::string>>("ids"));
    ZENTOVA_ARG(hard, ctx.optional<bool>("hardDelete"));
    return nothing(cm::delete_memories(*ids, *hard));
  });
  table.add_sync("clear_all_memories", [](CommandContext& ctx) -> CommandOutput {
    ZENTOVA_ARG(hard, ctx.optional<bool>("hardDelete"));
    return nothing(cm::clear_all_memories(*hard));
  });
  table.add_sync("get_memory_summary",
                 [](CommandContext&) -> CommandOutput { return text(cm::get_memory_summary()); });
  table.add_sync("get_memory_areas",
                 [](CommandContext&) -> CommandOutput { return listed(cm::get_memory_areas()); });
  table.add_sync("get_memory_tags",
                 [](CommandContext&) -> CommandOutput { return listed(cm::get_memory_tags()); });
  table.add_sync("get_memory_snapshot", [](CommandContext&) -> CommandOutput {
    auto snapshot = cm::get_memory_snapshot();
    if (!snapshot) return tl::unexpected(CommandError(std::move(snapshot.error())));
    return CommandValue::raw_json((*snapshot)->json);
  });
  table.add_sync("get_memory_atlas_snapshot", [](CommandContext&) -> CommandOutput {
    auto atlas = cm::get_memory_atlas_snapshot();
    if (!atlas) return tl::unexpected(CommandError(std::move(atlas.error())));
    return CommandValue(zentova::memory::to_ordered_json(*atlas));
  });
  table.add_async(
      "get_memory_embedding_atlas",
      [](CommandContext&) -> CommandOutput {
        auto atlas = cm::get_memory_embedding_atlas();
        if (!atlas) return tl::unexpected(CommandError(std::move(atlas.error())));
        return CommandValue(std::move(*atlas));
      },
      ArgumentUse::None);
}

}  // namespace zentova::commands
#undef ZENTOVA_ARG
