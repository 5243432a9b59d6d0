#include "desktop/application/memory_service/memory_app_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "core/fs/atomic_write.hpp"
#include "core/fs/private_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/application/memory_service/memory_snapshot.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "modules/zentova-memory/model/upsert_request.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"

namespace zentova::app::memory_service {
namespace {

namespace mem = zentova::memory;
namespace dm = domain::memory;

std::atomic<std::uint64_t> g_queue_token_counter{1};

template <class T>
Result<T> from_memory(Result<T, mem::MemoryError> value) {
  if (!value) return fail(domain_error(value.error()));
  return std::move(*value);
}

std::string now_text() { return core::rfc3339_utc_now(core::kRfc3339AutoOffset); }

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The flat record of a page or page summary: the fields both carry.
template <class Page>
Result<dm::Memory> flat_from(const Page& page, dm::MemorySource source) {
  auto category = dm::parse_category(page.category);
  if (!category) return fail(DomainError::invalid_input(category.error()));
  auto importance = dm::parse_importance(page.importance);
  if (!importance) return fail(DomainError::invalid_input(importance.error()));
  auto out =
      dm::Memory::make(page.id, page.summary, *category, page.area, *importance, source, page.tags);
  out.created_at = page.created_at;
  out.updated_at = page.updated_at;
  out.access_count = page.access_count;
  out.kind =
      page.record_kind == mem::MemoryRecordKind::Node ? dm::MemoryKind::Node : dm::MemoryKind::Item;
  out.archived = page.archived;
  return out;
}

Result<dm::Memory> page_to_domain_memory(const mem::WikiPage& page) {
  dm::MemorySource source = dm::MemorySource::UserStated;
  for (const auto& fact : page.facts) {
    if (core::ascii_lower(fact.label) == "source") {
      if (auto parsed = dm::parse_source(fact.value)) source = *parsed;
      break;
    }
  }
  auto out = flat_from(page, source);
  if (!out) return out;
  for (const auto& relation : page.relations) {
    if (relation.relation == "child_of") {
      if (!out->parent_id) out->parent_id = relation.target;
      continue;
    }
    out->links.push_back({relation.target_page_id.value_or(relation.target), relation.relation});
  }
  if (!core::is_blank(page.body) || !page.facts.empty() || !page.timeline.empty())
    out->detail_path = page.relative_path;
  return out;
}

Result<dm::Memory> page_summary_to_domain_memory(const mem::WikiPageSummary& s) {
  auto out = flat_from(s, dm::MemorySource::UserStated);
  if (!out) return out;
  if (s.relation_count > 0 || s.timeline_count > 0) out->detail_path = s.relative_path;
  return out;
}

// By queuedAt, then pageId, both as bytes; stable.
void sort_queue_entries(std::vector<MemoryPageReclassificationQueueEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.queued_at, a.page_id) < std::tie(b.queued_at, b.page_id);
  });
}

mem::UpsertMemoryRequest request_from_page(const mem::WikiPage& page) {
  mem::UpsertMemoryRequest request;
  request.id = page.id;
  request.title = page.title;
  request.body = page.body;
  request.area = page.area;
  request.category = page.category;
  request.importance = page.importance;
  request.aliases = page.aliases;
  request.tags = page.tags;
  request.summary = page.summary;
  request.facts = page.facts;
  request.values = page.values;
  request.relations = page.relations;
  request.timeline = page.timeline;
  request.entity_kind = page.entity_kind;
  request.knowledge_section = page.knowledge_section;
  request.record_kind = page.record_kind;
  request.ingest = page.ingest;
  return request;
}

}  // namespace

DomainError domain_error(const mem::MemoryError& error) {
  return DomainError::file_system(error.message());
}

bool is_demo_seed_copy(std::string_view id, const std::vector<std::string>& tags) {
  return mem::is_demo_seed_page_id(id) && has_tag(tags, kDemoSeedTag);
}

MemoryAppService& memory_service() {
  static MemoryAppService* service = new MemoryAppService();
  return *service;
}

// ---- settings and configuration ---------------------------------------------------------------

