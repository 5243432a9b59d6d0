#include "modules/agent-core/src/tools/registry/tool_types.hpp"

#include "core/text/text.hpp"

namespace zentova::agent {

std::string ToolError::debug_string() const {
  return (kind_ == Kind::NotFound ? "NotFound(" : "Execution(") + core::debug_quoted(message_) +
         ")";
}

}  // namespace zentova::agent
