#include "modules/agent-core/src/tools/registry/tool_types.hpp"

#include <algorithm>

#include "core/text/text.hpp"

namespace zentova::agent {

std::string ToolError::debug_string() const {
  return (kind_ == Kind::NotFound ? "NotFound(" : "Execution(") + core::debug_quoted(message_) +
         ")";
}

void sort_tool_specs_by_name(std::vector<ToolSpec>& specs) {
  std::stable_sort(specs.begin(), specs.end(),
                   [](const ToolSpec& a, const ToolSpec& b) { return a.name < b.name; });
}

void sort_scored_tool_specs(std::vector<ScoredToolSpec>& scored) {
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredToolSpec& a, const ScoredToolSpec& b) {
                     if (a.score != b.score) return a.score > b.score;
                     return a.spec.name < b.spec.name;
                   });
}

}  // namespace zentova::agent
