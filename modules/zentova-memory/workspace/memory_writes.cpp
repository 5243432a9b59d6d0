// Native page writes (upsert, archive, delete), their file locations, and the index files they
// rewrite. Every write holds the workspace write lock from its lookup to its final reload.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>

#include "core/fs/atomic_write.hpp"
#include "core/fs/io_error.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/text.hpp"
#include "modules/zentova-memory/model/page_file.hpp"
#include "modules/zentova-memory/model/records_json.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/private_folders.hpp"

namespace zentova::memory {
namespace {

std::string now_text() { return core::rfc3339_utc_now(core::kRfc3339AutoOffset); }

std::string new_page_uuid() {
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void, MemoryError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(MemoryError::io(path, core::io_error_text(errno)));
  core::sync_directory(path.parent_path());
  return {};
}

// The front matter of the file at `path` when it reads and parses.
std::optional<WikiFrontmatter> frontmatter_at(const std::filesystem::path& path) {
  auto text = core::read_utf8_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_frontmatter(path, *text);
  if (!parsed) return std::nullopt;
  return std::move(parsed->frontmatter);
}

}  // namespace

// ---- Files -------------------------------------------------------------------------------------

Result<void, MemoryError> MemoryWorkspace::replace_file_locked(const WorkspaceWriteLock& held,
                                                               const std::filesystem::path& target,
                                                               std::string_view text) {
  // Only a writer that died mid-write leaves ".<name>.tmp-*" beside a target: every live writer
  // of this workspace waits for the lock we hold.
  const std::string prefix = "." + target.filename().native() + ".tmp-";
  if (DIR* dir = ::opendir(target.parent_path().c_str())) {
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string_view(entry->d_name).rfind(prefix, 0) == 0) stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const auto& name : stale) ::unlink((target.parent_path() / name).c_str());
  }
  return write_string(held, target, text);
}

Result<NativeWriteLocation, MemoryError> MemoryWorkspace::native_write_location(
    const WorkspaceWriteLock& held, MemoryKnowledgeSection section, std::string_view title,
    std::string_view page_id, const std::optional<std::filesystem::path>& current_path,
    const std::optional<std::string>& folder) const {
  (void)held;  // the choice and the write that follows form one step under the lock
  const std::string title_slug = file_title_slug(title);
  const std::string id_stem = file_id_stem(page_id);
  std::string folder_path(name_of(section));
  if (folder) {
    auto normalized = normalize_native_folder_path(*folder);
    if (!normalized) return fail(std::move(normalized.error()));
    if (normalized->section != section) {
      return fail(MemoryError::invalid_input("Folder `" + normalized->path + "` belongs to `" +
                                             std::string(name_of(normalized->section)) +
                                             "`, but the page knowledge section is `" +
                                             std::string(name_of(section)) + "`."));
    }
    folder_path = std::move(normalized->path);
  }
  const std::filesystem::path wiki = config_.root / "wiki";
  const std::filesystem::path folder_dir = wiki / folder_path;
  if (const int err = create_private_folders(folder_dir); err != 0)
    return fail(MemoryError::io(folder_dir, core::io_error_text(err)));

  for (std::size_t i = 0; i < 1000; ++i) {
    std::string slug = file_slug_candidate(title_slug, id_stem, i);
    std::string relative = folder_path + "/" + slug + ".md";
    std::filesystem::path path = wiki / relative;
    bool taken = current_path && *current_path == path;
    if (!taken) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        taken = true;
      } else {
        auto text = core::read_utf8_file(path);
        if (!text) return fail(MemoryError::io(path, text.error()));
        auto parsed = parse_frontmatter(path, *text);
        if (!parsed) return fail(std::move(parsed.error()));
        taken = parsed->frontmatter.id && *parsed->frontmatter.id == page_id;
      }
    }
    if (taken) return NativeWriteLocation{std::move(slug), std::move(relative), std::move(path)};
  }
  return fail(MemoryError::invalid_input("Could not find a collision-free path for memory `" +
                                         std::string(page_id) + "`"));
}

// ---- Upsert ------------------------------------------------------------------------------------

