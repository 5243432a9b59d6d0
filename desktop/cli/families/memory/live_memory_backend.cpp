#include "desktop/cli/families/memory/live_memory_backend.hpp"

#include "core/json/json.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_snapshot_cache.hpp"
#include "desktop/commands/memory/memory_commands.hpp"
#include "desktop/commands/memory/memory_view_commands.hpp"
#include "modules/zentova-memory/model/records_json.hpp"

namespace zentova::cli {
namespace {

namespace mem = zentova::memory;
namespace cm = zentova::commands::memory;
using Json = nlohmann::json;
template <class T>
using Answer = CliResult<T>;

// Records are written in their declared order; the command line prints every object with its
// keys sorted, so the conversion goes through the text (which also writes any oversized ingest
// duration back as its digits).
Json sorted(const core::OrderedJson& value) {
  return Json::parse(mem::dump_memory_json(value), nullptr, false);
}

// ---- Calls of the memory commands ------------------------------------------------------------

template <class T>
Json record_json(const T& record) {
  using app::memory_service::to_ordered_json;
  using mem::to_ordered_json;
  return sorted(to_ordered_json(record));
}

template <class T>
Answer<std::vector<Json>> records(CliResult<std::vector<T>> listed) {
  if (!listed) return tl::make_unexpected(std::move(listed.error()));
  std::vector<Json> out;
  out.reserve(listed->size());
  for (const auto& item : *listed) out.push_back(record_json(item));
  return out;
}

template <class T>
Answer<Json> record(CliResult<T> value) {
  if (!value) return tl::make_unexpected(std::move(value.error()));
  return record_json(*value);
}

cm::SearchMemoryPayload search_payload(const SearchMemoryPayload& payload) {
  return cm::SearchMemoryPayload{payload.query, payload.limit};
}

// The command line's page request as the JSON object the page commands read.
core::Json page_request_json(const MemoryPageFields& f) {
  core::Json out = core::Json::object();
  const auto put = [&](const char* key, const auto& value) {
    if (value) out[key] = *value;
  };
  put("summary", f.summary);
  put("area", f.area);
  put("category", f.category);
  put("importance", f.importance);
  put("tags", f.tags);
  put("aliases", f.aliases);
  put("markdown", f.markdown);
  put("folderPath", f.folder_path);
  put("entityKind", f.entity_kind);
  put("knowledgeSection", f.knowledge_section);
  return out;
}

}  // namespace

// ---- The memory commands ---------------------------------------------------------------------

Answer<std::string> LiveMemoryCliBackend::get_memory_summary() const {
  return cm::get_memory_summary();
}

Answer<std::vector<Json>> LiveMemoryCliBackend::list_memories(
    const std::optional<std::string>& area, const std::optional<std::vector<std::string>>& tags,
    std::optional<std::uint64_t> limit) const {
  return records(cm::list_memories(area, tags, limit));
}

Answer<std::vector<std::string>> LiveMemoryCliBackend::get_memory_areas() const {
  return cm::get_memory_areas();
}

Answer<std::vector<std::string>> LiveMemoryCliBackend::get_memory_tags() const {
  return cm::get_memory_tags();
}

Answer<std::vector<Json>> LiveMemoryCliBackend::list_memory_mounts() const {
  auto mounts = app::memory_service::memory_service().list_mounts();
  if (!mounts) return tl::make_unexpected(mounts.error().to_string());
  return records(CliResult<std::vector<app::memory_service::MemoryMountInfo>>(std::move(*mounts)));
}

Answer<std::vector<Json>> LiveMemoryCliBackend::list_memory_pages(
    const MemoryPageListRequest& request) const {
  return records(cm::list_memory_pages(request.mount_id, request.entity_kind, request.query,
                                       request.include_archived, request.limit));
}

Answer<std::string> LiveMemoryCliBackend::get_memory_detail(const std::string& id) const {
  return cm::get_memory_detail(id);
}

Answer<std::optional<std::string>> LiveMemoryCliBackend::get_memory_page_content(
    const std::string& page_id) const {
  return cm::get_memory_page_content(page_id);
}

Answer<Json> LiveMemoryCliBackend::get_memory_page_detail(const std::string& page_id) const {
  return record(cm::get_memory_page_detail(page_id));
}

Answer<Json> LiveMemoryCliBackend::create_memory_page(
    const CreateMemoryPagePayload& payload) const {
  core::Json request = page_request_json(payload.fields);
  request["title"] = payload.title;
  auto decoded = cm::CreateMemoryPagePayload::from_json_value(request);
  if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
  return record(cm::create_memory_page(*decoded));
}

Answer<Json> LiveMemoryCliBackend::update_memory_page(
    const UpdateMemoryPagePayload& payload) const {
  core::Json request = page_request_json(payload.fields);
  request["id"] = payload.id;
  if (payload.title) request["title"] = *payload.title;
  auto decoded = cm::UpdateMemoryPagePayload::from_json_value(request);
  if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
  return record(cm::update_memory_page(*decoded));
}

Answer<Json> LiveMemoryCliBackend::create_memory_folder(
    const CreateMemoryFolderPayload& payload) const {
  return record(cm::create_memory_folder(cm::CreateMemoryFolderPayload{payload.folder_path}));
}

Answer<std::vector<Json>> LiveMemoryCliBackend::search_memory(
    const SearchMemoryPayload& payload) const {
  return records(cm::search_memory(search_payload(payload)));
}

Answer<Json> LiveMemoryCliBackend::preview_memory_recall_resource(
    const SearchMemoryPayload& payload) const {
  auto preview = cm::preview_memory_recall_resource(search_payload(payload));
  if (!preview) return tl::make_unexpected(std::move(preview.error()));
  return sorted(*preview);
}

// A command-line process keeps no snapshot warm: it builds (or reads the cached entry of this
// process) and prints it.
Answer<Json> LiveMemoryCliBackend::get_memory_snapshot() const {
  auto snapshot = cm::get_memory_snapshot();
  if (!snapshot) return tl::make_unexpected(std::move(snapshot.error()));
  return Json::parse((*snapshot)->json, nullptr, false);
}

Answer<Json> LiveMemoryCliBackend::get_memory_atlas_snapshot() const {
  return record(cm::get_memory_atlas_snapshot());
}

Answer<Json> LiveMemoryCliBackend::organize_memory() const {
  return tl::make_unexpected(std::string(cm::kOrganizationUnavailable));
}

Answer<void> LiveMemoryCliBackend::delete_memory(const std::string& id, bool hard) const {
  return cm::delete_memory(id, hard);
}

Answer<void> LiveMemoryCliBackend::delete_memories(const std::vector<std::string>& ids,
                                                   bool hard) const {
  return cm::delete_memories(ids, hard);
}

Answer<void> LiveMemoryCliBackend::clear_all_memories(bool hard) const {
  return cm::clear_all_memories(hard);
}

Answer<std::vector<Json>> LiveMemoryCliBackend::list_memory_ingest_runs() const {
  return tl::make_unexpected(std::string(cm::kIngestRunsUnavailable));
}

Answer<Json> LiveMemoryCliBackend::get_memory_ingest_run(const std::string&) const {
  return tl::make_unexpected(std::string(cm::kIngestRunsUnavailable));
}

Answer<void> LiveMemoryCliBackend::delete_memory_ingest_run(const std::string&) const {
  return tl::make_unexpected(std::string(cm::kIngestRunsUnavailable));
}

Answer<Json> LiveMemoryCliBackend::restart_memory_ingest_run_and_wait(const std::string&) const {
  return tl::make_unexpected(std::string(cm::kIngestRunsUnavailable));
}

Answer<Json> LiveMemoryCliBackend::scan_memory_ingest_browser_history(
    const MemoryIngestBrowserHistoryScanInput&) const {
  return tl::make_unexpected(std::string(cm::kIngestRunsUnavailable));
}

void LiveMemoryCliBackend::invalidate_and_warm_memory_snapshot_cache() const {
  app::memory_service::invalidate_and_warm_memory_snapshot_cache();
}

}  // namespace zentova::cli
