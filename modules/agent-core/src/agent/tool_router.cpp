#include "modules/agent-core/src/agent/tool_router.hpp"

#include <exception>
#include <string>
#include <utility>

namespace zentova::agent {

ToolRouter::ToolRouter() : registry_(std::make_shared<const ToolRegistry>()) {}

ToolRouter::ToolRouter(ToolRegistry registry)
    : registry_(std::make_shared<const ToolRegistry>(std::move(registry))) {}

ToolRouter::ToolRouter(std::shared_ptr<const ToolRegistry> registry)
    : registry_(registry ? std::move(registry) : std::make_shared<const ToolRegistry>()) {}

ToolResult ToolRouter::dispatch_resolved(std::string_view resolved_name,
                                         ToolInvocation invocation) const {
  // A tool's exception must not take the turn (or a worker thread) down with it.
  try {
    return registry_->dispatch_resolved(resolved_name, std::move(invocation));
  } catch (const std::exception& error) {
    return tl::unexpected(ToolError::execution(error.what()));
  } catch (...) {
    return tl::unexpected(ToolError::execution("tool raised an unknown exception"));
  }
}

}  // namespace zentova::agent
