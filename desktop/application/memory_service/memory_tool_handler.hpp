#pragma once

// The memory group of an agent run's tools: one shared handler for the eleven memory tools,
// their registration with the marks the agent loop reads, and their route for `tools call`.

#include <array>
#include <string_view>

#include "core/json/json.hpp"
#include "desktop/domain/tools/tool_definition.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::app::memory_service {

inline constexpr std::array<std::string_view, 11> kMemoryToolNames{
    "memory_store",      "memory_glance",        "memory_recall",        "memory_detail",
    "memory_list_areas", "memory_update",        "memory_archive",       "memory_graph_node",
    "memory_graph_link", "memory_graph_outline", "memory_graph_children"};
// The five that change memory.
inline constexpr std::array<std::string_view, 5> kMutatingMemoryTools{
    "memory_store", "memory_update", "memory_archive", "memory_graph_node", "memory_graph_link"};

bool is_memory_tool(std::string_view name);
bool is_mutating_memory_tool(std::string_view name);

// Runs one memory tool on the calling thread; an unknown name is an error output. Never throws.
domain::tools::ToolOutput run_memory_tool(std::string_view name, const core::Json& input);

// Calls run on the blocking pool; a call whose run was already stopped does not start.
class MemoryToolHandler final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation invocation) override;
};

// Every built-in memory definition, with one shared handler: the five writers mutating, every
// one silent, the six readers parallel-safe.
void register_memory_tools(agent::ToolRegistry& registry);

// Routes the executor's calls of the eleven names (the `tools call` command) to run_memory_tool.
void install_memory_agent_tools();

}  // namespace zentova::app::memory_service
