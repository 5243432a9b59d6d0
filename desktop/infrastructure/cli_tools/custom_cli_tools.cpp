#include "desktop/infrastructure/cli_tools/custom_cli_tools.hpp"

#include <cstdlib>
#include <system_error>

#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::cli_tools {
namespace {

Result<CustomCliTool, std::string> decode_tool(const core::Json& value, std::size_t index) {
  const std::string where = "customTools[" + std::to_string(index) + "]";
  if (!value.is_object()) return tl::unexpected(where + ": invalid type, expected an object");
  CustomCliTool tool;
  for (const char* key : {"name", "path"}) {
    auto it = value.find(key);
    if (it == value.end()) return tl::unexpected(where + ": missing field `" + key + "`");
    if (!it->is_string()) {
      return tl::unexpected(where + ": invalid type for `" + key + "`, expected a string");
    }
    (std::string_view(key) == "name" ? tool.name : tool.path) = it->get<std::string>();
  }
  if (auto it = value.find("description"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) {
      return tl::unexpected(where + ": invalid type for `description`, expected a string");
    }
    tool.description = it->get<std::string>();
  }
  return tool;
}

}  // namespace

std::filesystem::path custom_tools_path() {
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home && core::is_valid_utf8(home) ? home : ".";
  return base / ".zentova" / "cli_tools.json";
}

Result<std::vector<CustomCliTool>, std::string> load_custom_tools() {
  const auto path = custom_tools_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return std::vector<CustomCliTool>{};
  auto text = core::read_utf8_file(path);
  if (!text) return tl::unexpected("Failed to read " + path.string() + ": " + text.error());
  auto parse_error = [&](const std::string& cause) {
    return tl::unexpected("Failed to parse " + path.string() + ": " + cause);
  };
  auto document = core::parse_json(*text, core::JsonMode::Value);
  if (!document) return parse_error(document.error());
  if (!document->is_object()) return parse_error("invalid type, expected an object");
  auto list = document->find("customTools");
  if (list == document->end()) return parse_error("missing field `customTools`");
  if (!list->is_array()) return parse_error("invalid type for `customTools`, expected an array");
  std::vector<CustomCliTool> tools;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto tool = decode_tool((*list)[i], i);
    if (!tool) return parse_error(tool.error());
    tools.push_back(std::move(*tool));
  }
  return tools;
}

Result<std::optional<CustomCliTool>, std::string> find_custom_tool(std::string_view name) {
  auto tools = load_custom_tools();
  if (!tools) return tl::unexpected(tools.error());
  const std::string wanted = core::trim(name);
  for (auto& tool : *tools) {
    if (core::ascii_iequals(tool.name, wanted)) return std::optional<CustomCliTool>(tool);
  }
  return std::optional<CustomCliTool>();
}

}  // namespace zentova::infra::cli_tools
