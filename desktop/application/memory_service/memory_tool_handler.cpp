#include "desktop/application/memory_service/memory_tool_handler.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/domain/tools/tool_catalogue.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"

namespace zentova::app::memory_service {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool is_memory_tool(std::string_view name) { return listed(kMemoryToolNames, name); }
bool is_mutating_memory_tool(std::string_view name) { return listed(kMutatingMemoryTools, name); }

domain::tools::ToolOutput run_memory_tool(std::string_view name, const core::Json& input) {
  auto& service = memory_service();
  try {
    if (name == "memory_store") return service.store_for_tool(input);
    if (name == "memory_update") return service.update_for_tool(input);
    if (name == "memory_archive") return service.archive_for_tool(input);
    if (name == "memory_glance") return service.glance_for_tool(input);
    if (name == "memory_recall") return service.recall_for_tool(input);
    if (name == "memory_detail") return service.detail_for_tool(input);
    if (name == "memory_graph_node") return service.graph_node_for_tool(input);
    if (name == "memory_graph_link") return service.graph_link_for_tool(input);
    if (name == "memory_list_areas") return service.list_areas_for_tool(input);
    if (name == "memory_graph_outline") return service.graph_outline_for_tool(input);
    if (name == "memory_graph_children") return service.graph_children_for_tool(input);
  } catch (const std::exception& error) {
    return service.tool_error(name, error.what());
  }
  return domain::tools::ToolOutput::error("Unknown tool: " + std::string(name));
}

agent::ToolResult MemoryToolHandler::handle(agent::ToolInvocation invocation) {
  if (invocation.cancel.is_cancelled())
    return agent::ToolOutput::error("Tool call cancelled before it started.");
  auto task = core::Runtime::global().spawn_blocking(
      [name = invocation.name, input = std::move(invocation.input)] {
        return run_memory_tool(name, input);
      });
  auto done = task.wait();
  if (!done) return agent::ToolOutput::error("Memory tool call did not complete.");
  auto output = std::move(*done);
  return agent::ToolOutput{std::move(output.output), std::nullopt, output.is_error};
}

void register_memory_tools(agent::ToolRegistry& registry) {
  auto handler = std::make_shared<MemoryToolHandler>();
  const auto definitions =
      domain::tools::TOOL_REGISTRY().get_by_category(domain::tools::ToolCategory::Kind::Memory);
  for (const auto& definition : definitions) {
    const auto provider_form = infra::tool_definition_to_json(definition);
    const auto schema = provider_form.find("input_schema");
    agent::ToolSpec spec(definition.name, definition.description,
                         schema == provider_form.end() ? core::Json(nullptr) : *schema);
    spec.mutating = is_mutating_memory_tool(definition.name);
    spec.silent = true;
    spec.parallel_safe = is_memory_tool(definition.name) && !spec.mutating;
    registry.register_spec(std::move(spec));
    registry.register_handler(definition.name, handler);
    registry.index_tool_aliases();
  }
}

void install_memory_agent_tools() {
  infra::tools::set_service_tool_runner(
      std::vector<std::string>(kMemoryToolNames.begin(), kMemoryToolNames.end()),
      [](std::string_view name, const core::Json& input) { return run_memory_tool(name, input); });
}

}  // namespace zentova::app::memory_service
