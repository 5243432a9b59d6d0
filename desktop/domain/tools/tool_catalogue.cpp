#include "desktop/domain/tools/tool_catalogue.hpp"

#include <algorithm>

#include "desktop/domain/tools/silent_tools.hpp"

#include <cstdio>
#include <cstdlib>

namespace zentova::domain::tools {

ToolDefinition todo_write_definition() {
  ToolDefinition definition(
      "todo_write",
      "Create or update a short plan (todo list) for the current task. Call this BEFORE "
      "starting non-trivial, multi-step work, then update it as you go: mark exactly one item "
      "'in_progress' while you work on it and 'completed' the moment it is done. Skip it for "
      "trivial single-step requests. Pass the FULL list every time (it replaces the previous "
      "plan).",
      ToolCategory::Kind::Planning);
  definition.parameters.push_back(ToolParameter{
      "todos",
      "The complete ordered plan as a JSON array. Each item is an object: {\"id\": optional "
      "stable string, \"content\": imperative step description, \"status\": one of \"pending\" "
      "| \"in_progress\" | \"completed\"}. Always send the whole list; it replaces the prior "
      "plan.",
      ParameterType::Array, true});
  return definition;
}

namespace registry {

ToolRegistry ToolRegistry::with_builtin_tools() {
  ToolRegistry registry;
  const auto& documents = builtin_tool_documents();
  auto load = [&](const BuiltinToolDocument& document) {
    auto loaded = load_tools_from_json_str(document.text, ToolCategory(document.category));
    if (!loaded) {
      std::fprintf(stderr, "builtin %.*s must be valid: %s\n",
                   static_cast<int>(document.file_name.size()), document.file_name.data(),
                   loaded.error().c_str());
      std::abort();
    }
    registry.register_all(std::move(*loaded));
  };
  // The planning tool comes after the memory document, as the catalogue has always listed it.
  for (const auto& document : documents) {
    load(document);
    if (document.category == ToolCategory::Kind::Memory) {
      registry.register_all({todo_write_definition()});
    }
  }
  return registry;
}

void ToolRegistry::register_all(std::vector<ToolDefinition> definitions) {
  for (auto& definition : definitions) {
    std::string name = definition.name;
    tools_.insert_or_assign(std::move(name), std::move(definition));
  }
}

std::optional<ToolDefinition> ToolRegistry::get(std::string_view name) const {
  if (const auto* found = find(name)) return *found;
  return std::nullopt;
}

const ToolDefinition* ToolRegistry::find(std::string_view name) const {
  auto it = tools_.find(std::string(name));
  return it == tools_.end() ? nullptr : &it->second;
}

std::vector<ToolDefinition> ToolRegistry::list() const {
  std::vector<ToolDefinition> out;
  out.reserve(tools_.size());
  for (const auto& [name, definition] : tools_) out.push_back(definition);
  return out;
}

std::vector<ToolDefinition> ToolRegistry::get_by_category(const ToolCategory& category) const {
  std::vector<ToolDefinition> out;
  for (const auto& [name, definition] : tools_) {
    if (definition.category == category) out.push_back(definition);
  }
  return out;
}

std::vector<ToolDefinition> ToolRegistry::get_silent_tools() const {
  std::vector<ToolDefinition> out;
  for (const auto& [name, definition] : tools_) {
    if (definition.is_silent || is_builtin_silent_tool(name)) out.push_back(definition);
  }
  return out;
}

}  // namespace registry

bool is_builtin_silent_tool(std::string_view name) {
  return std::find(BUILTIN_SILENT_TOOLS.begin(), BUILTIN_SILENT_TOOLS.end(), name) !=
         BUILTIN_SILENT_TOOLS.end();
}

const registry::ToolRegistry& TOOL_REGISTRY() {
  static const registry::ToolRegistry instance = registry::ToolRegistry::with_builtin_tools();
  return instance;
}

}  // namespace zentova::domain::tools
