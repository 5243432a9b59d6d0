#pragma once

// The memory keys of the settings file, the workspace configuration built from them, and the
// stamp that tells the configuration cache whether the settings file changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "modules/zentova-memory/workspace/workspace_config.hpp"

namespace zentova::app::memory_service {

enum class PersistedMountMode { ReadOnly, ReadWrite };
enum class PersistedRepoKind { ZentovaWiki, GenericMarkdownRepo, OpenclawWorkspace, Unsupported };

struct PersistedMemoryMount {
  std::string id;
  std::string name;
  std::string path;
  PersistedMountMode mode = PersistedMountMode::ReadOnly;
  PersistedRepoKind repo_kind = PersistedRepoKind::GenericMarkdownRepo;
  std::vector<std::string> include_patterns;
  std::optional<std::string> namespace_prefix;
  bool operator==(const PersistedMemoryMount&) const = default;
};

struct PersistedAppSettingsRoot {
  std::optional<std::string> memory_backend;
  std::optional<std::string> memory_context_engine;
  std::optional<std::string> native_wiki_root;
  std::optional<std::vector<PersistedMemoryMount>> mounted_memory_repos;
  bool operator==(const PersistedAppSettingsRoot&) const = default;
};

// The memory view of the settings object; other keys ignored, absent and null both unset. A
// memory key of the wrong type or a mount that does not decode fails with the reader's text.
Result<PersistedAppSettingsRoot, std::string> decode_persisted_settings(const core::Json& value);

// Both always answer the one accepted id: "zentova_memory" and "zentova_default".
std::string normalize_memory_backend_id(const std::optional<std::string>& value);
std::string normalize_memory_context_engine_id(const std::optional<std::string>& value);

// HOME, or "." when unset or not valid text.
std::filesystem::path memory_home_dir();

// A leading "~" (alone or before "/") read against `home`; anything else unchanged.
std::string expand_home_prefix(std::string_view path, const std::optional<std::string>& home);

// The configuration for decoded settings: the root (the setting with "~" expanded, else
// <home>/.zentova/zentova_memory) and the mounts whose id is not blank, whose path is not empty
// and whose kind is supported, in order.
memory::WorkspaceConfig build_config_from_settings(const PersistedAppSettingsRoot& settings);

// What the cache compares: modification time, inode and size of the settings file. File times
// move in clock ticks, so an edit inside one tick keeps the time; the atomic rename of every
// settings write gives a new inode, and a changed length a new size. All zero when missing.
struct SettingsFileStamp {
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  bool operator==(const SettingsFileStamp&) const = default;
};
SettingsFileStamp settings_file_stamp(const std::filesystem::path& file);

// The compact JSON of the snapshot cache key: root, activeBackend, activeContextEngine,
// nativeMountId, mounts.
std::string snapshot_cache_key_text(const memory::WorkspaceConfig& config);

}  // namespace zentova::app::memory_service
