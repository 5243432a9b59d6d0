#pragma once

#include <memory>
#include <string_view>

#include "modules/agent-core/src/tools/registry/tool_registry.hpp"
#include "modules/agent-core/src/tools/registry/tool_types.hpp"

namespace zentova::agent {

// The tool table an agent resolves names in and dispatches calls through. The registry is
// frozen once handed over, so routers (and the agents holding them) can share one cheaply.
class ToolRouter {
 public:
  ToolRouter();
  explicit ToolRouter(ToolRegistry registry);
  explicit ToolRouter(std::shared_ptr<const ToolRegistry> registry);

  const ToolRegistry& registry() const { return *registry_; }
  const std::shared_ptr<const ToolRegistry>& shared_registry() const { return registry_; }

  // Handler and spec under the resolved name, input checked against the schema, then the
  // handler. A handler that throws is reported as an execution error.
  ToolResult dispatch_resolved(std::string_view resolved_name, ToolInvocation invocation) const;

 private:
  std::shared_ptr<const ToolRegistry> registry_;
};

}  // namespace zentova::agent