Result<PersistedAppSettingsRoot> MemoryAppService::persisted_settings() const {
  const infra::AppSettingsRepository repository;
  auto loaded = repository.load();
  if (!loaded) return fail(DomainError::file_system(loaded.error().to_string()));
  if (!*loaded) return PersistedAppSettingsRoot{};
  auto decoded = decode_persisted_settings(**loaded);
  if (!decoded) {
    logger_.record("WARN",
                   "[memory_service] app_settings.json decode failed; falling back to defaults. "
                   "Error: " +
                       decoded.error());
    return PersistedAppSettingsRoot{};
  }
  return std::move(*decoded);
}

Result<std::string> MemoryAppService::active_backend_id() const {
  auto settings = persisted_settings();
  if (!settings) return fail(std::move(settings.error()));
  return normalize_memory_backend_id(settings->memory_backend);
}

Result<std::string> MemoryAppService::active_context_engine_id() const {
  auto settings = persisted_settings();
  if (!settings) return fail(std::move(settings.error()));
  return normalize_memory_context_engine_id(settings->memory_context_engine);
}

Result<mem::WorkspaceConfig> MemoryAppService::build_workspace_config() const {
  auto settings = persisted_settings();
  if (!settings) return fail(std::move(settings.error()));
  return build_config_from_settings(*settings);
}

Result<mem::WorkspaceConfig> MemoryAppService::config() const {
  const auto path = infra::AppSettingsRepository().settings_path();
  const auto stamp = settings_file_stamp(path);
  std::lock_guard lock(config_mutex_);
  if (config_cache_ && config_cache_->stamp == stamp && config_cache_->settings_path == path)
    return config_cache_->config;
  auto built = build_workspace_config();
  if (!built) return built;
  config_cache_ = CachedConfig{path, stamp, *built};
  return built;
}

Result<mem::MemoryWorkspace> MemoryAppService::workspace() const {
  auto cfg = config();
  if (!cfg) return fail(std::move(cfg.error()));
  return from_memory(mem::MemoryWorkspace::create(std::move(*cfg)));
}

Result<std::string> MemoryAppService::snapshot_cache_key() const {
  auto cfg = config();
  if (!cfg) return fail(std::move(cfg.error()));
  return snapshot_cache_key_text(*cfg);
}

// ---- start-up and change notification ---------------------------------------------------------

Result<void> MemoryAppService::ensure_ready() {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  if (auto layout = ws->ensure_layout(); !layout) return fail(domain_error(layout.error()));
  auto purged = ws->purge_demo_pages();
  if (!purged) return fail(domain_error(purged.error()));
  if (*purged != 0) {
    logger_.record("INFO", fmt::format("Purged {} persisted demo seed pages from the native "
                                       "memory wiki.",
                                       *purged));
    mark_changed();
  }
  return replace_demo_seed_session({});
}

void MemoryAppService::mark_changed() {
  generation_.fetch_add(1);
  // Other processes (the command line beside the window) see the change through this file.
  if (auto cfg = config()) write_memory_change_stamp(cfg->root);
  std::function<void()> observer;
  {
    std::lock_guard lock(observer_mutex_);
    observer = observer_;
  }
  if (observer) observer();
}

void MemoryAppService::set_change_observer(std::function<void()> observer) {
  std::lock_guard lock(observer_mutex_);
  observer_ = std::move(observer);
}

// ---- demo seed session ------------------------------------------------------------------------

Result<DemoSeedSessionSnapshot> MemoryAppService::demo_seed_snapshot() const {
  std::lock_guard lock(demo_mutex_);
  return demo_session_;
}

Result<std::optional<MemoryPageDetail>> MemoryAppService::get_demo_seed_page_detail(
    std::string_view id) const {
  std::lock_guard lock(demo_mutex_);
  for (const auto& detail : demo_session_.pages) {
    if (detail.page.id == id) return std::optional<MemoryPageDetail>(detail);
  }
  return std::optional<MemoryPageDetail>();
}

Result<void> MemoryAppService::replace_demo_seed_session(DemoSeedSessionSnapshot session) {
  std::lock_guard lock(demo_mutex_);
  demo_session_ = std::move(session);
  return {};
}

