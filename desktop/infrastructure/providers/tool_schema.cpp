#include "desktop/infrastructure/providers/tool_schema.hpp"

#include <mutex>

namespace zentova::infra {

namespace {

using Json = nlohmann::json;

class UnavailableToolExportSources : public ToolExportSources {
 public:
  Result<std::vector<agent::ToolSpec>, std::string> runtime_package_tool_specs() override {
    return fail(std::string("runtime package resolution is not available yet"));
  }
  std::vector<agent::ToolSpec> base_registry_tool_specs() override { return {}; }
};

std::mutex& sources_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ToolExportSources>& sources_slot() {
  static std::shared_ptr<ToolExportSources> sources =
      std::make_shared<UnavailableToolExportSources>();
  return sources;
}

// name, description and schema of a neutral entry; null where missing.
struct NeutralParts {
  Json name;
  Json description;
  Json schema;
};

NeutralParts neutral_parts(const Json& entry) {
  NeutralParts parts;
  if (!entry.is_object()) return parts;
  if (auto it = entry.find("name"); it != entry.end()) parts.name = *it;
  if (auto it = entry.find("description"); it != entry.end()) parts.description = *it;
  if (auto it = entry.find("input_schema"); it != entry.end()) {
    parts.schema = sanitize_top_level_composition_keywords(*it);
  }
  return parts;
}

constexpr const char* kCompositionKeywords[] = {"oneOf", "allOf", "anyOf"};

}  // namespace

void set_tool_export_sources(std::shared_ptr<ToolExportSources> sources) {
  std::lock_guard lock(sources_mutex());
  sources_slot() = sources ? std::move(sources) : std::make_shared<UnavailableToolExportSources>();
}

std::shared_ptr<ToolExportSources> tool_export_sources() {
  std::lock_guard lock(sources_mutex());
  return sources_slot();
}

std::vector<Json> resolve_tools_json(const app::ChatConfig& config, const core::Logger& logger) {
  if (config.tools_json) return *config.tools_json;
  auto sources = tool_export_sources();
  std::vector<Json> out;
  auto resolved = sources->runtime_package_tool_specs();
  if (resolved) {
    out.reserve(resolved->size());
    for (const auto& spec : *resolved) out.push_back(agent_tool_spec_to_json(spec));
    return out;
  }
  logger.record("ERROR",
                "Falling back to base next-gen tool schema export after extension-tool "
                "composition failed: " +
                    resolved.error());
  for (const auto& spec : sources->base_registry_tool_specs()) {
    out.push_back(agent_tool_spec_to_json(spec));
  }
  return out;
}

Json agent_tool_spec_to_json(const agent::ToolSpec& spec) {
  return Json{
      {"name", spec.name}, {"description", spec.description}, {"input_schema", spec.input_schema}};
}

Json tool_definition_to_json(const ToolDefinition& definition) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& parameter : definition.parameters) {
    properties[parameter.name] =
        Json{{"type", domain::tools::parameter_type_text(parameter.parameter_type)},
             {"description", parameter.description}};
    if (parameter.required) required.push_back(parameter.name);
  }
  return Json{
      {"name", definition.name},
      {"description", definition.description},
      {"input_schema", {{"type", "object"}, {"properties", properties}, {"required", required}}}};
}

std::size_t count_top_level_composition_schemas(std::span<const Json> tools) {
  std::size_t count = 0;
  for (const auto& entry : tools) {
    if (!entry.is_object()) continue;
    auto schema = entry.find("input_schema");
    if (schema == entry.end() || !schema->is_object()) continue;
    for (const char* keyword : kCompositionKeywords) {
      if (schema->contains(keyword)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

Json sanitize_top_level_composition_keywords(const Json& schema) {
  Json copy = schema;
  if (copy.is_object()) {
    for (const char* keyword : kCompositionKeywords) copy.erase(keyword);
  }
  return copy;
}

std::vector<Json> to_anthropic_format(std::span<const Json> tools) {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const auto& entry : tools) {
    NeutralParts parts = neutral_parts(entry);
    out.push_back(Json{{"name", std::move(parts.name)},
                       {"description", std::move(parts.description)},
                       {"input_schema", std::move(parts.schema)}});
  }
  return out;
}

std::vector<Json> to_openai_format_iter(std::span<const Json> tools) {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const auto& entry : tools) {
    NeutralParts parts = neutral_parts(entry);
    out.push_back(Json{{"type", "function"},
                       {"function",
                        {{"name", std::move(parts.name)},
                         {"description", std::move(parts.description)},
                         {"parameters", std::move(parts.schema)}}}});
  }
  return out;
}

}  // namespace zentova::infra
