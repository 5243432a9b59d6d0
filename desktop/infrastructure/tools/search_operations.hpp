#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "desktop/infrastructure/tools/agent_tools.hpp"

namespace zentova::infra::tools::search_operations {

// The path's text with invalid UTF-8 replaced and every backslash turned into "/".
std::string normalize_path_for_matching(std::string_view path);

// The search programs and the time limit of one grep_search.
struct GrepRunOptions {
  std::string ripgrep = "rg";
  std::string grep = "grep";
  std::chrono::milliseconds deadline{60'000};
};

ToolOutput grep_search_with(const nlohmann::json& input, const ToolExecutionContext& context,
                            const GrepRunOptions& options);

}  // namespace zentova::infra::tools::search_operations
