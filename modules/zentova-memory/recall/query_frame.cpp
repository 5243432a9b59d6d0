#include "modules/zentova-memory/recall/query_frame.hpp"

namespace zentova::memory {

bool is_temporal_word(std::string_view) { return false; }

MemoryQueryFrame build_memory_query_frame(std::string_view, const std::vector<WikiPage>&) {
  return {};
}
MemoryQueryFrame build_memory_query_frame(std::string_view, const std::vector<WikiPage>&,
                                          const std::unordered_set<std::string>&) {
  return {};
}

}  // namespace zentova::memory