Result<WikiPage, MemoryError> MemoryWorkspace::upsert_native_memory(
    UpsertMemoryRequest request) const {
  auto held = lock_for_writing();
  if (!held) return fail(std::move(held.error()));

  std::optional<WikiPage> current;
  std::string page_id;
  if (request.id) {
    page_id = *request.id;
    auto loaded = load_all_pages();
    if (!loaded) return fail(std::move(loaded.error()));
    auto found = find_page(std::move(*loaded), page_id);
    if (found) {
      current = std::move(*found);
      if (!current->writable) return fail(MemoryError::read_only_mount(current->mount_id));
    } else if (found.error().kind() != MemoryError::Kind::PageNotFound) {
      // An unreadable file may be this very page: creating one would lose its stored values.
      return fail(std::move(found.error()));
    }
  } else {
    page_id = config_.native_mount_id + "::" + new_page_uuid();
  }

  const std::string slug_candidate = current      ? current->slug
                                     : request.id ? std::string(id_last_part(*request.id))
                                                  : slugify(request.title);
  const std::string now = now_text();
  const MemoryHorizon horizon =
      current ? current->horizon : derive_memory_horizon(request.entity_kind, request.category);
  const MemoryKnowledgeSection section =
      request.knowledge_section.value_or(default_knowledge_section(request.entity_kind));

  std::optional<std::filesystem::path> current_path;
  if (current) {
    if (auto path = path_for_page(*current)) current_path = std::move(*path);
  }
  std::optional<std::string> folder;
  if (request.folder) {
    auto normalized = normalize_native_folder_path(*request.folder);
    if (!normalized) return fail(std::move(normalized.error()));
    folder = std::move(normalized->path);
  } else if (current) {
    folder = existing_native_folder_path(*current, section);
  }

  auto location =
      native_write_location(*held, section, slug_candidate, page_id, current_path, folder);
  if (!location) return fail(std::move(location.error()));

  std::optional<WikiFrontmatter> existing;
  if (!current) existing = frontmatter_at(location->path);
  std::string created_at = current                            ? current->created_at
                           : existing && existing->created_at ? *existing->created_at
                                                              : now;
  std::vector<MemoryValue> values = std::move(request.values);
  if (values.empty() && current) values = current->values;

  WikiFrontmatter fm;
  fm.id = page_id;
  fm.title = request.title;
  fm.slug = location->slug;
  fm.entity_kind = request.entity_kind;
  fm.record_kind = request.record_kind;
  fm.horizon = horizon;
  fm.knowledge_section = section;
  fm.area = request.area;
  fm.category = request.category;
  fm.importance = request.importance;
  fm.summary = request.summary;
  fm.source = "zentova_memory";
  fm.aliases = std::move(request.aliases);
  for (const auto& tag : request.tags) fm.tags.push_back(core::unicode_lower(tag));
  fm.facts = std::move(request.facts);
  fm.values =
      canonical_memory_values(page_id, request.title, request.summary, request.body,
                              std::move(values), std::string("zentova_memory"), created_at, now);
  for (auto& relation : request.relations) {
    if (relation.derived) continue;
    relation.target_page_id.reset();
    relation.target_title.reset();
    fm.relations.push_back(std::move(relation));
  }
  fm.timeline = std::move(request.timeline);
  fm.ingest = std::move(request.ingest);
  fm.archived = false;
  if (current) {
    fm.relevant_at = current->relevant_at;
    fm.expires_at = current->expires_at;
  }
  fm.created_at = created_at;
  fm.updated_at = now;
  fm.access_count = current ? current->access_count : existing ? existing->access_count : 0;

  auto content = format_frontmatter(fm, request.body, location->path);
  if (!content) return fail(std::move(content.error()));
  if (auto written = replace_file_locked(*held, location->path, *content); !written)
    return fail(std::move(written.error()));

  if (current_path && *current_path != location->path && path_exists(*current_path)) {
    if (auto removed = remove_file(*current_path); !removed)
      return fail(std::move(removed.error()));
  }
  auto loaded = write_indexes_locked(*held);
  if (!loaded) return fail(std::move(loaded.error()));
  return find_page(std::move(*loaded), page_id);
}

// ---- Archive and delete --------------------------------------------------------------------

Result<void, MemoryError> MemoryWorkspace::archive_page(std::string_view id) const {
  auto held = lock_for_writing();
  if (!held) return fail(std::move(held.error()));
  auto page = get_page(id);
  if (!page) return fail(std::move(page.error()));
  if (!page->writable) return fail(MemoryError::read_only_mount(page->mount_id));
  auto current_path = path_for_page(*page);
  if (!current_path) return fail(std::move(current_path.error()));

  WikiFrontmatter fm = extract_frontmatter_from_page(*page);
  fm.archived = true;
  fm.knowledge_section = MemoryKnowledgeSection::Archives;
  fm.updated_at = now_text();
  auto location = native_write_location(*held, MemoryKnowledgeSection::Archives, page->slug,
                                        page->id, *current_path, std::nullopt);
  if (!location) return fail(std::move(location.error()));
  fm.slug = location->slug;
  auto content = format_frontmatter(fm, page->body, location->path);
  if (!content) return fail(std::move(content.error()));
  if (auto written = replace_file_locked(*held, location->path, *content); !written)
    return fail(std::move(written.error()));
  if (*current_path != location->path && path_exists(*current_path)) {
    if (auto removed = remove_file(*current_path); !removed)
      return fail(std::move(removed.error()));
  }
  auto indexed = write_indexes_locked(*held);
  if (!indexed) return fail(std::move(indexed.error()));
  return {};
}

Result<void, MemoryError> MemoryWorkspace::delete_page(std::string_view id) const {
  auto held = lock_for_writing();
  if (!held) return fail(std::move(held.error()));
  return delete_page_locked(*held, id);
}

