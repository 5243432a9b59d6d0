#include "desktop/application/memory_service/memory_settings.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "modules/zentova-memory/model/records_json.hpp"

namespace zentova::app::memory_service {
namespace {

using core::JsonCursor;

std::vector<std::string> read_strings(const JsonCursor& c) {
  return c.sequence_of([](const JsonCursor& item) { return item.string(); });
}

PersistedMemoryMount read_mount(const JsonCursor& c) {
  static constexpr std::array<std::string_view, 2> kModes{"read_only", "read_write"};
  PersistedMemoryMount mount;
  const auto record =
      c.record("struct PersistedMemoryMount",
               {"id", "name", "path", "mode", "repoKind", "includePatterns", "namespacePrefix"});
  if (record.has("id")) mount.id = record.required("id").string();
  if (record.has("name")) mount.name = record.required("name").string();
  if (record.has("path")) mount.path = record.required("path").string();
  if (record.has("mode")) {
    mount.mode = record.required("mode").variant(kModes) == 1 ? PersistedMountMode::ReadWrite
                                                              : PersistedMountMode::ReadOnly;
  }
  if (record.has("repoKind")) {
    const std::string kind = record.required("repoKind").string();
    mount.repo_kind = kind == "zentova_wiki"            ? PersistedRepoKind::ZentovaWiki
                      : kind == "generic_markdown_repo" ? PersistedRepoKind::GenericMarkdownRepo
                      : kind == "openclaw_workspace"    ? PersistedRepoKind::OpenclawWorkspace
                                                        : PersistedRepoKind::Unsupported;
  }
  if (record.has("includePatterns"))
    mount.include_patterns = read_strings(record.required("includePatterns"));
  mount.namespace_prefix =
      record.optional("namespacePrefix", [](const JsonCursor& v) { return v.string(); });
  return mount;
}

std::string normalized_or(const std::optional<std::string>& value, std::string_view only) {
  (void)value;  // every stored value selects the single accepted id
  return std::string(only);
}

}  // namespace

Result<PersistedAppSettingsRoot, std::string> decode_persisted_settings(const core::Json& value) {
  auto decoded = core::read_json_value(value, [](const JsonCursor& c) {
    PersistedAppSettingsRoot out;
    const auto record = c.record("struct PersistedAppSettingsRoot",
                                 {"memoryBackend", "memoryContextEngine",
                                  "zentovaMemoryNativeWikiRoot", "mountedMemoryRepos"});
    const auto text = [](const JsonCursor& v) { return v.string(); };
    out.memory_backend = record.optional("memoryBackend", text);
    out.memory_context_engine = record.optional("memoryContextEngine", text);
    out.native_wiki_root = record.optional("zentovaMemoryNativeWikiRoot", text);
    out.mounted_memory_repos = record.optional(
        "mountedMemoryRepos", [](const JsonCursor& v) { return v.sequence_of(read_mount); });
    return out;
  });
  if (!decoded) return tl::unexpected(std::move(decoded.error()));
  return std::move(*decoded);
}

std::string normalize_memory_backend_id(const std::optional<std::string>& value) {
  return normalized_or(value, "zentova_memory");
}

std::string normalize_memory_context_engine_id(const std::optional<std::string>& value) {
  return normalized_or(value, "zentova_default");
}

std::filesystem::path memory_home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !core::is_valid_utf8(home)) return ".";
  return home;
}

std::string expand_home_prefix(std::string_view path, const std::optional<std::string>& home) {
  if (path == "~") return home ? *home : std::string(path);
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
    if (!home) return std::string(path);
    std::string base = *home;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + std::string(path.substr(2));
  }
  return std::string(path);
}

memory::WorkspaceConfig build_config_from_settings(const PersistedAppSettingsRoot& settings) {
  memory::WorkspaceConfig config;
  const std::filesystem::path home = memory_home_dir();
  config.active_backend = normalize_memory_backend_id(settings.memory_backend);
  config.active_context_engine = normalize_memory_context_engine_id(settings.memory_context_engine);
  if (settings.native_wiki_root) {
    const char* raw_home = std::getenv("HOME");
    std::optional<std::string> env_home;
    if (raw_home != nullptr && core::is_valid_utf8(raw_home)) env_home = raw_home;
    config.root = expand_home_prefix(*settings.native_wiki_root, env_home);
  } else {
    config.root = home / ".zentova" / "zentova_memory";
  }
  config.native_mount_id = "zentova_memory";
  if (settings.mounted_memory_repos) {
    for (const auto& mount : *settings.mounted_memory_repos) {
      if (core::is_blank(mount.id) || mount.path.empty() ||
          mount.repo_kind == PersistedRepoKind::Unsupported) {
        continue;
      }
      memory::MemoryMountConfig out;
      out.id = mount.id;
      out.name = mount.name;
      out.path = mount.path;
      out.mode = mount.mode == PersistedMountMode::ReadWrite ? memory::MemoryMountMode::ReadWrite
                                                             : memory::MemoryMountMode::ReadOnly;
      out.repo_kind = mount.repo_kind == PersistedRepoKind::ZentovaWiki
                          ? memory::MemoryRepoKind::ZentovaWiki
                      : mount.repo_kind == PersistedRepoKind::OpenclawWorkspace
                          ? memory::MemoryRepoKind::OpenclawWorkspace
                          : memory::MemoryRepoKind::GenericMarkdownRepo;
      out.include_patterns = mount.include_patterns;
      out.namespace_prefix = mount.namespace_prefix;
      config.mounts.push_back(std::move(out));
    }
  }
  return config;
}

SettingsFileStamp settings_file_stamp(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  SettingsFileStamp stamp;
  const std::int64_t ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                          static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  stamp.mtime_ns = ns < 0 ? 0 : ns;
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  return stamp;
}

std::string snapshot_cache_key_text(const memory::WorkspaceConfig& config) {
  return memory::dump_memory_json(memory::to_ordered_json(config));
}

}  // namespace zentova::app::memory_service
