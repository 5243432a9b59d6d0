#include "modules/zentova-memory/embedding/embedding_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/io_error.hpp"
#include "core/text/text.hpp"

namespace zentova::memory {

namespace {

std::optional<EmbeddingFileStamp> stamp_of(const struct stat& st) {
  return EmbeddingFileStamp{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// The file's status; nothing when it can't be had.
std::optional<EmbeddingFileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

struct FileText {
  EmbeddingFileStamp stamp;
  std::string text;
};

// The whole file as UTF-8 text with the stamp of what was read.
Result<FileText, MemoryError> read_index_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(MemoryError::io(path, core::io_error_text(errno)));
  FileText out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(MemoryError::io(path, core::io_error_text(err)));
  }
  out.stamp = *stamp_of(st);
  if (S_ISREG(st.st_mode)) out.text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(MemoryError::io(path, core::io_error_text(err)));
    }
    if (got == 0) break;
    out.text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!core::is_valid_utf8(out.text))
    return fail(MemoryError::io(path, "stream did not contain valid UTF-8"));
  return out;
}

Result<MemoryEmbeddingIndex, MemoryError> parse_index_file(const std::filesystem::path& path,
                                                           std::string_view text) {
  auto parsed = parse_embedding_index(text);
  if (!parsed) return fail(MemoryError::json(path, std::move(parsed.error())));
  return std::move(*parsed);
}

std::string now_text() { return core::rfc3339_utc_now(core::kRfc3339AutoOffset); }

// A list the caller owns, for the cache's shared form.
std::shared_ptr<const std::vector<WikiPage>> borrowed(const std::vector<WikiPage>& pages) {
  return std::shared_ptr<const std::vector<WikiPage>>(std::shared_ptr<void>(), &pages);
}

// A provider the caller owns.
std::shared_ptr<const LocalEmbeddingProvider> borrowed(const LocalEmbeddingProvider& provider) {
  return std::shared_ptr<const LocalEmbeddingProvider>(std::shared_ptr<void>(), &provider);
}

}  // namespace

Result<std::optional<MemoryEmbeddingIndex>, MemoryError> load_embedding_index(
    const MemoryWorkspace& workspace) {
  const auto path = embedding_index_path(workspace.config().root);
  if (!file_stamp(path)) return std::optional<MemoryEmbeddingIndex>();
  auto file = read_index_file(path);
  if (!file) return fail(std::move(file.error()));
  auto index = parse_index_file(path, file->text);
  if (!index) return fail(std::move(index.error()));
  return std::optional<MemoryEmbeddingIndex>(std::move(*index));
}

Result<void, MemoryError> write_embedding_index(const WorkspaceWriteLock& held,
                                                const std::filesystem::path& path,
                                                const MemoryEmbeddingIndex& index) {
  if (!all_components_finite(index))
    return fail(MemoryError::invalid_input(std::string(kInconsistentEmbeddingDimensions)));
  return MemoryWorkspace::write_string(held, path, embedding_index_json(index));
}

// ---- The refresh -------------------------------------------------------------------------------

Result<EmbeddingIndexCache::Stored, MemoryError> EmbeddingIndexCache::stored_index(
    const std::filesystem::path& path) {
  Stored out;
  out.stamp = file_stamp(path);
  if (!out.stamp) return out;
  if (parsed_stamp_ && *parsed_stamp_ == *out.stamp) {
    if (parse_error_) return fail(*parse_error_);
    out.index = parsed_;
    return out;
  }
  auto file = read_index_file(path);
  if (!file) return fail(std::move(file.error()));
  out.stamp = file->stamp;
  parsed_stamp_ = file->stamp;
  parsed_.reset();
  parse_error_.reset();
  auto index = parse_index_file(path, file->text);
  if (!index) {
    parse_error_ = index.error();
    return fail(std::move(index.error()));
  }
  parsed_ = std::make_shared<const MemoryEmbeddingIndex>(std::move(*index));
  out.index = parsed_;
  return out;
}

