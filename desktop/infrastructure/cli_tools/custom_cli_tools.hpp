#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"

// The programs the user registered as custom command-line tools, kept in
// ~/.zentova/cli_tools.json ({"customTools": [{"name", "path", "description"}...]}).
namespace zentova::infra::cli_tools {

struct CustomCliTool {
  std::string name;
  std::string path;
  std::optional<std::string> description;
};

// ~/.zentova/cli_tools.json ("." stands for the home folder when HOME is unset).
std::filesystem::path custom_tools_path();

// The stored list in stored order; no file gives an empty list. Errors: "Failed to read {path}:
// {cause}" and "Failed to parse {path}: {cause}".
Result<std::vector<CustomCliTool>, std::string> load_custom_tools();

// The first stored tool whose name equals `name` (trimmed) ignoring ASCII case; a load error is
// passed on.
Result<std::optional<CustomCliTool>, std::string> find_custom_tool(std::string_view name);

}  // namespace zentova::infra::cli_tools
