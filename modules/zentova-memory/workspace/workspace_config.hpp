#pragma once

// The configuration a memory workspace is built on, the effective mounts derived from it, and the
// mount rows shown to the window.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "modules/zentova-memory/model/enums.hpp"

namespace zentova::memory {

inline constexpr std::string_view kNativeMountName = "Zentova Memory";

struct MemoryMountConfig {
  std::string id;
  std::string name;
  std::filesystem::path path;
  MemoryMountMode mode = MemoryMountMode::ReadOnly;
  MemoryRepoKind repo_kind = MemoryRepoKind::GenericMarkdownRepo;
  std::vector<std::string> include_patterns;
  std::optional<std::string> namespace_prefix;
};

struct WorkspaceConfig {
  std::filesystem::path root;
  std::string active_backend;
  std::string active_context_engine;
  std::string native_mount_id = "zentova_memory";
  std::vector<MemoryMountConfig> mounts;
};

struct RuntimeMount {
  std::string id;
  std::string name;
  std::filesystem::path path;
  std::vector<std::string> include_patterns;
  MemoryMountMode mode = MemoryMountMode::ReadOnly;
  bool writable = false;
  MemoryRepoKind repo_kind = MemoryRepoKind::GenericMarkdownRepo;
};

struct MemoryMountSnapshot {
  std::string id;
  std::string name;
  std::string path;  // invalid UTF-8 shown as U+FFFD
  MemoryMountMode mode = MemoryMountMode::ReadOnly;
  MemoryRepoKind repo_kind = MemoryRepoKind::GenericMarkdownRepo;
  bool writable = false;
  std::uint64_t page_count = 0;
};

core::OrderedJson to_ordered_json(const MemoryMountConfig& mount);
core::OrderedJson to_ordered_json(const WorkspaceConfig& config);
core::OrderedJson to_ordered_json(const MemoryMountSnapshot& snapshot);

// Reads a mount from its JSON form; `includePatterns` and `namespacePrefix` may be left out, the
// other keys are required.
Result<MemoryMountConfig, std::string> read_mount_config_json(std::string_view text);

}  // namespace zentova::memory
