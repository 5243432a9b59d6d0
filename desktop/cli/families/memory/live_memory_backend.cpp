#include "desktop/cli/families/memory/live_memory_backend.hpp"

#include <algorithm>
#include <set>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "modules/zentova-memory/model/records_json.hpp"
#include "modules/zentova-memory/model/upsert_request.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::cli {
namespace {

namespace mem = zentova::memory;
using Json = nlohmann::json;
template <class T>
using Answer = CliResult<T>;

constexpr std::size_t kDefaultSearchLimit = 24;
constexpr std::size_t kMaxSearchLimit = 50;

// A workspace error as the memory service shows it.
tl::unexpected<std::string> failed(const mem::MemoryError& error) {
  return tl::make_unexpected(DomainError::file_system(error.message()).to_string());
}

// Records are written in their declared order; the command line prints every object with its
// keys sorted, so the conversion goes through the text (which also writes any oversized ingest
// duration back as its digits).
Json sorted(const core::OrderedJson& value) {
  return Json::parse(mem::dump_memory_json(value), nullptr, false);
}

// ---- The workspace of this user -------------------------------------------------------------

// The memory keys of the settings file: the wiki root ("~" expanded, the default under
// ~/.zentova when unset) and the mounted repositories that read cleanly.
Answer<mem::WorkspaceConfig> workspace_config() {
  const infra::AppSettingsRepository settings;
  auto stored = settings.load();
  if (!stored) return tl::make_unexpected(stored.error().to_string());
  mem::WorkspaceConfig config;
  config.active_backend = "zentova_memory";
  config.active_context_engine = "zentova_default";
  config.root = settings.data_dir() / "zentova_memory";
  if (!*stored || !(*stored)->is_object()) return config;
  const Json& value = **stored;
  if (auto root = value.find("zentovaMemoryNativeWikiRoot");
      root != value.end() && root->is_string() && !core::trim(root->get<std::string>()).empty()) {
    config.root = expand_leading_home(root->get<std::string>());
  }
  if (auto mounts = value.find("mountedMemoryRepos"); mounts != value.end() && mounts->is_array()) {
    for (const Json& entry : *mounts) {
      if (!entry.is_object()) continue;
      auto mount = mem::read_mount_config_json(entry.dump());
      if (!mount || core::trim(mount->id).empty() || mount->path.empty()) continue;
      config.mounts.push_back(std::move(*mount));
    }
  }
  return config;
}

Answer<mem::MemoryWorkspace> open_workspace() {
  auto config = workspace_config();
  if (!config) return tl::make_unexpected(std::move(config.error()));
  auto workspace = mem::MemoryWorkspace::create(std::move(*config));
  if (!workspace) return failed(workspace.error());
  return std::move(*workspace);
}

// ---- Records --------------------------------------------------------------------------------

Json page_info(const mem::WikiPageSummary& summary) {
  Json info = sorted(to_ordered_json(summary));
  info["kind"] = std::move(info["recordKind"]);
  info.erase("recordKind");
  return info;
}

Json page_detail(const mem::WikiPage& page) {
  auto list = [](const auto& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(sorted(mem::to_ordered_json(item)));
    return out;
  };
  return Json{{"page", page_info(mem::WikiPageSummary::from(page))},
              {"markdown", page.body},
              {"facts", list(page.facts)},
              {"values", list(page.values)},
              {"relations", list(page.relations)},
              {"timeline", list(page.timeline)}};
}

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// A stored copy of a demo seed page (a WikiPage or its summary): a demo id and the demo tag. A
// user's own page that happens to carry a demo id is an ordinary page.
template <class Page>
bool is_demo_copy(const Page& page) {
  return mem::is_demo_seed_page_id(page.id) && has_tag(page.tags, "demo_seed");
}

// The flat entry of a page: links from every relation but "child_of", the parent from the
// first "child_of".
Json memory_info(const mem::WikiPage& page) {
  Json links = Json::array();
  std::optional<std::string> parent;
  for (const auto& relation : page.relations) {
    if (relation.relation == "child_of") {
      if (!parent) parent = relation.target;
      continue;
    }
    links.push_back({{"targetId", relation.target_page_id.value_or(relation.target)},
                     {"relation", relation.relation}});
  }
  const bool has_detail = !core::trim_view(page.body).empty() || !page.facts.empty() ||
                          !page.values.empty() || !page.timeline.empty();
  Json info{{"id", page.id},
            {"summary", page.summary},
            {"area", page.area},
            {"category", page.category},
            {"kind", mem::name_of(page.record_kind)},
            {"entityKind", mem::name_of(page.entity_kind)},
            {"horizon", mem::name_of(page.horizon)},
            {"knowledgeSection", mem::name_of(page.knowledge_section)},
            {"links", std::move(links)},
            {"tags", page.tags},
            {"aliases", page.aliases},
            {"importance", page.importance},
            {"hasDetail", has_detail},
            {"mountId", page.mount_id},
            {"mountName", page.mount_name},
            {"repoKind", mem::name_of(page.repo_kind)},
            {"relativePath", page.relative_path},
            {"writable", page.writable},
            {"archived", page.archived},
            {"createdAt", page.created_at},
            {"updatedAt", page.updated_at},
            {"accessCount", page.access_count}};
  if (parent) info["parentId"] = *parent;
  return info;
}

Json mount_info(const mem::MemoryMountSnapshot& mount, const mem::WorkspaceConfig& config) {
  Json info = sorted(to_ordered_json(mount));
  info["isActiveBackend"] = mount.id == config.active_backend;
  Json prefix = nullptr;
  Json patterns = Json::array();
  if (mount.id == config.native_mount_id) {
    prefix = mount.id;
    patterns.push_back("**/*.md");
  } else {
    auto found = std::find_if(config.mounts.begin(), config.mounts.end(),
                              [&](const mem::MemoryMountConfig& m) { return m.id == mount.id; });
    if (found != config.mounts.end()) {
      if (found->namespace_prefix) prefix = *found->namespace_prefix;
      for (const auto& pattern : found->include_patterns) patterns.push_back(pattern);
      if (patterns.empty()) patterns.push_back("**/*.md");
    }
  }
  info["namespacePrefix"] = std::move(prefix);
  info["includePatterns"] = std::move(patterns);
  return info;
}

Answer<mem::WikiPage> page_for_detail(const mem::MemoryWorkspace& workspace,
                                      const std::string& page_id) {
  auto page = workspace.get_page(page_id);
  // No demo session lives in a command-line process: a demo page is only its stored copy.
  if (mem::is_demo_seed_page_id(page_id) && (!page || is_demo_copy(*page))) {
    return tl::make_unexpected("Memory page `" + page_id +
                               "` is only available during an active demo session.");
  }
  if (!page) return failed(page.error());
  return std::move(*page);
}

// Distinct non-empty values of the pages that are not archived, in byte order.
template <class Pick>
Answer<std::vector<std::string>> distinct_of_live_pages(Pick pick) {
  auto workspace = open_workspace();
  if (!workspace) return tl::make_unexpected(std::move(workspace.error()));
  auto loaded = workspace->load_all_pages();
  if (!loaded) return failed(loaded.error());
  std::set<std::string> values;
  for (const auto& page : loaded->pages) {
    if (!page.archived) pick(page, values);
  }
  values.erase(std::string());
  return std::vector<std::string>(values.begin(), values.end());
}

}  // namespace

