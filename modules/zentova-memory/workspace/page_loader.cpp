// Loading every page of every mount: a sorted walk that follows no links below a mount folder,
// then the files read and parsed in parallel, keeping the walk order.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "core/fs/io_error.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "modules/zentova-memory/model/memory_workers.hpp"
#include "modules/zentova-memory/model/page_file.hpp"
#include "modules/zentova-memory/model/relation_resolution.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"
#include "modules/zentova-memory/workspace/include_pattern.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/relation_refresh.hpp"

namespace zentova::memory {
namespace {

struct PageFileJob {
  std::size_t mount_index = 0;
  std::filesystem::path full_path;
  std::filesystem::path raw_relative_path;
  std::string relative_path;  // shown form
  PageFileStamp stamp;        // as the walk saw the file
};

std::int64_t stat_ns(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string shown_relative_path(const std::filesystem::path& raw) {
  std::string text = core::to_valid_utf8(raw.generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Entries of an open folder, sorted by name (bytes).
std::vector<std::string> sorted_entries(int dir_fd) {
  std::vector<std::string> names;
  const int dup_fd = ::dup(dir_fd);
  if (dup_fd < 0) return names;
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class Walker {
 public:
  Walker(const RuntimeMount& mount, std::size_t mount_index,
         const std::vector<IncludePattern>& patterns, std::vector<PageFileJob>& jobs)
      : mount_(mount), mount_index_(mount_index), patterns_(patterns), jobs_(jobs) {}

  void walk(int dir_fd, const std::filesystem::path& relative) {
    for (const auto& name : sorted_entries(dir_fd)) {
      struct stat st {};
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::filesystem::path child =
          relative.empty() ? std::filesystem::path(name) : relative / name;
      if (S_ISDIR(st.st_mode)) {
        const int sub =
            ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        FdGuard guard(sub);
        walk(sub, child);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;  // links, FIFOs, sockets, devices
      if (core::is_valid_utf8(name) && name.rfind("._", 0) == 0) continue;
      // The extension as the path library sees it: after the last dot, that dot not leading.
      if (name.size() <= 3 || !ends_with(name, ".md")) continue;
      std::string shown = shown_relative_path(child);
      if (!patterns_.empty() &&
          std::none_of(patterns_.begin(), patterns_.end(),
                       [&](const IncludePattern& p) { return p.matches(shown); })) {
        continue;
      }
      const PageFileStamp stamp{
          static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), stat_ns(st.st_mtim), stat_ns(st.st_ctim)};
      jobs_.push_back(
          PageFileJob{mount_index_, mount_.path / child, child, std::move(shown), stamp});
    }
  }

 private:
  const RuntimeMount& mount_;
  std::size_t mount_index_;
  const std::vector<IncludePattern>& patterns_;
  std::vector<PageFileJob>& jobs_;
};

std::string statx_time(const struct statx_timestamp& ts) {
  const auto since = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  const std::chrono::system_clock::time_point instant(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
  return core::rfc3339_utc(instant, core::kRfc3339AutoOffset);
}

struct FileOutcome {
  std::optional<WikiPage> page;
  std::optional<MemoryError> error;
  std::size_t content_hash = 0;
};

FileOutcome load_one(const PageFileJob& job, const RuntimeMount& mount) {
  const auto io = [&](std::string cause) {
    return FileOutcome{std::nullopt, MemoryError::io(job.full_path, std::move(cause))};
  };
  // A link swapped in after the walk is not followed, and a FIFO does not block the open.
  const int fd = ::open(job.full_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return {};
    return io(core::io_error_text(errno));
  }
  FdGuard guard(fd);
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &stx) !=
      0) {
    return io(core::io_error_text(errno));
  }
  if (!S_ISREG(stx.stx_mode)) return {};
  if (stx.stx_size > kMaxPageFileBytes) {
    return io("file of " + std::to_string(stx.stx_size) + " bytes exceeds the " +
              std::to_string(kMaxPageFileBytes) + "-byte limit of a page file");
  }
  std::string content;
  content.resize(static_cast<std::size_t>(stx.stx_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size())
      content.resize(std::min(content.size() * 2 + 4096, kMaxPageFileBytes + 1));
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io(core::io_error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > kMaxPageFileBytes) {
      return io("file exceeds the " + std::to_string(kMaxPageFileBytes) +
                "-byte limit of a page file");
    }
  }
  content.resize(filled);
  if (!core::is_valid_utf8(content)) return io("stream did not contain valid UTF-8");
  const std::size_t content_hash = std::hash<std::string_view>{}(content);
  auto parsed = parse_frontmatter(job.full_path, content);
  if (!parsed) return FileOutcome{std::nullopt, std::move(parsed.error()), content_hash};

  const std::string now = core::rfc3339_utc_now(core::kRfc3339AutoOffset);
  const std::string created = (stx.stx_mask & STATX_BTIME) ? statx_time(stx.stx_btime) : now;
  const std::string updated = (stx.stx_mask & STATX_MTIME) ? statx_time(stx.stx_mtime) : now;
  return FileOutcome{build_page(mount, job.mount_index, job.raw_relative_path,
                                std::move(parsed->frontmatter), parsed->body, created, updated),
                     std::nullopt, content_hash};
}

}  // namespace

WikiPage build_page(const RuntimeMount& mount, std::size_t mount_index,
                    const std::filesystem::path& raw_relative_path, WikiFrontmatter fm,
                    std::string_view body, const std::string& created_at,
                    const std::string& updated_at) {
  WikiPage page;
  page.mount_id = mount.id;
  page.mount_name = mount.name;
  page.repo_kind = mount.repo_kind;
  page.writable = mount.writable;
  page.mount_index = mount_index;
  page.raw_relative_path = raw_relative_path;
  page.relative_path = shown_relative_path(raw_relative_path);

  if (fm.title) {
    page.title = std::move(*fm.title);
  } else if (auto heading = first_heading(body)) {
    page.title = std::move(*heading);
  } else {
    const std::string stem = raw_relative_path.stem().native();
    page.title = core::is_valid_utf8(stem) ? stem : "untitled";
    std::replace(page.title.begin(), page.title.end(), '-', ' ');
  }
  if (fm.slug) {
    page.slug = std::move(*fm.slug);
  } else {
    std::string slug = page.relative_path;
    while (ends_with(slug, ".md")) slug.resize(slug.size() - 3);
    std::replace(slug.begin(), slug.end(), '\\', '/');
    std::replace(slug.begin(), slug.end(), ' ', '-');
    page.slug = std::move(slug);
  }
  page.id = fm.id ? std::move(*fm.id) : mount.id + "::" + page.slug;
  page.created_at = fm.created_at ? std::move(*fm.created_at) : created_at;
  page.updated_at = fm.updated_at ? std::move(*fm.updated_at) : updated_at;
  page.summary = core::is_blank(fm.summary) ? summarize_body(body) : std::move(fm.summary);
  page.entity_kind = fm.entity_kind;
  page.record_kind = fm.record_kind;
  page.horizon = fm.horizon;
  page.archived = fm.archived;
  page.knowledge_section = fm.knowledge_section ? *fm.knowledge_section
                           : fm.archived        ? MemoryKnowledgeSection::Archives
                                                : default_knowledge_section(fm.entity_kind);
  page.access_count = fm.access_count;
  page.aliases = std::move(fm.aliases);
  page.facts = std::move(fm.facts);
  page.timeline = std::move(fm.timeline);
  page.relevant_at = std::move(fm.relevant_at);
  page.expires_at = std::move(fm.expires_at);
  page.ingest = std::move(fm.ingest);
  for (auto& tag : fm.tags) page.tags.push_back(core::unicode_lower(tag));
  page.area = core::is_blank(fm.area) ? "general" : core::unicode_lower(fm.area);
  page.category = core::is_blank(fm.category) ? "general" : core::unicode_lower(fm.category);
  page.importance = normalize_importance(fm.importance);
  page.relations = std::move(fm.relations);
  for (auto& link : body_link_relations(body)) page.relations.push_back(std::move(link));
  page.values =
      canonical_memory_values(page.id, page.title, page.summary, body, std::move(fm.values),
                              fm.source, page.created_at, page.updated_at);
  page.body = core::trim(body);
  page.excerpt = best_body_excerpt(body);
  if (page.excerpt.empty()) page.excerpt = page.summary;
  return page;
}

Result<LoadedPages, MemoryError> MemoryWorkspace::load_all_pages() const {
  auto loaded = load_unresolved_pages();
  if (!loaded) return loaded;
  loaded->pages = resolve_relations(std::move(loaded->pages));
  return loaded;
}

namespace {

Result<std::vector<PageFileJob>, MemoryError> walk_mounts(const std::vector<RuntimeMount>& mounts) {
  std::vector<PageFileJob> jobs;
  for (std::size_t index = 0; index < mounts.size(); ++index) {
    const RuntimeMount& mount = mounts[index];
    std::vector<IncludePattern> patterns;
    for (const auto& text : mount.include_patterns) {
      auto compiled = IncludePattern::compile(text);
      if (!compiled) {
        return fail(MemoryError::invalid_input("Invalid include pattern `" + text +
                                               "`: " + compiled.error()));
      }
      patterns.push_back(std::move(*compiled));
    }
    // The mount folder itself may be a link; a missing or unreadable one adds nothing.
    const int root_fd = ::open(mount.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) continue;
    FdGuard guard(root_fd);
    Walker(mount, index, patterns, jobs).walk(root_fd, {});
  }
  return jobs;
}

// Reads the files of `which` (positions into `jobs`) in parallel.
void read_files(const std::vector<PageFileJob>& jobs, const std::vector<RuntimeMount>& mounts,
                const std::vector<std::size_t>& which, std::vector<FileOutcome>& outcomes) {
  parallel_for(which.size(), 32, [&](std::size_t i) {
    const PageFileJob& job = jobs[which[i]];
    outcomes[which[i]] = load_one(job, mounts[job.mount_index]);
  });
}

void warn_skipped(const PageFileJob& job, const MemoryError& error) {
  core::Logger().record(
      "WARN", "Skipping memory page file " + display_path(job.full_path) + ": " + error.message());
}

std::string cache_key(const PageFileJob& job) {
  return std::to_string(job.mount_index) + '\0' + job.full_path.native();
}

}  // namespace

Result<LoadedPages, MemoryError> MemoryWorkspace::load_unresolved_pages() const {
  const auto mounts = effective_mounts();
  auto jobs = walk_mounts(mounts);
  if (!jobs) return fail(std::move(jobs.error()));
  std::vector<FileOutcome> outcomes(jobs->size());
  std::vector<std::size_t> all(jobs->size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  read_files(*jobs, mounts, all, outcomes);

  LoadedPages out;
  out.pages.reserve(jobs->size());
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    if (outcomes[i].page) {
      out.pages.push_back(std::move(*outcomes[i].page));
    } else if (outcomes[i].error) {
      warn_skipped((*jobs)[i], *outcomes[i].error);
      out.skipped.push_back(SkippedPageFile{(*jobs)[i].full_path, std::move(*outcomes[i].error)});
    }
  }
  return out;
}

Result<bool, MemoryError> MemoryWorkspace::load_all_pages(PageFileCache& cache) const {
  constexpr std::size_t kNotKept = kNoPreviousPage;
  const auto mounts = effective_mounts();
  // Taken before the walk: a file changed during it is newer than the check.
  const std::int64_t check_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
  auto jobs = walk_mounts(mounts);
  if (!jobs) return fail(std::move(jobs.error()));

  std::vector<std::string> keys;
  keys.reserve(jobs->size());
  std::vector<std::size_t> to_read;
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    keys.push_back(cache_key((*jobs)[i]));
    const auto found = cache.files.find(keys.back());
    // A stamp within the clock's and the file system's granularity of the last check can hide
    // a second write: such files are read again and compared by content.
    const bool trusted = found != cache.files.end() && cache.loaded &&
                         found->second.stamp == (*jobs)[i].stamp &&
                         found->second.stamp.mtime_ns < cache.checked_ns - 2'000'000'000;
    if (!trusted) to_read.push_back(i);
  }
  std::vector<FileOutcome> outcomes(jobs->size());
  read_files(*jobs, mounts, to_read, outcomes);

  bool changed = !cache.loaded || keys != cache.order;
  if (!changed && to_read.empty()) {
    // Every file trusted, in the same order: the same load.
    cache.checked_ns = check_ns;
    return false;
  }
  decltype(cache.files) files;
  files.reserve(jobs->size());
  LoadedPages unresolved;
  // Each page kept: an entry of `files`, its position in the previous load (kNotKept for a page
  // read now) and, for a page read now, its parse and the previous position of its file's page.
  struct Kept {
    PageFileCache::Entry* entry = nullptr;
    std::size_t previous = kNotKept;
    std::optional<WikiPage> page;
    std::size_t replaces = kNotKept;
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0, next_read = 0; i < jobs->size(); ++i) {
    const bool was_read = next_read < to_read.size() && to_read[next_read] == i;
    if (was_read) ++next_read;
    auto found = cache.files.find(keys[i]);
    if (!was_read) {
      const std::size_t previous = found->second.position;
      kept.push_back(
          Kept{&files.emplace(keys[i], std::move(found->second)).first->second, previous});
      continue;
    }
    FileOutcome& outcome = outcomes[i];
    const bool had = found != cache.files.end() && cache.loaded;
    if (outcome.error) {
      // Failed reads are never kept: the file is tried again on the next load.
      warn_skipped((*jobs)[i], *outcome.error);
      unresolved.skipped.push_back(
          SkippedPageFile{(*jobs)[i].full_path, std::move(*outcome.error)});
      continue;
    }
    if (!outcome.page) {
      changed = true;  // gone or no longer a regular file
      continue;
    }
    const bool same = had && found->second.stamp == (*jobs)[i].stamp &&
                      found->second.content_hash == outcome.content_hash;
    if (same) {
      const std::size_t previous = found->second.position;
      kept.push_back(
          Kept{&files.emplace(keys[i], std::move(found->second)).first->second, previous});
      continue;
    }
    changed = true;
    auto* entry =
        &files.emplace(keys[i], PageFileCache::Entry{(*jobs)[i].stamp, {}, 0, outcome.content_hash})
             .first->second;
    kept.push_back(
        Kept{entry, kNotKept, std::move(outcome.page), had ? found->second.position : kNotKept});
  }
  const auto same_skips = [&](const std::vector<SkippedPageFile>& before) {
    if (before.size() != unresolved.skipped.size()) return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i].path != unresolved.skipped[i].path ||
          before[i].error.message() != unresolved.skipped[i].error.message())
        return false;
    }
    return true;
  };
  if (cache.loaded && !same_skips(cache.loaded->skipped)) changed = true;
  const bool same_files =
      kept.size() == (cache.loaded ? cache.loaded->pages.size() : 0) &&
      std::all_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.previous != kNotKept; });
  if (!same_files) changed = true;
  cache.files = std::move(files);
  cache.order = std::move(keys);
  cache.checked_ns = check_ns;
  if (!changed) {
    // The same pages in the same order (only skipped files may have been tried again).
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].entry->position = i;
    return false;
  }
  // Unchanged pages come from the previous load as resolved there; pages read now hold their
  // relations as parsed.
  const std::vector<WikiPage>* before = cache.loaded ? &cache.loaded->pages : nullptr;
  unresolved.pages.resize(kept.size());
  parallel_for(kept.size(), 256, [&](std::size_t i) {
    unresolved.pages[i] = kept[i].page ? std::move(*kept[i].page) : (*before)[kept[i].previous];
  });
  std::vector<std::size_t> previous(kept.size());
  std::vector<const PageFileCache::Entry*> entries(kept.size());
  std::vector<std::size_t> replaces(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    previous[i] = kept[i].previous;
    entries[i] = kept[i].entry;
    replaces[i] = kept[i].replaces;
  }
  auto resolved = resolve_changed_pages(std::move(unresolved.pages), previous, replaces, entries,
                                        before, cache.lookups);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    kept[i].entry->position = i;
    if (resolved.resolved[i]) {
      kept[i].entry->mention_terms = std::move(resolved.mention_terms[i]);
      kept[i].entry->marks = std::move(resolved.marks[i]);
    }
  }
  unresolved.pages = std::move(resolved.pages);
  cache.lookups = std::move(resolved.lookups);
  cache.unchanged_from = std::move(resolved.unchanged_from);
  cache.loaded = std::make_shared<const LoadedPages>(std::move(unresolved));
  return true;
}

}  // namespace zentova::memory
