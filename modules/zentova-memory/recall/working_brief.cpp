#include "modules/zentova-memory/recall/working_brief.hpp"

#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::memory {

unsigned importance_weight(std::string_view) { return 0; }
std::string working_brief_summary(const WikiPage&) { return {}; }
std::string working_brief_summary(const WikiPage&, std::chrono::system_clock::time_point) {
  return {};
}
MemoryWorkingBrief build_working_memory_brief(const std::vector<WikiPage>&, MemoryQueryFrame,
                                              std::size_t, std::size_t) {
  return {};
}
MemoryWorkingBrief build_working_memory_brief(const std::vector<WikiPage>&, MemoryQueryFrame,
                                              std::size_t, std::size_t,
                                              std::chrono::system_clock::time_point) {
  return {};
}
Result<MemoryWorkingBrief, MemoryError> working_memory_brief(const MemoryWorkspace&,
                                                             const std::optional<std::string>&,
                                                             std::size_t, std::size_t) {
  return MemoryWorkingBrief{};
}

}  // namespace zentova::memory