Result<DemoSeedResult> MemoryAppService::seed_demo_data(bool force) {
  auto current = demo_seed_snapshot();
  if (!current) return fail(std::move(current.error()));
  const auto ids_of = [](const std::vector<MemoryPageDetail>& pages) {
    std::vector<std::string> ids;
    for (const auto& detail : pages) ids.push_back(detail.page.id);
    return ids;
  };
  if (!force && !current->pages.empty()) {
    return DemoSeedResult{ids_of(current->pages), current->pages.size(), false};
  }
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  DemoSeedSessionSnapshot session;
  for (auto& page : ws->preview_demo_pages())
    session.pages.push_back(memory_page_detail_from_wiki_page(std::move(page)));
  for (const auto& detail : session.pages) {
    if (!session.last_seeded_at || detail.page.updated_at > *session.last_seeded_at)
      session.last_seeded_at = detail.page.updated_at;
  }
  session.dataset_id = std::string(kDemoDatasetId);
  DemoSeedResult result{ids_of(session.pages), session.pages.size(), true};
  if (auto replaced = replace_demo_seed_session(std::move(session)); !replaced)
    return fail(std::move(replaced.error()));
  mark_changed();
  return result;
}

// ---- pages, folders, mounts -------------------------------------------------------------------

Result<std::vector<MemoryMountInfo>> MemoryAppService::list_mounts() const {
  auto first = config();
  if (!first) return fail(std::move(first.error()));
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto mounts = from_memory(ws->list_mounts());
  if (!mounts) return fail(std::move(mounts.error()));
  std::vector<MemoryMountInfo> out;
  for (auto& snapshot : *mounts)
    out.push_back(MemoryMountInfo::from_snapshot(std::move(snapshot), *first));
  return out;
}

Result<std::vector<MemoryFolderInfo>> MemoryAppService::list_folders() const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto folders = from_memory(ws->list_native_folders());
  if (!folders) return fail(std::move(folders.error()));
  std::vector<MemoryFolderInfo> out;
  for (auto& folder : *folders) out.push_back(MemoryFolderInfo::from(std::move(folder)));
  return out;
}

Result<MemoryFolderInfo> MemoryAppService::create_folder(std::string_view path) {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto folder = from_memory(ws->create_native_folder(path));
  if (!folder) return fail(std::move(folder.error()));
  mark_changed();
  return MemoryFolderInfo::from(std::move(*folder));
}

Result<std::vector<MemoryPageInfo>> MemoryAppService::list_pages(
    mem::PageListOptions options) const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto pages = from_memory(ws->list_pages(options, mem::lexical_memory_search()));
  if (!pages) return fail(std::move(pages.error()));
  std::vector<MemoryPageInfo> out;
  for (auto& summary : *pages) out.push_back(MemoryPageInfo::from(std::move(summary)));
  return out;
}

Result<std::vector<MemoryPageDetail>> MemoryAppService::list_page_details(
    mem::PageListOptions options) const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto pages = from_memory(ws->list_page_details(options, mem::lexical_memory_search()));
  if (!pages) return fail(std::move(pages.error()));
  std::vector<MemoryPageDetail> out;
  for (auto& page : *pages) out.push_back(memory_page_detail_from_wiki_page(std::move(page)));
  return out;
}

Result<MemoryPageDetail> MemoryAppService::get_page_detail(std::string_view id) const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  // An archive or edit moves the page's file; reading between its write and its removal of the
  // old file would miss the page. The page-write lock is taken only to wait for such a move.
  auto held = lock_page_writes();
  auto page = from_memory(ws->get_page(id));
  if (!page) return fail(std::move(page.error()));
  return memory_page_detail_from_wiki_page(std::move(*page));
}

