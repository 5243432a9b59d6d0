#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/domain/tools/tool_definition.hpp"

namespace zentova::domain::tools {

// The texts of the eight built-in tool documents, embedded at build time.
struct BuiltinToolDocument {
  std::string_view file_name;  // "file_system.json", ...
  ToolCategory::Kind category;
  std::string_view text;
};
const std::vector<BuiltinToolDocument>& builtin_tool_documents();

// The planning tool, defined in code.
ToolDefinition todo_write_definition();

namespace registry {

// The catalogue: definitions by name. Listing order is unspecified; consumers that show a list
// sort it themselves.
class ToolRegistry {
 public:
  // A fresh registry holding the 71 built-in definitions. A document that does not load is a
  // defect of the build and ends the process with "builtin <file> must be valid: <error>".
  static ToolRegistry with_builtin_tools();

  // Later definitions with the same name replace earlier ones.
  void register_all(std::vector<ToolDefinition> definitions);

  // Exact, case-sensitive.
  std::optional<ToolDefinition> get(std::string_view name) const;
  const ToolDefinition* find(std::string_view name) const;
  std::vector<ToolDefinition> list() const;
  std::vector<ToolDefinition> get_by_category(const ToolCategory& category) const;
  std::vector<ToolDefinition> get_silent_tools() const;
  std::size_t size() const { return tools_.size(); }

 private:
  std::unordered_map<std::string, ToolDefinition> tools_;
};

}  // namespace registry

// The process-wide catalogue, built once on first use and never changed.
const registry::ToolRegistry& TOOL_REGISTRY();

}  // namespace zentova::domain::tools
