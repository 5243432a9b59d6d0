#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/cancellation.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/trace_runtime/trace_runtime.hpp"
#include "desktop/domain/tools/tool_definition.hpp"
#include "desktop/infrastructure/agent_next_gen/media_tool_context.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

// The agent runtime's handler for the built-in tools: one handler per run, shared by every
// built-in tool registered with it.
namespace zentova::app {
class ChatProvider;
namespace trace_runtime {
class TraceRunCollector;
}
}  // namespace zentova::app

namespace zentova::infra::agent_next_gen {

// How take_screenshot captures: (input, working directory) -> the screenshot answer.
using ScreenshotExecutor = std::function<domain::tools::ToolOutput(
    const nlohmann::json& input, const std::optional<std::string>& working_dir)>;

// The model route of a run for model calls made inside tools (image analysis, condensation):
// the run's provider and model, and the run's trace collector when the run is traced.
struct ImageToolRuntimeContext {
  std::string provider_id;
  std::string model_id;
  std::shared_ptr<app::ChatProvider> provider;
  // The run's trace collector when the run is traced.
  std::shared_ptr<app::trace_runtime::TraceRunCollector> trace_collector;

  ImageToolRuntimeContext with_trace_collector(
      std::shared_ptr<app::trace_runtime::TraceRunCollector> collector) const {
    ImageToolRuntimeContext out = *this;
    out.trace_collector = std::move(collector);
    return out;
  }
};

// Shortens a successful output of more than 4000 characters toward the call's intent. The
// default condenses with the run's model, or by deterministic extraction without one; tests
// may install another.
using ToolOutputCondenser = std::function<std::string(
    const std::optional<ImageToolRuntimeContext>& context, std::string_view tool_name,
    const nlohmann::json& input, std::string output, const std::optional<std::string>& intent,
    const core::CancellationToken& cancel)>;
// An empty function restores the default.
void set_tool_output_condenser(ToolOutputCondenser condenser);

class CoreToolHandler final : public agent::ToolHandler {
 public:
  // Each handler is one run's: without a media context given it gets a fresh one (the shared
  // registry, the default extractor and an empty frame cache).
  CoreToolHandler() : media_context_(MediaToolRuntimeContext::for_run()) {}
  CoreToolHandler(std::optional<ImageToolRuntimeContext> image_context,
                  ScreenshotExecutor screenshot_executor)
      : CoreToolHandler(std::move(image_context), std::move(screenshot_executor),
                        MediaToolRuntimeContext::for_run()) {}
  CoreToolHandler(std::optional<ImageToolRuntimeContext> image_context,
                  ScreenshotExecutor screenshot_executor,
                  std::optional<MediaToolRuntimeContext> media_context)
      : image_context_(std::move(image_context)),
        screenshot_executor_(std::move(screenshot_executor)),
        media_context_(std::move(media_context)) {}

  agent::ToolResult handle(agent::ToolInvocation invocation) override;
  bool is_mutating() const override { return false; }

  // A failed operation stays an error output and is never condensed; a successful one is
  // condensed toward the invocation's purpose (else the input's "purpose").
  agent::ToolOutput handle_tool_output(const domain::tools::ToolOutput& output,
                                       std::string_view tool_name, const nlohmann::json& input,
                                       const std::optional<std::string>& purpose,
                                       const core::CancellationToken& cancel = {}) const;

 private:
  agent::ToolResult general_path(const agent::ToolInvocation& invocation) const;
  agent::ToolResult handle_todo_write(const agent::ToolInvocation& invocation) const;
  agent::ToolResult handle_take_screenshot(const agent::ToolInvocation& invocation) const;
  agent::ToolResult handle_analyze_image(const agent::ToolInvocation& invocation) const;

  std::optional<ImageToolRuntimeContext> image_context_;
  ScreenshotExecutor screenshot_executor_;
  std::optional<MediaToolRuntimeContext> media_context_;
};

// Registers one built-in definition: its provider schema and flags as a spec, and the shared
// handler under its name; the alias index is rebuilt.
void register_definition(agent::ToolRegistry& registry,
                         const domain::tools::ToolDefinition& definition,
                         const std::shared_ptr<CoreToolHandler>& handler);

// The built-in tools an agent run gets: every FileSystem, Search, Planning and Media
// definition, and the Process ones except open_application and zentova_react
// (custom_cli_command only when the user registered custom command-line tools).
std::vector<domain::tools::ToolDefinition> builtin_agent_tool_selection(bool has_custom_cli_tools);
void register_builtin_agent_tools(agent::ToolRegistry& registry,
                                  const std::shared_ptr<CoreToolHandler>& handler,
                                  bool has_custom_cli_tools);

// The trimmed value of the first key holding a string that is not blank.
std::optional<std::string> extract_non_empty_string(const nlohmann::json& input,
                                                    const std::vector<std::string_view>& keys);
// "max_output_chars" as a non-negative integer clamped to 300..6000, else 1800.
std::uint64_t max_output_chars(const nlohmann::json& input);
// (width, height) when both "image_width" and "image_height" are non-negative integers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> screenshot_dimensions_summary(
    const nlohmann::json& answer);
// Runs take_screenshot through the built-in executor.
domain::tools::ToolOutput default_screenshot_executor(
    const nlohmann::json& input, const std::optional<std::string>& working_dir);

}  // namespace zentova::infra::agent_next_gen