Result<std::string> MemoryAppService::get_detail(std::string_view id) const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto loaded = from_memory(ws->get_page(id));
  if (!loaded) return fail(std::move(loaded.error()));
  const auto& page = *loaded;
  std::string out = "# " + page.title + "\n\n";
  out += "Summary: " + page.summary + "\n\n";
  out += fmt::format("Knowledge Section: {}\n\n", mem::name_of(page.knowledge_section));
  out += fmt::format("Source: {} ({})\nPath: {}\nWritable: {}\n\n", page.mount_name, page.mount_id,
                     page.relative_path, page.writable ? "true" : "false");
  if (!page.facts.empty()) {
    out += "## Facts\n";
    for (const auto& fact : page.facts) out += "- " + fact.label + ": " + fact.value + "\n";
    out += "\n";
  }
  if (!page.relations.empty()) {
    out += "## Relations\n";
    for (const auto& r : page.relations) {
      std::vector<std::string> notes;
      if (r.confidence) notes.push_back(fmt::format("confidence {}%", *r.confidence));
      if (r.source_confidence)
        notes.push_back(fmt::format("source confidence {}%", *r.source_confidence));
      if (r.valid_from) notes.push_back("valid from " + *r.valid_from);
      if (r.valid_until) notes.push_back("valid until " + *r.valid_until);
      if (r.resolved_at) notes.push_back("resolved " + *r.resolved_at);
      if (r.user_correction) notes.push_back("user correction");
      if (r.derived_inference) notes.push_back("inferred");
      if (r.source) notes.push_back("source " + *r.source);
      std::string suffix;
      if (!notes.empty()) {
        suffix = " (";
        for (std::size_t i = 0; i < notes.size(); ++i) suffix += (i ? "; " : "") + notes[i];
        suffix += ")";
      }
      out += "- " + r.relation + " -> " + r.target_title.value_or(r.target) + suffix + "\n";
      if (r.evidence) out += "  - evidence: " + *r.evidence + "\n";
    }
    out += "\n";
  }
  if (!page.timeline.empty()) {
    out += "## Timeline\n";
    for (const auto& entry : page.timeline) out += "- " + entry.at + ": " + entry.summary + "\n";
    out += "\n";
  }
  if (auto body = core::trim(page.body); !body.empty()) out += "## Markdown\n" + body;
  return out;
}

Result<std::vector<mem::MemorySearchResult>> MemoryAppService::search_pages(
    std::string_view query, std::size_t limit) const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  return from_memory(mem::search_memory(*ws, query, limit));
}

Result<dm::Memory> MemoryAppService::ingest_memory_write(const std::optional<mem::WikiPage>&,
                                                         const MemoryPageCreateInput*,
                                                         const MemoryPageUpdateInput*) {
  return fail(DomainError::command_execution(std::string(kWriteAdmissionUnavailable)));
}

Result<dm::Memory> MemoryAppService::store_page(MemoryPageCreateInput input) {
  if (auto valid = dm::domain_service::validate_input(input.content, input.area); !valid)
    return fail(std::move(valid.error()));
  return ingest_memory_write(std::nullopt, &input, nullptr);
}

Result<dm::Memory> MemoryAppService::update_page(std::string_view id, MemoryPageUpdateInput input) {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto page = from_memory(ws->get_page(id));
  if (!page) return fail(std::move(page.error()));
  if (!page->writable) {
    return fail(
        DomainError::invalid_input(fmt::format("Memory `{}` belongs to a read-only mount", id)));
  }
  return ingest_memory_write(std::move(*page), nullptr, &input);
}

Result<void> MemoryAppService::archive_all() {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto cfg = config();
  if (!cfg) return fail(std::move(cfg.error()));
  mem::PageListOptions options;
  options.mount_id = cfg->native_mount_id;
  auto pages = from_memory(ws->list_pages(options));
  if (!pages) return fail(std::move(pages.error()));
  for (const auto& page : *pages) {
    if (auto done = archive(page.id); !done) return done;
  }
  return {};
}

Result<mem::MemoryAtlasSnapshot> MemoryAppService::get_atlas_snapshot() const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  return from_memory(ws->atlas());
}

Result<core::StoreLock> MemoryAppService::lock_page_writes() const {
  auto cfg = config();
  if (!cfg) return fail(std::move(cfg.error()));
  const auto ingest_dir = cfg->root / ".ingest";
  if (auto made = core::create_private_dirs(ingest_dir, cfg->root); !made)
    return fail(DomainError::file_system(made.error()));
  // The store lock of "<root>/.ingest/page-writes" is the file "<root>/.ingest/page-writes.lock".
  return core::StoreLock::acquire(ingest_dir / "page-writes");
}

// ---- flat memories ----------------------------------------------------------------------------

Result<dm::Memory> MemoryAppService::get(std::string_view id) const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto page = from_memory(ws->get_page(id));
  if (!page) return fail(std::move(page.error()));
  return page_to_domain_memory(*page);
}

