#include "modules/zentova-memory/recall/retrieval_pack.hpp"

#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::memory {

Result<MemoryRetrievalPack, MemoryError> retrieval_pack(const MemoryWorkspace&, std::string_view,
                                                        const MemoryRetrievalOptions&) {
  return MemoryRetrievalPack{};
}
MemoryGraphContextEdge memory_graph_context_edge(const WikiPage&, const MemoryRelation&,
                                                 const WikiPage*) {
  return {};
}
std::vector<MemoryGraphContextEdge> build_retrieval_graph_context(
    const std::vector<WikiPage>&, const std::vector<MemorySearchResult>&,
    std::chrono::system_clock::time_point, std::size_t) {
  return {};
}
std::vector<MemoryRepairHint> build_retrieval_repair_hints(
    const std::vector<MemoryGraphContextEdge>&) {
  return {};
}

}  // namespace zentova::memory
