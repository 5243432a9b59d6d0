#include "modules/zentova-memory/workspace/memory_workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <map>

#include "core/fs/atomic_write.hpp"
#include "core/fs/io_error.hpp"
#include "core/fs/store_lock.hpp"
#include "core/text/text.hpp"
#include "modules/zentova-memory/workspace/private_folders.hpp"

namespace zentova::memory {

// ---- Lock ------------------------------------------------------------------------------------

struct WorkspaceWriteLock::Held {
  core::StoreLock lock;
};

WorkspaceWriteLock::WorkspaceWriteLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
WorkspaceWriteLock::WorkspaceWriteLock(WorkspaceWriteLock&&) noexcept = default;
WorkspaceWriteLock& WorkspaceWriteLock::operator=(WorkspaceWriteLock&&) noexcept = default;
WorkspaceWriteLock::~WorkspaceWriteLock() = default;

Result<WorkspaceWriteLock, MemoryError> MemoryWorkspace::lock_for_writing() const {
  const std::filesystem::path wiki = config_.root / "wiki";
  auto lock = core::StoreLock::acquire(wiki);
  if (!lock) {
    return fail(MemoryError::io(core::StoreLock::lock_path_for(wiki), lock.error().to_string()));
  }
  return WorkspaceWriteLock(
      std::make_unique<WorkspaceWriteLock::Held>(WorkspaceWriteLock::Held{std::move(*lock)}));
}

// ---- Construction and layout -------------------------------------------------------------------

Result<MemoryWorkspace, MemoryError> MemoryWorkspace::create(WorkspaceConfig config) {
  MemoryWorkspace workspace(std::move(config));
  if (auto layout = workspace.ensure_layout(); !layout) return fail(std::move(layout.error()));
  return workspace;
}

Result<void, MemoryError> MemoryWorkspace::ensure_layout() const {
  std::vector<std::filesystem::path> folders = {config_.root / "wiki", config_.root / "index"};
  for (const auto name : kWikiFolders) folders.push_back(config_.root / "wiki" / name);
  for (const auto& folder : folders) {
    if (const int err = create_private_folders(folder); err != 0) {
      return fail(MemoryError::io(folder, core::io_error_text(err)));
    }
  }
  return {};
}

std::vector<RuntimeMount> MemoryWorkspace::effective_mounts() const {
  std::vector<RuntimeMount> mounts;
  mounts.push_back(RuntimeMount{config_.native_mount_id,
                                std::string(kNativeMountName),
                                config_.root / "wiki",
                                {},
                                MemoryMountMode::ReadWrite,
                                true,
                                MemoryRepoKind::ZentovaWiki});
  for (const auto& m : config_.mounts) {
    mounts.push_back(RuntimeMount{m.id, m.name, m.path, m.include_patterns, m.mode,
                                  m.mode == MemoryMountMode::ReadWrite, m.repo_kind});
  }
  return mounts;
}

Result<std::vector<MemoryMountSnapshot>, MemoryError> MemoryWorkspace::list_mounts() const {
  auto loaded = load_all_pages();
  if (!loaded) return fail(std::move(loaded.error()));
  return mount_snapshots(loaded->pages);
}

std::vector<MemoryMountSnapshot> MemoryWorkspace::mount_snapshots(
    const std::vector<WikiPage>& pages) const {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& page : pages) ++counts[page.mount_id];
  std::vector<MemoryMountSnapshot> out;
  for (const auto& m : effective_mounts()) {
    const auto found = counts.find(m.id);
    out.push_back(MemoryMountSnapshot{m.id, m.name, display_path(m.path), m.mode, m.repo_kind,
                                      m.writable, found == counts.end() ? 0 : found->second});
  }
  return out;
}

Result<WikiPage, MemoryError> MemoryWorkspace::get_page(std::string_view id) const {
  auto loaded = load_all_pages();
  if (!loaded) return fail(std::move(loaded.error()));
  return find_page(std::move(*loaded), id);
}

Result<WikiPage, MemoryError> MemoryWorkspace::find_page(LoadedPages loaded, std::string_view id) {
  for (auto& page : loaded.pages) {
    if (page.id == id) return std::move(page);
  }
  if (!loaded.skipped.empty()) return fail(std::move(loaded.skipped.front().error));
  return fail(MemoryError::page_not_found(std::string(id)));
}

Result<std::filesystem::path, MemoryError> MemoryWorkspace::path_for_page(
    const WikiPage& page) const {
  const auto mounts = effective_mounts();
  // The mount the page was loaded from, when it is still the one at that position.
  if (page.mount_index < mounts.size() && mounts[page.mount_index].id == page.mount_id &&
      !page.raw_relative_path.empty()) {
    return mounts[page.mount_index].path / page.raw_relative_path;
  }
  for (const auto& m : mounts) {
    if (m.id == page.mount_id) {
      return m.path / (page.raw_relative_path.empty() ? std::filesystem::path(page.relative_path)
                                                      : page.raw_relative_path);
    }
  }
  return fail(MemoryError::page_not_found(page.mount_id));
}

// ---- Atomic write ------------------------------------------------------------------------------

namespace {

std::string random_uuid() {
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace

std::filesystem::path MemoryWorkspace::temporary_path_for(const std::filesystem::path& target,
                                                          std::string_view uuid) {
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) name = "memory";
  return target.parent_path() / ("." + name + ".tmp-" + std::string(uuid));
}

Result<void, MemoryError> MemoryWorkspace::write_string(const WorkspaceWriteLock& held,
                                                        const std::filesystem::path& target,
                                                        std::string_view text) {
  (void)held;  // its existence is the proof
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    if (const int err = create_private_folders(parent); err != 0) {
      return fail(MemoryError::io(parent, core::io_error_text(err)));
    }
  }
  const std::filesystem::path temp = temporary_path_for(target, random_uuid());

  // A replaced file keeps its permission bits; a new one is private.
  mode_t mode = 0600;
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    mode = existing.st_mode & 07777;

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(MemoryError::io(temp, core::io_error_text(errno)));
  if (!core::write_all_fd(fd, text) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(MemoryError::io(temp, core::io_error_text(err)));
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(MemoryError::io(temp, core::io_error_text(err)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(MemoryError::io(target, core::io_error_text(err)));
  }
  core::sync_directory(parent);
  return {};
}

}  // namespace zentova::memory