Result<std::vector<dm::Memory>> MemoryAppService::list(std::optional<MemoryFilter> given) const {
  const MemoryFilter filter = given.value_or(MemoryFilter{});
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  mem::PageListOptions options;
  if (filter.limit) options.limit = *filter.limit * 4;
  options.include_archived = filter.include_archived;
  auto pages = from_memory(ws->list_pages(options));
  if (!pages) return fail(std::move(pages.error()));
  std::vector<dm::Memory> records;
  for (const auto& summary : *pages) {
    auto record = page_summary_to_domain_memory(summary);
    if (!record) continue;
    if (record->archived && !filter.include_archived) continue;
    if (filter.area && record->area != *filter.area) continue;
    if (filter.category && record->category != *filter.category) continue;
    if (filter.kind && record->kind != *filter.kind) continue;
    if (filter.importance && record->importance != *filter.importance) continue;
    if (filter.tags) {
      const bool all =
          std::all_of(filter.tags->begin(), filter.tags->end(),
                      [&](const std::string& tag) { return has_tag(record->tags, tag); });
      if (!all) continue;
    }
    records.push_back(std::move(*record));
  }
  std::optional<std::string> query;
  if (filter.query) {
    query = core::unicode_lower(*filter.query);
    std::erase_if(records, [&](const dm::Memory& m) { return !m.matches_query(*query); });
  }
  std::vector<std::pair<double, std::size_t>> scored;
  for (std::size_t i = 0; i < records.size(); ++i)
    scored.emplace_back(dm::domain_service::score_relevance(records[i], query), i);
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<dm::Memory> out;
  for (const auto& [score, index] : scored) {
    if (filter.limit && out.size() >= *filter.limit) break;
    out.push_back(std::move(records[index]));
  }
  return out;
}

Result<void> MemoryAppService::remove(std::string_view id) { return remove_or_archive(id, false); }

Result<void> MemoryAppService::archive(std::string_view id) { return remove_or_archive(id, true); }

Result<void> MemoryAppService::remove_or_archive(std::string_view id, bool archive) {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  {
    auto held = lock_page_writes();
    if (!held) return fail(std::move(held.error()));
    auto done = archive ? ws->archive_page(id) : ws->delete_page(id);
    if (!done) return fail(domain_error(done.error()));
  }
  mark_changed();
  return {};
}

namespace {
Result<std::vector<std::string>> distinct_of(
    const MemoryAppService& service,
    const std::function<void(const mem::WikiPageSummary&, std::set<std::string>&)>& take) {
  auto ws = service.workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto pages = from_memory(ws->list_pages(mem::PageListOptions{}));
  if (!pages) return fail(std::move(pages.error()));
  std::set<std::string> values;
  for (const auto& page : *pages) {
    if (!page.archived) take(page, values);
  }
  return std::vector<std::string>(values.begin(), values.end());
}
}  // namespace

Result<std::vector<std::string>> MemoryAppService::get_tags() const {
  return distinct_of(*this, [](const mem::WikiPageSummary& page, std::set<std::string>& out) {
    out.insert(page.tags.begin(), page.tags.end());
  });
}

Result<std::vector<std::string>> MemoryAppService::get_areas() const {
  return distinct_of(*this, [](const mem::WikiPageSummary& page, std::set<std::string>& out) {
    out.insert(page.area);
  });
}

Result<void> MemoryAppService::clear_all() {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto cfg = config();
  if (!cfg) return fail(std::move(cfg.error()));
  mem::PageListOptions options;
  options.mount_id = cfg->native_mount_id;
  options.include_archived = true;
  auto pages = from_memory(ws->list_pages(options));
  if (!pages) return fail(std::move(pages.error()));
  for (const auto& page : *pages) {
    if (auto done = remove(page.id); !done) return done;
  }
  return {};
}

std::optional<std::string> MemoryAppService::knowledge_section_for_memory_id(
    std::string_view id) const {
  auto ws = workspace();
  if (!ws) return std::nullopt;
  auto page = ws->get_page(id);
  if (!page) return std::nullopt;
  return std::string(mem::name_of(page->knowledge_section));
}

// ---- page edit and its queue ------------------------------------------------------------------

