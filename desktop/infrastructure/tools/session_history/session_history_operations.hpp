#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/domain/tools/tool_definition.hpp"

// The history tools: search and read earlier saved conversations and traced agent sessions
// (the local trace service's store.db, read only).
namespace zentova::infra::tools::session_history_operations {

using domain::tools::ToolOutput;

// `~/.zentova` from HOME ("./.zentova" without it).
std::filesystem::path default_data_dir();

ToolOutput session_search(const nlohmann::json& input,
                          const std::optional<std::string>& working_dir);
ToolOutput session_search_with_repository(const nlohmann::json& input,
                                          const std::optional<std::string>& working_dir,
                                          const std::filesystem::path& data_dir);

ToolOutput session_read(const nlohmann::json& input, const std::optional<std::string>& working_dir);
ToolOutput session_read_with_repository(const nlohmann::json& input,
                                        const std::optional<std::string>& working_dir,
                                        const std::filesystem::path& data_dir);

}  // namespace zentova::infra::tools::session_history_operations
