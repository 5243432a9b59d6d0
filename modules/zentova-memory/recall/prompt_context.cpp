#include "modules/zentova-memory/recall/prompt_context.hpp"

#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::memory {

Result<std::string, MemoryError> prompt_context(const MemoryWorkspace&, std::size_t, std::size_t) {
  return std::string{};
}
std::string render_prompt_context(const MemoryWorkingBrief&, std::size_t, std::size_t) {
  return {};
}

}  // namespace zentova::memory