Result<std::filesystem::path> MemoryAppService::page_reclassification_queue_path() const {
  auto cfg = config();
  if (!cfg) return fail(std::move(cfg.error()));
  return cfg->root / ".ingest" / "pending-page-reclassifications.json";
}

Result<MemoryPageReclassificationQueueDocument>
MemoryAppService::read_page_reclassification_queue_locked() const {
  auto path = page_reclassification_queue_path();
  if (!path) return fail(std::move(path.error()));
  std::error_code error;
  if (!std::filesystem::exists(*path, error) || error)
    return MemoryPageReclassificationQueueDocument{};
  auto text = core::read_file(*path);
  if (!text) {
    return fail(DomainError::file_system(fmt::format(
        "Failed to read memory page reclassification queue {}: {}", path->string(), text.error())));
  }
  if (core::is_blank(*text)) return MemoryPageReclassificationQueueDocument{};
  auto document = read_queue_document_text(*text);
  if (!document) {
    return fail(DomainError::file_system(
        fmt::format("Failed to parse memory page reclassification queue {}: {}", path->string(),
                    document.error())));
  }
  document->version = 1;
  std::erase_if(document->pages, [](const auto& entry) { return core::is_blank(entry.page_id); });
  sort_queue_entries(document->pages);
  return std::move(*document);
}

Result<void> MemoryAppService::write_page_reclassification_queue_locked(
    const MemoryPageReclassificationQueueDocument& document) const {
  auto path = page_reclassification_queue_path();
  if (!path) return fail(std::move(path.error()));
  auto cfg = config();
  if (!cfg) return fail(std::move(cfg.error()));
  const auto parent = path->parent_path();
  if (auto made = core::create_private_dirs(parent, cfg->root); !made) {
    return fail(DomainError::file_system(
        fmt::format("Failed to create memory page reclassification queue directory {}: {}",
                    parent.string(), made.error())));
  }
  return core::atomic_write(*path, queue_document_text(document), 0600);
}

void MemoryAppService::start_pending_page_reclassification_worker() {
  static std::once_flag once;
  std::call_once(once, [this] { logger_.record("INFO", kReclassificationUnavailable); });
}

Result<dm::Memory> MemoryAppService::save_page_edit(std::string_view id,
                                                    MemoryPageUpdateInput input) {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  mem::WikiPage saved;
  {
    // Nothing else may write this workspace's pages between our load and our write.
    auto held = lock_page_writes();
    if (!held) return fail(std::move(held.error()));
    auto loaded = from_memory(ws->get_page(id));
    if (!loaded) return fail(std::move(loaded.error()));
    const mem::WikiPage& page = *loaded;
    if (!page.writable) {
      return fail(
          DomainError::invalid_input(fmt::format("Memory `{}` belongs to a read-only mount", id)));
    }
    auto request = request_from_page(page);
    if (input.title && !core::is_blank(*input.title)) request.title = core::trim(*input.title);
    if (input.summary && !core::is_blank(*input.summary))
      request.summary = core::trim(*input.summary);
    if (input.markdown) request.body = *input.markdown;
    if (input.area) request.area = dm::domain_service::normalize_area(*input.area);
    if (input.category) request.category = std::string(dm::display(*input.category));
    if (input.importance) request.importance = std::string(dm::display(*input.importance));
    if (input.kind) {
      request.record_kind = *input.kind == dm::MemoryKind::Node ? mem::MemoryRecordKind::Node
                                                                : mem::MemoryRecordKind::Item;
    }
    if (input.knowledge_section) request.knowledge_section = *input.knowledge_section;
    if (input.entity_kind) request.entity_kind = *input.entity_kind;
    if (input.tags) request.tags = *input.tags;
    if (input.aliases) request.aliases = *input.aliases;
    if (input.folder_path) request.folder = *input.folder_path;
    auto written = from_memory(ws->upsert_native_memory(std::move(request)));
    if (!written) return fail(std::move(written.error()));
    // A page write always clears the archived mark: an edit of an archived page (archived by
    // another writer before this one) keeps it archived.
    if (page.archived) {
      if (auto kept = ws->archive_page(id); !kept) return fail(domain_error(kept.error()));
      auto reloaded = from_memory(ws->get_page(id));
      if (!reloaded) return fail(std::move(reloaded.error()));
      written = std::move(reloaded);
    }
    saved = std::move(*written);
  }

  MemoryPageReclassificationQueueEntry entry;
  entry.page_id = saved.id;
  entry.page_title = saved.title;
  entry.page_updated_at = saved.updated_at;
  entry.relative_path = saved.relative_path;
  entry.queued_at = now_text();
  entry.queue_token =
      fmt::format("page-reclassify-{}-{}", now_millis(), g_queue_token_counter.fetch_add(1));

  Result<void> queued = [&]() -> Result<void> {
    auto path = page_reclassification_queue_path();
    if (!path) return fail(std::move(path.error()));
    // The command line writes the same queue, so the lock spans processes.
    auto held = core::StoreLock::acquire(*path);
    if (!held) return fail(std::move(held.error()));
    auto document = read_page_reclassification_queue_locked();
    if (!document) return fail(std::move(document.error()));
    auto same = std::find_if(document->pages.begin(), document->pages.end(),
                             [&](const auto& e) { return e.page_id == entry.page_id; });
    if (same != document->pages.end()) {
      *same = entry;
    } else {
      document->pages.push_back(entry);
    }
    sort_queue_entries(document->pages);
    return write_page_reclassification_queue_locked(*document);
  }();
  mark_changed();
  if (!queued) return fail(std::move(queued.error()));
  return page_to_domain_memory(saved);
}

