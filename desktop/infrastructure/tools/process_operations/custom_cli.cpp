#include <system_error>

#include "core/text/text.hpp"
#include "desktop/infrastructure/cli_tools/custom_cli_tools.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"

namespace zentova::infra::tools::managed {

std::string custom_tool_id(std::string_view name) {
  std::string id = "custom_";
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t at = pos;
    core::decode_utf8_at(name, pos);
    const char c = name[at];
    if (pos - at == 1 && c >= 'A' && c <= 'Z') {
      id += static_cast<char>(c - 'A' + 'a');
    } else if (pos - at == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      id += c;
    } else {
      id += '_';
    }
  }
  return id;
}

ToolOutput custom_cli_command(const nlohmann::json& input, const WorkingDir& working_dir) {
  const nlohmann::json object = input.is_object() ? input : nlohmann::json::object();
  auto name_it = object.find("tool_name");
  const std::string wanted = name_it != object.end() && name_it->is_string()
                                 ? core::trim(name_it->get<std::string>())
                                 : "";
  if (wanted.empty()) return ToolOutput::error("Missing required parameter: tool_name");
  auto found = cli_tools::find_custom_tool(wanted);
  if (!found) return ToolOutput::error(found.error());
  if (!*found) {
    auto all = cli_tools::load_custom_tools();
    if (!all || all->empty()) {
      return ToolOutput::error(
          "No custom CLI tools are configured yet. Add one in Advanced > CLI Tools.");
    }
    std::vector<std::string> names;
    for (const auto& tool : *all) names.push_back(tool.name);
    return ToolOutput::error("Unknown custom tool '" + wanted +
                             "'. Configured tools: " + core::join(names, ", "));
  }
  const cli_tools::CustomCliTool& tool = **found;
  auto args = parse_optional_args_array(object);
  if (!args) return ToolOutput::error(args.error());
  std::error_code ec;
  if (!std::filesystem::exists(tool.path, ec)) {
    return ToolOutput::error("Configured path for custom tool '" + tool.name +
                             "' no longer exists: " + tool.path);
  }
  auto paths = ensure_managed_tool_paths(custom_tool_id(tool.name));
  if (!paths) return ToolOutput::error(paths.error());
  const auto dir = process_operations::resolve_working_dir(object, working_dir);
  auto run = run_external_command(tool.name, std::filesystem::path(tool.path), *args, dir,
                                  paths->root, managed_env_for_tool(*paths), stop_check_from_now());
  if (run) return render_process_output(tool.name, *run);
  if (run.error().not_found) {
    return ToolOutput::error("Custom tool '" + tool.name + "' was not found at " + tool.path);
  }
  return ToolOutput::error("Error executing custom tool '" + tool.name +
                           "': " + run.error().message);
}

}  // namespace zentova::infra::tools::managed
