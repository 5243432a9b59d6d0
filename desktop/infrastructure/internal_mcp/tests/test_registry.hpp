#pragma once

// Small registries for the bridge tests: tools whose handlers answer a fixed text and count
// their calls.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::infra::internal_mcp::testing {

class EchoTool final : public agent::ToolHandler {
 public:
  explicit EchoTool(bool fails = false) : fails_(fails) {}
  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    ++calls;
    last_input = invocation.input;
    last_working_dir = invocation.working_dir;
    last_conversation = invocation.conversation_id;
    if (fails_) return agent::ToolOutput::error("it broke");
    return agent::ToolOutput::success(invocation.name + " ran");
  }
  std::atomic<int> calls{0};
  core::Json last_input;
  std::optional<std::string> last_working_dir;
  std::optional<std::string> last_conversation;

 private:
  bool fails_;
};

inline core::Json object_schema(core::Json properties = core::Json::object()) {
  return core::Json{{"type", "object"}, {"properties", std::move(properties)}};
}

// Registers a tool with a spec and, unless `with_handler` is false, an EchoTool.
inline std::shared_ptr<EchoTool> add_tool(agent::ToolRegistry& registry, const std::string& name,
                                          const std::string& description = "A tool.",
                                          core::Json schema = object_schema(),
                                          bool with_handler = true, bool fails = false) {
  registry.register_spec(agent::ToolSpec(name, description, std::move(schema)));
  auto handler = std::make_shared<EchoTool>(fails);
  if (with_handler) registry.register_handler(name, handler);
  return handler;
}

}  // namespace zentova::infra::internal_mcp::testing
