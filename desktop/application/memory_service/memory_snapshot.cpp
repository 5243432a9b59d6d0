#include "desktop/application/memory_service/memory_snapshot.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/fs/atomic_write.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_flat_views.hpp"
#include "desktop/application/memory_service/memory_snapshot_cache.hpp"
#include "modules/zentova-memory/model/records_json.hpp"

namespace zentova::app::memory_service {
namespace {

namespace mem = zentova::memory;
using core::OrderedJson;

template <class T>
OrderedJson optional_value(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

template <class T>
tl::unexpected<std::string> shown(const Result<T>& failed) {
  return tl::unexpected(failed.error().to_string());
}

struct CacheEntry {
  SharedMemorySnapshot payload;
  std::string key;
  std::uint64_t change_generation = 0;
  SettingsFileStamp stamp;
};

std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<CacheEntry>& cache_slot() {
  static std::optional<CacheEntry> entry;
  return entry;
}

// What an entry must still match: the snapshot cache key and the on-disk change stamp.
struct CacheState {
  std::string key;
  SettingsFileStamp stamp;
};
Result<CacheState> current_state() {
  auto& service = memory_service();
  auto key = service.snapshot_cache_key();
  if (!key) return tl::unexpected(std::move(key.error()));
  auto config = service.config();
  if (!config) return tl::unexpected(std::move(config.error()));
  return CacheState{std::move(*key), settings_file_stamp(memory_change_stamp_path(config->root))};
}

}  // namespace

// ---- records --------------------------------------------------------------------------------

std::string memory_page_excerpt(std::string_view markdown, const std::string& summary) {
  std::size_t start = 0;
  while (start <= markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = core::trim_view(line);
    if (!trimmed.empty() && trimmed.front() != '#') return std::string(trimmed);
    if (end == markdown.size()) break;
    start = end + 1;
  }
  return summary;
}

OrderedJson build_memory_wiki_page(const MemoryPageDetail& detail,
                                   const std::set<std::string>& prompt_ids) {
  const MemoryPageInfo& p = detail.page;
  std::set<std::string> related;
  std::set<std::string> linked;
  for (const auto& relation : detail.relations) {
    if (relation.target_page_id && *relation.target_page_id != p.id)
      related.insert(*relation.target_page_id);
    if (relation.relation == "child_of") continue;
    std::string target =
        relation.target_page_id ? *relation.target_page_id : core::trim(relation.target);
    if (!target.empty() && target != p.id) linked.insert(std::move(target));
  }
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
  out["mountId"] = p.mount_id;
  out["mountName"] = p.mount_name;
  out["repoKind"] = mem::name_of(p.repo_kind);
  out["relativePath"] = p.relative_path;
  out["writable"] = p.writable;
  out["tags"] = p.tags;
  out["aliases"] = p.aliases;
  out["relatedPageIds"] = std::vector<std::string>(related.begin(), related.end());
  out["linkedEntityIds"] = std::vector<std::string>(linked.begin(), linked.end());
  out["promptMemoryIds"] =
      prompt_ids.count(p.id) != 0 ? std::vector<std::string>{p.id} : std::vector<std::string>{};
  out["valueCount"] = p.value_count;
  out["ingest"] = p.ingest ? mem::ingest_json_for_text(*p.ingest) : OrderedJson(nullptr);
  out["createdAt"] = p.created_at;
  out["updatedAt"] = p.updated_at;
  out["relevantAt"] = optional_value(p.relevant_at);
  out["expiresAt"] = optional_value(p.expires_at);
  out["excerpt"] = memory_page_excerpt(detail.markdown, p.summary);
  out["content"] = detail.markdown;
  return out;
}

OrderedJson build_memory_atlas_entity(const MemoryPageDetail& detail) {
  const MemoryPageInfo& p = detail.page;
  OrderedJson out = OrderedJson::object();
  out["id"] = p.id;
  out["pageId"] = p.id;
  out["title"] = p.title;
  out["summary"] = p.summary;
  out["entityKind"] = mem::name_of(p.entity_kind);
  out["knowledgeSection"] = mem::name_of(p.knowledge_section);
  out["mountId"] = p.mount_id;
  out["mountName"] = p.mount_name;
  out["repoKind"] = mem::name_of(p.repo_kind);
  out["writable"] = p.writable;
  out["tags"] = p.tags;
  out["aliases"] = p.aliases;
  out["updatedAt"] = p.updated_at;
  return out;
}

std::vector<OrderedJson> build_memory_atlas_relations(const MemoryPageDetail& detail) {
  const std::string& id = detail.page.id;
  std::vector<OrderedJson> out;
  for (const auto& r : detail.relations) {
    if (r.relation == "child_of") continue;
    const std::string& target = r.target_page_id ? *r.target_page_id : r.target;
    if (core::trim_view(target).empty() || target == id) continue;
    OrderedJson edge = OrderedJson::object();
    edge["id"] = id + "::" + r.relation + "::" + target;
    edge["sourceId"] = id;
    edge["targetId"] = target;
    edge["relation"] = r.relation;
    edge["directed"] = true;
    edge["evidencePageIds"] = std::vector<std::string>{id};
    edge["polarity"] = optional_value(r.polarity);
    edge["strength"] = optional_value(r.strength);
    edge["confidence"] = optional_value(r.confidence);
    edge["validFrom"] = optional_value(r.valid_from);
    edge["validUntil"] = optional_value(r.valid_until);
    edge["resolvedAt"] = optional_value(r.resolved_at);
    edge["sourceConfidence"] = optional_value(r.source_confidence);
    edge["userCorrection"] = r.user_correction;
    edge["derivedInference"] = r.derived_inference;
    edge["evidence"] = optional_value(r.evidence);
    edge["source"] = optional_value(r.source);
    edge["updatedAt"] = optional_value(r.updated_at);
    out.push_back(std::move(edge));
  }
  return out;
}

OrderedJson memory_index_payload(const mem::MemoryIndexSnapshot& s) {
  const auto counts = [](const std::vector<mem::MemoryIndexCount>& rows) {
    OrderedJson list = OrderedJson::array();
    for (const auto& row : rows) {
      OrderedJson entry = OrderedJson::object();
      entry["key"] = row.key;
      entry["count"] = row.count;
      list.push_back(std::move(entry));
    }
    return list;
  };
  OrderedJson out = OrderedJson::object();
  out["pageCount"] = s.page_count;
  out["promptMemoryCount"] = s.prompt_memory_count;
  out["mountCount"] = s.mount_count;
  out["relationCount"] = s.relation_count;
  out["explicitRelationCount"] = s.explicit_relation_count;
  out["derivedRelationCount"] = s.derived_relation_count;
  out["entityCounts"] = counts(s.entity_counts);
  out["relationCounts"] = counts(s.relation_counts);
  out["searchFields"] = s.search_fields;
  out["generatedAt"] = s.generated_at;
  return out;
}

Result<mem::MemoryIndexSnapshot> memory_index_snapshot(const MemoryAppService& service,
                                                       std::uint64_t prompt_memory_count) {
  auto demo = service.demo_seed_snapshot();
  if (!demo) return tl::unexpected(std::move(demo.error()));
  std::vector<mem::WikiPage> extra;
  if (!demo->pages.empty()) {
    auto ws = service.workspace();
    if (!ws) return tl::unexpected(std::move(ws.error()));
    extra = ws->preview_demo_pages();
  }
  auto ws = service.workspace();
  if (!ws) return tl::unexpected(std::move(ws.error()));
  auto snapshot = ws->index_snapshot(prompt_memory_count, std::move(extra));
  if (!snapshot) return tl::unexpected(domain_error(snapshot.error()));
  return std::move(*snapshot);
}

// ---- change stamp ---------------------------------------------------------------------------

std::filesystem::path memory_change_stamp_path(const std::filesystem::path& root) {
  return root / "index" / ".change-stamp";
}

void write_memory_change_stamp(const std::filesystem::path& root) {
  // Every write is a new file (a new inode, renamed over the old one) with a text unique to this
  // process and moment, so one stat tells a reader in another process that memory moved. The
  // stamp only has to be seen, not to survive a crash: no flush to disk, so a bulk change of
  // many pages stays cheap.
  static std::atomic<std::uint64_t> counter{0};
  const auto nanos =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  const std::string text = fmt::format("{} {} {}\n", ::getpid(), nanos, counter.fetch_add(1));
  const auto path = memory_change_stamp_path(root);
  if (!std::filesystem::is_directory(path.parent_path())) return;  // no layout yet: nothing cached
  const auto temporary = core::atomic_temp_path(path, nanos + counter.load());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool written = fd >= 0 && core::write_all_fd(fd, text);
  if (fd >= 0) written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return;
  const int error = errno;
  ::unlink(temporary.c_str());
  core::Logger().record("WARN", fmt::format("Failed to write the memory change stamp {}: {}",
                                            path.string(), std::strerror(error)));
}

// ---- building -------------------------------------------------------------------------------

// The payload is written straight into its text, one record at a time, so a build never holds
// the whole document twice (as a JSON tree and as text).
Result<SharedMemorySnapshot, std::string> build_memory_snapshot_payload() {
  auto& service = memory_service();
  auto backend = service.active_backend_id();
  if (!backend) return shown(backend);
  auto engine = service.active_context_engine_id();
  if (!engine) return shown(engine);
  auto summary = service.get_prompt_context(15);
  if (!summary) return shown(summary);
  auto details = service.list_page_details(mem::PageListOptions{});
  if (!details) return shown(details);
  std::erase_if(*details, [](const MemoryPageDetail& d) {
    return is_demo_seed_copy(d.page.id, d.page.tags);
  });
  std::set<std::string> prompt_ids;
  for (const auto& detail : *details) prompt_ids.insert(detail.page.id);
  const std::size_t prompt_count = details->size();
  auto mounts = service.list_mounts();
  if (!mounts) return shown(mounts);
  auto folders = service.list_folders();
  if (!folders) return shown(folders);
  auto demo = service.demo_seed_snapshot();
  if (!demo) return shown(demo);
  const std::string generated_at = core::rfc3339_utc_now(core::kRfc3339AutoOffset);

  // A page's markdown appears as its content and often as its excerpt, escaped: sized so the
  // text is written without growing (a growth copies it, doubling the peak for a moment).
  std::size_t estimate = 4096;
  for (const auto& detail : *details) estimate += 3 * detail.markdown.size() + 4096;
  auto payload = std::make_shared<MemoryBackendSnapshotPayload>();
  std::string& out = payload->json;
  out.reserve(estimate);
  const auto key = [&](std::string_view name, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
  };
  const auto value = [&](const OrderedJson& json) { out += compact_json(json); };
  // One list with the members each page gives: the listed pages, then the demo session's.
  bool first_item = true;
  const auto item = [&](const OrderedJson& json) {
    if (!first_item) out += ',';
    first_item = false;
    value(json);
  };
  const auto each_page = [&](std::string_view name, bool first_key, bool listed_only,
                             auto&& write) {
    key(name, first_key);
    out += '[';
    first_item = true;
    for (const auto& detail : *details) write(detail);
    if (!listed_only) {
      for (const auto& detail : demo->pages) write(detail);
    }
    out += ']';
  };

  out += '{';
  key("backendId", true);
  value(*backend);
  key("contextEngineId");
  value(*engine);
  key("summary");
  value(*summary);
  each_page("promptMemories", false, true,
            [&](const MemoryPageDetail& d) { item(to_ordered_json(build_memory_info(d))); });
  key("mounts");
  OrderedJson mount_list = OrderedJson::array();
  for (const auto& mount : *mounts) mount_list.push_back(to_ordered_json(mount));
  value(mount_list);
  key("folders");
  OrderedJson folder_list = OrderedJson::array();
  for (const auto& folder : *folders) folder_list.push_back(to_ordered_json(folder));
  value(folder_list);
  each_page("wikiPages", false, false,
            [&](const MemoryPageDetail& d) { item(build_memory_wiki_page(d, prompt_ids)); });
  key("atlas");
  out += '{';
  each_page("entities", true, false,
            [&](const MemoryPageDetail& d) { item(build_memory_atlas_entity(d)); });
  each_page("relations", false, false, [&](const MemoryPageDetail& d) {
    for (const auto& edge : build_memory_atlas_relations(d)) item(edge);
  });
  key("generatedAt");
  value(generated_at);
  out += '}';
  const std::size_t page_count = details->size() + demo->pages.size();
  details->clear();
  details->shrink_to_fit();

  auto index = memory_index_snapshot(service, prompt_count);
  if (!index) return shown(index);
  key("index");
  value(memory_index_payload(*index));
  key("generatedAt");
  value(generated_at);
  key("warnings");
  out += "[]";
  key("demoSeed");
  OrderedJson seed = OrderedJson::object();
  seed["supported"] = true;
  seed["lastSeededAt"] = optional_value(demo->last_seeded_at);
  seed["datasetId"] = optional_value(demo->dataset_id);
  value(seed);
  out += '}';
  if (out.capacity() > out.size() + out.size() / 4) out.shrink_to_fit();
  payload->wiki_page_count = page_count;
  payload->generated_at = generated_at;
  return SharedMemorySnapshot(std::move(payload));
}

// ---- the cache ------------------------------------------------------------------------------

bool write_memory_snapshot_cache_for_generation(SharedMemorySnapshot payload,
                                                std::uint64_t cache_generation,
                                                std::uint64_t change_generation, std::string key,
                                                SettingsFileStamp stamp) {
  if (cache_generation != memory_snapshot_cache_generation()) return false;
  if (change_generation != memory_service().change_generation()) return false;
  auto now = current_state();
  if (!now || now->key != key || !(now->stamp == stamp)) return false;
  std::lock_guard lock(cache_mutex());
  cache_slot() = CacheEntry{std::move(payload), std::move(key), change_generation, stamp};
  return true;
}

void clear_memory_snapshot_cache() {
  std::lock_guard lock(cache_mutex());
  cache_slot().reset();
}

Result<SharedMemorySnapshot, std::string> get_memory_snapshot() {
  auto& service = memory_service();
  {
    const std::uint64_t generation = service.change_generation();
    if (auto state = current_state()) {
      std::lock_guard lock(cache_mutex());
      const auto& entry = cache_slot();
      if (entry && entry->change_generation == generation && entry->key == state->key &&
          entry->stamp == state->stamp) {
        return entry->payload;
      }
    }
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint64_t cache_generation = memory_snapshot_cache_generation();
    const std::uint64_t generation = service.change_generation();
    auto state = current_state();
    if (!state) return shown(state);
    auto built = build_memory_snapshot_payload();
    if (!built) return built;
    if (write_memory_snapshot_cache_for_generation(*built, cache_generation, generation, state->key,
                                                   state->stamp)) {
      return built;
    }
  }
  return tl::unexpected(std::string(kSnapshotRetryText));
}

void warm_memory_snapshot_cache_for_generation(std::uint64_t cache_generation) {
  const core::Logger logger;
  const std::uint64_t generation = memory_service().change_generation();
  auto state = current_state();
  if (!state) {
    logger.record("WARN",
                  "Failed to warm Zentova Memory snapshot cache: " + state.error().to_string());
    return;
  }
  auto built = build_memory_snapshot_payload();
  if (!built) {
    logger.record("WARN", "Failed to warm Zentova Memory snapshot cache: " + built.error());
    return;
  }
  const std::size_t pages = (*built)->wiki_page_count;
  if (write_memory_snapshot_cache_for_generation(std::move(*built), cache_generation, generation,
                                                 std::move(state->key), state->stamp)) {
    logger.record("INFO",
                  fmt::format("Warmed Zentova Memory snapshot cache with {} page(s).", pages));
  } else {
    logger.record("INFO", "Skipped stale Zentova Memory snapshot cache warmup.");
  }
}

void register_memory_snapshot_cache() {
  register_memory_snapshot_cache_hooks(clear_memory_snapshot_cache,
                                       warm_memory_snapshot_cache_for_generation);
}

}  // namespace zentova::app::memory_service