// ---- queue document ---------------------------------------------------------------------------

Result<MemoryPageReclassificationQueueDocument, std::string> read_queue_document_text(
    std::string_view text) {
  auto read = core::read_json_text(text, [](const core::JsonCursor& c) {
    MemoryPageReclassificationQueueDocument out;
    const auto record =
        c.record("struct MemoryPageReclassificationQueueDocument", {"version", "pages"});
    if (auto v = record.optional("version")) out.version = v->u32();
    if (auto pages = record.optional("pages")) {
      out.pages = pages->sequence_of([](const core::JsonCursor& item) {
        MemoryPageReclassificationQueueEntry e;
        const auto r =
            item.record("struct MemoryPageReclassificationQueueEntry",
                        {"pageId", "pageTitle", "pageUpdatedAt", "relativePath", "queuedAt",
                         "queueToken", "attempt", "lastAttemptAt", "lastError"});
        const auto text = [](const core::JsonCursor& v) { return v.string(); };
        e.page_id = r.optional("pageId", text).value_or("");
        e.page_title = r.optional("pageTitle", text).value_or("");
        e.page_updated_at = r.optional("pageUpdatedAt", text).value_or("");
        e.relative_path = r.optional("relativePath", text).value_or("");
        e.queued_at = r.optional("queuedAt", text).value_or("");
        e.queue_token = r.optional("queueToken", text).value_or("");
        e.attempt =
            r.optional("attempt", [](const core::JsonCursor& v) { return v.u32(); }).value_or(0);
        e.last_attempt_at = r.optional("lastAttemptAt", text);
        e.last_error = r.optional("lastError", text);
        return e;
      });
    }
    return out;
  });
  if (!read) return tl::unexpected(std::move(read.error()));
  return std::move(*read);
}

std::string queue_document_text(const MemoryPageReclassificationQueueDocument& document) {
  core::OrderedJson pages = core::OrderedJson::array();
  for (const auto& e : document.pages) {
    core::OrderedJson entry = core::OrderedJson::object();
    entry["pageId"] = e.page_id;
    entry["pageTitle"] = e.page_title;
    entry["pageUpdatedAt"] = e.page_updated_at;
    entry["relativePath"] = e.relative_path;
    entry["queuedAt"] = e.queued_at;
    entry["queueToken"] = e.queue_token;
    entry["attempt"] = e.attempt;
    entry["lastAttemptAt"] = e.last_attempt_at ? core::OrderedJson(*e.last_attempt_at) : nullptr;
    entry["lastError"] = e.last_error ? core::OrderedJson(*e.last_error) : nullptr;
    pages.push_back(std::move(entry));
  }
  core::OrderedJson out = core::OrderedJson::object();
  out["version"] = 1;
  out["pages"] = std::move(pages);
  return core::dump_json(out, 2);
}

}  // namespace zentova::app::memory_service