// ---- Not available yet ----------------------------------------------------------------------

std::string memory_service_not_available(std::string_view what) {
  return std::string(what) + " is not available yet in this build.";
}
std::string memory_sleep_not_available() { return memory_service_not_available("Memory sleep"); }
std::string memory_organization_not_available() {
  return memory_service_not_available("Memory organization");
}
std::string memory_ingest_runs_not_available() {
  return "Memory ingest runs are not available yet in this build.";
}

// ---- Reads of the workspace -----------------------------------------------------------------

Answer<std::vector<Json>> LiveMemoryCliBackend::list_memories(
    const std::optional<std::string>& area, const std::optional<std::vector<std::string>>& tags,
    std::optional<std::uint64_t> limit) const {
  auto workspace = open_workspace();
  if (!workspace) return tl::make_unexpected(std::move(workspace.error()));
  mem::PageListOptions options;
  if (limit) options.limit = static_cast<std::size_t>(*limit);
  // Newest first; the limit applies before the filters below.
  auto pages = workspace->list_page_details(options);
  if (!pages) return failed(pages.error());
  std::vector<std::string> wanted;
  if (tags) {
    for (const auto& tag : *tags) wanted.push_back(core::unicode_lower(tag));
  }
  std::vector<Json> out;
  for (const auto& page : *pages) {
    if (is_demo_copy(page)) continue;
    if (area && page.area != *area) continue;
    if (!std::all_of(wanted.begin(), wanted.end(),
                     [&](const std::string& tag) { return has_tag(page.tags, tag); })) {
      continue;
    }
    out.push_back(memory_info(page));
  }
  return out;
}

