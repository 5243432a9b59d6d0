#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "desktop/commands/command_table.hpp"
#include "desktop/domain/tools/tool_definition.hpp"

// The built-in tool list of the window and the command line ("get_builtin_app_tools").
namespace zentova::commands::tools {

struct BuiltinAppToolParameterInfo {
  std::string name;
  std::string description;
  std::string parameter_type;
  bool required = false;
};

struct BuiltinAppToolInfo {
  std::string id;
  std::string label;
  std::string description;
  std::string category;
  bool silent = false;
  std::vector<BuiltinAppToolParameterInfo> parameters;
};

// {"id","label","description","category","silent","parameters":[{"name","description",
// "parameterType","required"}]} in that key order.
nlohmann::ordered_json to_ordered_json(const BuiltinAppToolInfo& info);

// "read_file" -> "Read File": split at "_", empty parts dropped, first letter upper-cased and
// the rest lower-cased, parts joined by one blank.
std::string label_from_tool_id(std::string_view id);
BuiltinAppToolInfo tool_definition_to_info(const domain::tools::ToolDefinition& definition);

// Every catalogue tool from a fresh catalogue, sorted by category, label, then id.
tl::expected<std::vector<BuiltinAppToolInfo>, std::string> get_builtin_app_tools();

void register_tool_commands(CommandTable& table);

}  // namespace zentova::commands::tools
