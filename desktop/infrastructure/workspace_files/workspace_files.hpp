#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"

namespace zentova::infra::workspace_files {

// The agent instruction file of a folder.
struct AgentFileInfo {
  std::string name;
  std::string path;
  std::string content;
  core::OrderedJson to_json() const;
};

inline constexpr std::size_t kMaxAgentFileBytes = 16u * 1024u * 1024u;

// The first of "AGENT.md", "AGENTS.md", "CLAUDE.md" that exists in `folder`, read whole;
// nothing when none exists. Only a regular file of at most 16 MiB holding UTF-8 text is read
// (opened without blocking, so a FIFO under the name never hangs the caller); anything else
// fails with "Failed to read <name>: <cause>".
Result<std::optional<AgentFileInfo>, std::string> read_agent_file_info(
    const std::filesystem::path& folder);

}  // namespace zentova::infra::workspace_files