Answer<std::vector<std::string>> LiveMemoryCliBackend::get_memory_areas() const {
  return distinct_of_live_pages(
      [](const mem::WikiPage& page, std::set<std::string>& out) { out.insert(page.area); });
}

Answer<std::vector<std::string>> LiveMemoryCliBackend::get_memory_tags() const {
  return distinct_of_live_pages([](const mem::WikiPage& page, std::set<std::string>& out) {
    out.insert(page.tags.begin(), page.tags.end());
  });
}

Answer<std::vector<Json>> LiveMemoryCliBackend::list_memory_mounts() const {
  auto workspace = open_workspace();
  if (!workspace) return tl::make_unexpected(std::move(workspace.error()));
  auto mounts = workspace->list_mounts();
  if (!mounts) return failed(mounts.error());
  std::vector<Json> out;
  for (const auto& mount : *mounts) out.push_back(mount_info(mount, workspace->config()));
  return out;
}

Answer<std::vector<Json>> LiveMemoryCliBackend::list_memory_pages(
    const MemoryPageListRequest& request) const {
  mem::PageListOptions options;
  if (request.entity_kind) {
    std::string kind = core::unicode_lower(core::trim(*request.entity_kind));
    if (kind == "health-area") kind = "health_area";
    if (kind == "body-area") kind = "body_area";
    if (!kind.empty()) {
      options.entity_kind = mem::value_in(mem::kEntityKindNames, kind);
      if (!options.entity_kind) {
        return tl::make_unexpected(
            DomainError::invalid_input("Unknown memory entity kind `" + *request.entity_kind + "`")
                .to_string());
      }
    }
  }
  if (request.query) {
    std::string query = core::trim(*request.query);
    if (!query.empty()) options.query = std::move(query);
  }
  options.mount_id = request.mount_id;
  options.include_archived = request.include_archived;
  auto workspace = open_workspace();
  if (!workspace) return tl::make_unexpected(std::move(workspace.error()));
  auto pages = workspace->list_pages(options, mem::lexical_memory_search());
  if (!pages) return failed(pages.error());
  std::vector<mem::WikiPageSummary> kept;
  for (auto& page : *pages) {
    if (!is_demo_copy(page)) kept.push_back(std::move(page));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.title < b.title;
  });
  if (request.limit && kept.size() > *request.limit) kept.resize(*request.limit);
  std::vector<Json> out;
  out.reserve(kept.size());
  for (const auto& page : kept) out.push_back(page_info(page));
  return out;
}

Answer<Json> LiveMemoryCliBackend::get_memory_page_detail(const std::string& page_id) const {
  auto workspace = open_workspace();
  if (!workspace) return tl::make_unexpected(std::move(workspace.error()));
  auto page = page_for_detail(*workspace, page_id);
  if (!page) return tl::make_unexpected(std::move(page.error()));
  return page_detail(*page);
}

Answer<std::optional<std::string>> LiveMemoryCliBackend::get_memory_page_content(
    const std::string& page_id) const {
  auto workspace = open_workspace();
  if (!workspace) return tl::make_unexpected(std::move(workspace.error()));
  auto page = page_for_detail(*workspace, page_id);
  if (!page) return tl::make_unexpected(std::move(page.error()));
  std::string markdown = core::trim(page->body);
  if (markdown.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(markdown));
}

Answer<Json> LiveMemoryCliBackend::create_memory_folder(
    const CreateMemoryFolderPayload& payload) const {
  auto workspace = open_workspace();
  if (!workspace) return tl::make_unexpected(std::move(workspace.error()));
  auto folder = workspace->create_native_folder(payload.folder_path);
  if (!folder) return failed(folder.error());
  return sorted(mem::to_ordered_json(*folder));
}

