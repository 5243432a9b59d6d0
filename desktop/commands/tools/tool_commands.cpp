#include "desktop/commands/tools/tool_commands.hpp"

#include <algorithm>
#include <tuple>

#include "core/text/text.hpp"
#include "desktop/domain/tools/tool_catalogue.hpp"

namespace zentova::commands::tools {

nlohmann::ordered_json to_ordered_json(const BuiltinAppToolInfo& info) {
  nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
  for (const auto& parameter : info.parameters) {
    nlohmann::ordered_json entry;
    entry["name"] = parameter.name;
    entry["description"] = parameter.description;
    entry["parameterType"] = parameter.parameter_type;
    entry["required"] = parameter.required;
    parameters.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["label"] = info.label;
  out["description"] = info.description;
  out["category"] = info.category;
  out["silent"] = info.silent;
  out["parameters"] = std::move(parameters);
  return out;
}

std::string label_from_tool_id(std::string_view id) {
  std::string out;
  std::size_t start = 0;
  while (start <= id.size()) {
    const std::size_t end = std::min(id.find('_', start), id.size());
    const std::string_view part = id.substr(start, end - start);
    if (!part.empty()) {
      if (!out.empty()) out += ' ';
      out += core::ascii_upper(part.substr(0, 1));
      out += core::ascii_lower(part.substr(1));
    }
    start = end + 1;
  }
  return out;
}

BuiltinAppToolInfo tool_definition_to_info(const domain::tools::ToolDefinition& definition) {
  BuiltinAppToolInfo info;
  info.id = definition.name;
  info.label = label_from_tool_id(definition.name);
  info.description = definition.description;
  info.category = definition.category.text();
  info.silent = definition.is_silent;
  for (const auto& parameter : definition.parameters) {
    info.parameters.push_back(
        {parameter.name, parameter.description,
         std::string(domain::tools::parameter_type_text(parameter.parameter_type)),
         parameter.required});
  }
  return info;
}

tl::expected<std::vector<BuiltinAppToolInfo>, std::string> get_builtin_app_tools() {
  const auto registry = domain::tools::registry::ToolRegistry::with_builtin_tools();
  std::vector<BuiltinAppToolInfo> out;
  for (const auto& definition : registry.list()) out.push_back(tool_definition_to_info(definition));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.category, a.label, a.id) < std::tie(b.category, b.label, b.id);
  });
  return out;
}

void register_tool_commands(CommandTable& table) {
  table.add_sync("get_builtin_app_tools", [](CommandContext&) -> CommandOutput {
    auto tools = get_builtin_app_tools();
    if (!tools) return tl::make_unexpected(CommandError(tools.error()));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& tool : *tools) out.push_back(to_ordered_json(tool));
    return CommandValue(std::move(out));
  });
}

}  // namespace zentova::commands::tools
