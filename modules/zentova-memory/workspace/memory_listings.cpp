// Native folders, page listings, and the demo pages' preview and purge.

#include <algorithm>
#include <unordered_map>

#include "core/fs/io_error.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "modules/zentova-memory/model/relation_resolution.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/private_folders.hpp"

namespace zentova::memory {
namespace {

class UnavailableMemorySearch final : public MemorySearch {
 public:
  Result<std::vector<MemorySearchHit>, MemoryError> search_with_query(const MemoryWorkspace&,
                                                                      std::string_view,
                                                                      std::size_t) const override {
    return fail(MemoryError::invalid_input("Memory search is not available yet in this build."));
  }
};

}  // namespace

const MemorySearch& unavailable_memory_search() {
  static const UnavailableMemorySearch search;
  return search;
}

// ---- Folders -----------------------------------------------------------------------------------

Result<std::vector<MemoryFolder>, MemoryError> MemoryWorkspace::list_native_folders() const {
  if (auto layout = ensure_layout(); !layout) return fail(std::move(layout.error()));
  std::map<std::string, MemoryFolder> folders;
  for (const auto& [name, section] : kKnowledgeSectionNames)
    folders[std::string(name)] = memory_folder(NativeFolderPath{section, std::string(name)});

  const std::filesystem::path wiki = config_.root / "wiki";
  std::error_code ec;
  std::filesystem::recursive_directory_iterator walk(
      wiki, std::filesystem::directory_options::skip_permission_denied, ec);
  if (!ec) {
    for (auto it = walk; it != std::filesystem::recursive_directory_iterator();) {
      std::error_code status_ec;
      // Links are neither followed nor listed.
      if (it->symlink_status(status_ec).type() == std::filesystem::file_type::directory &&
          !status_ec) {
        const auto relative = it->path().lexically_relative(wiki);
        std::string text =
            core::to_valid_utf8((relative.empty() ? it->path() : relative).generic_string());
        std::replace(text.begin(), text.end(), '\\', '/');
        if (auto normalized = normalize_native_folder_path(text)) {
          folders[normalized->path] = memory_folder(*normalized);
        }
      }
      std::error_code next_ec;
      it.increment(next_ec);
      if (next_ec && it != std::filesystem::recursive_directory_iterator()) {
        // A folder that can't be read further: leave it and go on with the rest of the walk.
        std::error_code pop_ec;
        it.pop(pop_ec);
        if (pop_ec) break;
      }
    }
  }
  std::vector<MemoryFolder> out;
  out.reserve(folders.size());
  for (auto& [path, folder] : folders) out.push_back(std::move(folder));
  std::stable_sort(out.begin(), out.end(), [](const MemoryFolder& a, const MemoryFolder& b) {
    if (a.knowledge_section != b.knowledge_section)
      return a.knowledge_section < b.knowledge_section;
    return a.path < b.path;
  });
  return out;
}

Result<MemoryFolder, MemoryError> MemoryWorkspace::create_native_folder(
    std::string_view path) const {
  auto normalized = normalize_native_folder_path(path);
  if (!normalized) return fail(std::move(normalized.error()));
  const std::filesystem::path folder = config_.root / "wiki" / normalized->path;
  if (const int err = create_private_folders(folder); err != 0)
    return fail(MemoryError::io(folder, core::io_error_text(err)));
  return memory_folder(*normalized);
}

// ---- Listings ----------------------------------------------------------------------------------

Result<std::vector<WikiPage>, MemoryError> MemoryWorkspace::list_page_details(
    const PageListOptions& options, const MemorySearch& search) const {
  auto loaded = load_all_pages();
  if (!loaded) return fail(std::move(loaded.error()));
  std::vector<WikiPage> kept;
  for (auto& page : loaded->pages) {
    if (page.archived && !options.include_archived) continue;
    if (options.mount_id && page.mount_id != *options.mount_id) continue;
    if (options.entity_kind && page.entity_kind != *options.entity_kind) continue;
    kept.push_back(std::move(page));
  }
  if (!options.query) {
    std::stable_sort(kept.begin(), kept.end(), [](const WikiPage& a, const WikiPage& b) {
      if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
      return a.title < b.title;
    });
    if (options.limit && kept.size() > *options.limit) kept.resize(*options.limit);
    return kept;
  }
  auto hits = search.search_with_query(*this, *options.query, options.limit.value_or(50));
  if (!hits) return fail(std::move(hits.error()));
  std::unordered_map<std::string, std::size_t> by_id;  // the page loaded later wins
  for (std::size_t i = 0; i < kept.size(); ++i) by_id[kept[i].id] = i;
  std::vector<WikiPage> ranked;
  for (const auto& hit : *hits) {
    const auto found = by_id.find(hit.page_id);
    if (found == by_id.end()) continue;
    ranked.push_back(std::move(kept[found->second]));
    by_id.erase(found);
  }
  return ranked;
}

Result<std::vector<WikiPageSummary>, MemoryError> MemoryWorkspace::list_pages(
    const PageListOptions& options, const MemorySearch& search) const {
  auto pages = list_page_details(options, search);
  if (!pages) return fail(std::move(pages.error()));
  std::vector<WikiPageSummary> out;
  out.reserve(pages->size());
  for (const auto& page : *pages) out.push_back(WikiPageSummary::from(page));
  return out;
}

// ---- Demo pages --------------------------------------------------------------------------------

WikiPage MemoryWorkspace::preview_native_memory(UpsertMemoryRequest request,
                                                const std::string& time) const {
  return memory::preview_native_memory(config_.native_mount_id, std::move(request), time);
}

std::vector<WikiPage> MemoryWorkspace::preview_demo_pages() const {
  const std::string time = core::rfc3339_utc_now(core::kRfc3339AutoOffset);
  std::vector<WikiPage> pages;
  for (auto& request : demo_seed_pages())
    pages.push_back(preview_native_memory(std::move(request), time));
  return resolve_relations(std::move(pages));
}

Result<std::size_t, MemoryError> MemoryWorkspace::purge_demo_pages() const {
  const auto ids = demo_seed_page_ids();
  if (ids.empty()) return std::size_t{0};
  auto held = lock_for_writing();
  if (!held) return fail(std::move(held.error()));
  PageListOptions options;
  options.mount_id = config_.native_mount_id;
  options.include_archived = true;
  auto pages = list_page_details(options);
  if (!pages) return fail(std::move(pages.error()));
  std::size_t deleted = 0;
  for (const auto& page : *pages) {
    if (ids.count(page.id) == 0) continue;
    // A user's own page can carry a demo id (an id-less "wiki/aster-labs.md" does): only copies
    // that also carry the demo tag are demo pages.
    if (std::find(page.tags.begin(), page.tags.end(), "demo_seed") == page.tags.end()) {
      core::Logger().record("WARN", "Kept native memory page " + page.id + " (" +
                                        page.relative_path +
                                        "): it has a demo seed id but no demo_seed tag.");
      continue;
    }
    if (auto removed = delete_page_locked(*held, page.id); !removed)
      return fail(std::move(removed.error()));
    ++deleted;
  }
  return deleted;
}

}  // namespace zentova::memory