Answer<std::vector<Json>> LiveMemoryCliBackend::search_memory(
    const SearchMemoryPayload& payload) const {
  const std::string query = core::trim(payload.query);
  if (query.empty()) return std::vector<Json>();
  const std::size_t limit =
      std::clamp<std::uint64_t>(payload.limit.value_or(kDefaultSearchLimit), 1, kMaxSearchLimit);
  auto workspace = open_workspace();
  if (!workspace) return tl::make_unexpected(std::move(workspace.error()));
  auto results = mem::search_memory(*workspace, query, limit);
  if (!results) return failed(results.error());
  std::vector<Json> out;
  out.reserve(results->size());
  for (const auto& result : *results) out.push_back(sorted(mem::to_ordered_json(result)));
  return out;
}

Answer<Json> LiveMemoryCliBackend::get_memory_atlas_snapshot() const {
  auto workspace = open_workspace();
  if (!workspace) return tl::make_unexpected(std::move(workspace.error()));
  auto atlas = workspace->atlas();
  if (!atlas) return failed(atlas.error());
  return sorted(mem::to_ordered_json(*atlas));
}

// ---- Memory service: not in this build yet --------------------------------------------------
// Each of these becomes a call of the memory command function of the same name.

Answer<std::string> LiveMemoryCliBackend::get_memory_summary() const {
  return tl::make_unexpected(memory_service_not_available("The memory summary"));
}

Answer<std::string> LiveMemoryCliBackend::get_memory_detail(const std::string&) const {
  return tl::make_unexpected(memory_service_not_available("Memory entry detail"));
}

Answer<Json> LiveMemoryCliBackend::create_memory_page(const CreateMemoryPagePayload&) const {
  return tl::make_unexpected(memory_service_not_available("Memory page creation"));
}

Answer<Json> LiveMemoryCliBackend::update_memory_page(const UpdateMemoryPagePayload&) const {
  return tl::make_unexpected(memory_service_not_available("Memory page editing"));
}

Answer<Json> LiveMemoryCliBackend::preview_memory_recall_resource(
    const SearchMemoryPayload&) const {
  return tl::make_unexpected(memory_service_not_available("The memory recall preview"));
}

Answer<Json> LiveMemoryCliBackend::get_memory_snapshot() const {
  return tl::make_unexpected(memory_service_not_available("The memory snapshot"));
}

Answer<Json> LiveMemoryCliBackend::organize_memory() const {
  return tl::make_unexpected(memory_organization_not_available());
}

Answer<void> LiveMemoryCliBackend::delete_memory(const std::string&, bool) const {
  return tl::make_unexpected(memory_service_not_available("Memory deletion"));
}

Answer<void> LiveMemoryCliBackend::delete_memories(const std::vector<std::string>&, bool) const {
  return tl::make_unexpected(memory_service_not_available("Memory deletion"));
}

Answer<void> LiveMemoryCliBackend::clear_all_memories(bool) const {
  return tl::make_unexpected(memory_service_not_available("Clearing memory"));
}

Answer<std::vector<Json>> LiveMemoryCliBackend::list_memory_ingest_runs() const {
  return tl::make_unexpected(memory_ingest_runs_not_available());
}

Answer<Json> LiveMemoryCliBackend::get_memory_ingest_run(const std::string&) const {
  return tl::make_unexpected(memory_ingest_runs_not_available());
}

Answer<void> LiveMemoryCliBackend::delete_memory_ingest_run(const std::string&) const {
  return tl::make_unexpected(memory_ingest_runs_not_available());
}

Answer<Json> LiveMemoryCliBackend::restart_memory_ingest_run_and_wait(const std::string&) const {
  return tl::make_unexpected(memory_ingest_runs_not_available());
}

Answer<Json> LiveMemoryCliBackend::scan_memory_ingest_browser_history(
    const MemoryIngestBrowserHistoryScanInput&) const {
  return tl::make_unexpected(memory_ingest_runs_not_available());
}

void LiveMemoryCliBackend::invalidate_and_warm_memory_snapshot_cache() const {
  // No snapshot cache lives in a command-line process yet.
}

}  // namespace zentova::cli