Result<void, MemoryError> MemoryWorkspace::delete_page_locked(const WorkspaceWriteLock& held,
                                                              std::string_view id) const {
  auto page = get_page(id);
  if (!page) return fail(std::move(page.error()));
  if (!page->writable) return fail(MemoryError::read_only_mount(page->mount_id));
  auto path = path_for_page(*page);
  if (!path) return fail(std::move(path.error()));
  if (::unlink(path->c_str()) != 0) return fail(MemoryError::io(*path, core::io_error_text(errno)));
  core::sync_directory(path->parent_path());
  auto indexed = write_indexes_locked(held);
  if (!indexed) return fail(std::move(indexed.error()));
  return {};
}

// ---- Index files -------------------------------------------------------------------------------

Result<MemoryAtlasSnapshot, MemoryError> MemoryWorkspace::atlas() const {
  // The lock keeps an older snapshot from replacing a newer one.
  auto held = lock_for_writing();
  if (!held) return fail(std::move(held.error()));
  auto run = atlas_locked(*held);
  if (!run) return fail(std::move(run.error()));
  return std::move(run->snapshot);
}

Result<MemoryWorkspace::AtlasRun, MemoryError> MemoryWorkspace::atlas_locked(
    const WorkspaceWriteLock& held) const {
  auto loaded = load_all_pages();
  if (!loaded) return fail(std::move(loaded.error()));
  MemoryAtlasSnapshot atlas;
  for (const auto& page : loaded->pages) {
    ++atlas.entity_counts[entity_count_key(page.entity_kind)];
    for (const auto& relation : page.relations) {
      if (relation_count_target(relation) == page.id) continue;
      ++atlas.relation_counts[relation.relation];
    }
  }
  // Nothing else writes while the lock is held: the pages just loaded are the mount counts.
  atlas.mounts = mount_snapshots(loaded->pages);
  for (const auto& [key, count] : atlas.relation_counts) atlas.relation_count += count;
  atlas.page_count = loaded->pages.size();
  atlas.generated_at = now_text();
  atlas.pages.reserve(loaded->pages.size());
  for (const auto& page : loaded->pages) atlas.pages.push_back(WikiPageSummary::from(page));
  const std::string text = dump_memory_json(to_ordered_json(atlas), 2);
  if (auto written = replace_file_locked(held, config_.root / "index" / "atlas.json", text);
      !written) {
    return fail(std::move(written.error()));
  }
  return AtlasRun{std::move(atlas), std::move(*loaded)};
}

Result<void, MemoryError> MemoryWorkspace::write_indexes() const {
  auto held = lock_for_writing();
  if (!held) return fail(std::move(held.error()));
  auto loaded = write_indexes_locked(*held);
  if (!loaded) return fail(std::move(loaded.error()));
  return {};
}

Result<LoadedPages, MemoryError> MemoryWorkspace::write_indexes_locked(
    const WorkspaceWriteLock& held) const {
  auto run = atlas_locked(held);
  if (!run) return fail(std::move(run.error()));
  const std::string text =
      dump_memory_json(search_cache_json(run->snapshot.generated_at, run->snapshot.pages), 2);
  if (auto written = replace_file_locked(held, config_.root / "index" / "search.json", text);
      !written) {
    return fail(std::move(written.error()));
  }
  return std::move(run->loaded);
}

Result<MemoryIndexSnapshot, MemoryError> MemoryWorkspace::index_snapshot(
    std::uint64_t prompt_memory_count, std::vector<WikiPage> extra_pages) const {
  auto loaded = load_all_pages();
  if (!loaded) return fail(std::move(loaded.error()));
  std::vector<WikiPage>& pages = loaded->pages;
  for (auto& page : extra_pages) pages.push_back(std::move(page));
  MemoryIndexSnapshot snapshot;
  snapshot.mount_count = effective_mounts().size();
  snapshot.generated_at = now_text();
  snapshot.prompt_memory_count = prompt_memory_count;
  snapshot.search_fields = {"title",
                            "aliases",
                            "summary",
                            "markdown",
                            "facts",
                            "relations",
                            "timeline",
                            "tags",
                            "ingest_semantic_terms",
                            "exact_query_terms",
                            "bm25",
                            "reader_reranker",
                            "evidence_selector",
                            "local_embeddings"};
  std::map<std::string, std::uint64_t> entities;
  std::map<std::string, std::uint64_t> relations;
  for (const auto& page : pages) {
    if (page.archived) continue;
    ++snapshot.page_count;
    ++entities[entity_count_key(page.entity_kind)];
    for (const auto& relation : page.relations) {
      if (relation.relation == "child_of" || relation_count_target(relation) == page.id) continue;
      ++relations[relation.relation];
      ++(relation.derived ? snapshot.derived_relation_count : snapshot.explicit_relation_count);
    }
  }
  snapshot.relation_count = snapshot.explicit_relation_count + snapshot.derived_relation_count;
  snapshot.entity_counts = sorted_memory_index_counts(std::move(entities));
  snapshot.relation_counts = sorted_memory_index_counts(std::move(relations));
  return snapshot;
}

}  // namespace zentova::memory