Result<EmbeddingIndexCache::Refreshed, MemoryError> EmbeddingIndexCache::refresh(
    const MemoryWorkspace& workspace, std::shared_ptr<const std::vector<WikiPage>> pages,
    std::shared_ptr<const LocalEmbeddingProvider> provider, const std::vector<WikiPage>* before,
    const std::vector<std::size_t>* unchanged_from) {
  std::lock_guard lock(mutex_);
  const auto path = embedding_index_path(workspace.config().root);
  if (hashed_pages_ != pages) {
    if (before != nullptr && unchanged_from != nullptr && hashed_pages_.get() == before &&
        unchanged_from->size() == pages->size() && hashes_.size() == before->size()) {
      std::vector<std::string> hashes(pages->size());
      for (std::size_t i = 0; i < pages->size(); ++i) {
        const std::size_t was = (*unchanged_from)[i];
        if (was < hashes_.size()) {
          hashes[i] = std::move(hashes_[was]);
        } else if (!(*pages)[i].archived) {
          hashes[i] = embedding_text_hash(embedding_text((*pages)[i]));
        }
      }
      hashes_ = std::move(hashes);
    } else {
      hashes_ = embedding_text_hashes(*pages);
    }
    hashed_pages_ = pages;
  }

  auto stored = stored_index(path);
  if (!stored) return fail(std::move(stored.error()));
  if (stored->index && fresh_pages_ == pages && fresh_provider_ == provider &&
      fresh_stamp_ == stored->stamp)
    return Refreshed{stored->index, 0, 0};

  const auto plan =
      plan_embedding_index(*pages, hashes_, stored->index.get(), provider->model_id());
  if (plan.queued.empty() && plan.removed == 0) {
    if (plan.unchanged) {
      // The provider still sees the (empty) batch, as any build does.
      auto none = provider->embed_passages({});
      if (!none) return fail(std::move(none.error()));
      fresh_pages_ = pages;
      fresh_provider_ = provider;
      fresh_stamp_ = stored->stamp;
      return Refreshed{stored->index, 0, 0};
    }
    // Nothing to write, but the stored entries need sorting or checking.
    std::optional<MemoryEmbeddingIndex> previous;
    if (stored->index) previous = *stored->index;
    auto build = build_embedding_index(*pages, hashes_, std::move(previous), *provider);
    if (!build) return fail(std::move(build.error()));
    return Refreshed{std::make_shared<const MemoryEmbeddingIndex>(std::move(build->index)), 0, 0};
  }

  if (!plan.queued.empty()) {
    if (auto refused = provider->unavailable()) return fail(std::move(*refused));
  }
  // A write is due: under the lock the file is read again (another writer may have brought it up
  // to date), the index built from it, and written.
  auto held = workspace.lock_for_writing();
  if (!held) return fail(std::move(held.error()));
  stored = stored_index(path);
  if (!stored) return fail(std::move(stored.error()));
  std::optional<MemoryEmbeddingIndex> previous;
  if (stored->index) previous = *stored->index;
  auto build = build_embedding_index(*pages, hashes_, std::move(previous), *provider);
  if (!build) return fail(std::move(build.error()));
  auto index = std::make_shared<const MemoryEmbeddingIndex>(std::move(build->index));
  if (build->embedded == 0 && build->removed == 0) return Refreshed{index, 0, 0};
  if (auto written = write_embedding_index(*held, path, *index); !written)
    return fail(std::move(written.error()));
  // Nobody else writes while the lock is held: the file now holds `index`.
  parsed_stamp_ = file_stamp(path);
  parsed_ = index;
  parse_error_.reset();
  fresh_pages_ = pages;
  fresh_provider_ = provider;
  fresh_stamp_ = parsed_stamp_;
  return Refreshed{index, build->embedded, build->removed};
}

Result<EmbeddingIndexBuild, MemoryError> read_or_rebuild_embedding_index(
    const MemoryWorkspace& workspace, const std::vector<WikiPage>& pages,
    const LocalEmbeddingProvider& provider) {
  EmbeddingIndexCache cache;
  auto refreshed = cache.refresh(workspace, borrowed(pages), borrowed(provider));
  if (!refreshed) return fail(std::move(refreshed.error()));
  EmbeddingIndexBuild out{*refreshed->index, refreshed->embedded, refreshed->removed};
  // A file left as it was keeps its time; the index handed back is of now.
  if (out.embedded == 0 && out.removed == 0) out.index.generated_at = now_text();
  return out;
}

// ---- Warm-up -----------------------------------------------------------------------------------

core::OrderedJson to_ordered_json(const MemoryEmbeddingIndexStatus& status) {
  core::OrderedJson out = core::OrderedJson::object();
  out["modelId"] = status.model_id;
  out["indexPath"] = status.index_path;
  out["generatedAt"] = status.generated_at;
  out["entryCount"] = status.entry_count;
  out["rebuilt"] = status.rebuilt;
  out["staleRemoved"] = status.stale_removed;
  out["dimension"] = status.dimension;
  return out;
}

std::string embedding_status_line(const MemoryEmbeddingIndexStatus& status) {
  return "Initialized local memory embeddings: " + std::to_string(status.entry_count) +
         " page(s), " + std::to_string(status.rebuilt) + " rebuilt, " +
         std::to_string(status.stale_removed) + " stale removed, dimension " +
         std::to_string(status.dimension);
}

Result<MemoryEmbeddingIndexStatus, MemoryError> ensure_local_embedding_index(
    const MemoryWorkspace& workspace) {
  auto loaded = workspace.load_all_pages();
  if (!loaded) return fail(std::move(loaded.error()));
  const auto provider = local_embedding_provider();
  const auto path = embedding_index_path(workspace.config().root);
  auto held = workspace.lock_for_writing();
  if (!held) return fail(std::move(held.error()));
  auto stored = load_embedding_index(workspace);
  if (!stored) return fail(std::move(stored.error()));
  auto build = build_embedding_index(loaded->pages, std::move(*stored), *provider);
  if (!build) return fail(std::move(build.error()));
  if (auto written = write_embedding_index(*held, path, build->index); !written)
    return fail(std::move(written.error()));
  MemoryEmbeddingIndexStatus status;
  status.model_id = build->index.model_id;
  status.index_path = display_path(path);
  status.generated_at = build->index.generated_at;
  status.entry_count = build->index.entries.size();
  status.rebuilt = build->embedded;
  status.stale_removed = build->removed;
  status.dimension = build->index.dimension;
  return status;
}

}  // namespace zentova::memory
