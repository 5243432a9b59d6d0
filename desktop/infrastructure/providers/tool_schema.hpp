#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/domain/tools/tool_definition.hpp"
#include "modules/agent-core/src/tools/registry/tool_types.hpp"

// The tool list a chat request carries: a provider-neutral list of {"name", "description",
// "input_schema"} objects, and its Anthropic and OpenAI forms.
namespace zentova::infra {

// Where the default tool export takes its tools from. The runtime package and the base tool
// registry belong to other subsystems; they install a source when they exist.
class ToolExportSources {
 public:
  virtual ~ToolExportSources() = default;
  // The tools of the resolved runtime package (base tools with extension tools composed in), in
  // the package's order, or an error text.
  virtual Result<std::vector<agent::ToolSpec>, std::string> runtime_package_tool_specs() = 0;
  // The specs of the base tool registry built with the sub-agent definitions found in the
  // standard skill folders.
  virtual std::vector<agent::ToolSpec> base_registry_tool_specs() = 0;
};

// The process-wide source; until another is installed, the runtime package answers
// "runtime package resolution is not available yet" and the base registry is empty.
void set_tool_export_sources(std::shared_ptr<ToolExportSources> sources);
std::shared_ptr<ToolExportSources> tool_export_sources();

// The built-in tool definitions of the catalogue.
using domain::tools::ParameterType;
using domain::tools::ToolDefinition;
using domain::tools::ToolParameter;

// The configuration's tools_json when present (unchanged), else the runtime package's tools;
// when that fails, logs the failure (ERROR) and exports the base registry. Never fails.
std::vector<nlohmann::json> resolve_tools_json(const app::ChatConfig& config,
                                               const core::Logger& logger);

nlohmann::json agent_tool_spec_to_json(const agent::ToolSpec& spec);
nlohmann::json tool_definition_to_json(const ToolDefinition& definition);

// How many entries have "oneOf", "allOf" or "anyOf" at the top of their schema.
std::size_t count_top_level_composition_schemas(std::span<const nlohmann::json> tools);
// A copy without top-level composition keywords (nested ones stay).
nlohmann::json sanitize_top_level_composition_keywords(const nlohmann::json& schema);

// {"name", "description", "input_schema"} per entry, schema sanitized.
std::vector<nlohmann::json> to_anthropic_format(std::span<const nlohmann::json> tools);
// {"type": "function", "function": {"name", "description", "parameters"}} per entry.
std::vector<nlohmann::json> to_openai_format_iter(std::span<const nlohmann::json> tools);

}  // namespace zentova::infra
