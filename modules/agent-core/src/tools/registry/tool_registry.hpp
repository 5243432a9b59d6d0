#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/agent-core/src/tools/registry/tool_types.hpp"

namespace zentova::agent {

struct ToolRegistryValidationError {
  std::vector<std::string> handlers_without_specs;  // sorted ascending
  std::vector<std::string> specs_without_handlers;  // sorted ascending

  // "tool registry invariant violated: handlers without specs = [...], specs without handlers =
  // [...]", names double-quoted and separated by ", ".
  std::string to_string() const;

  bool operator==(const ToolRegistryValidationError&) const = default;
};

// The tool table of one agent run. No internal lock: registration needs exclusive access, every
// other operation may run concurrently.
class ToolRegistry {
 public:
  ToolRegistry() = default;

  // Insert or replace; the alias index then reflects the registered names.
  void register_spec(ToolSpec spec);
  void register_handler(std::string name, SharedToolHandler handler);

  // Rebuilds the alias index from scratch (registrars that insert by other means call it).
  void index_tool_aliases();

  // The registered name a model-used name stands for: the trimmed exact name, the MCP
  // double-underscore form, then an alias that exactly one registered tool claims.
  std::optional<std::string> resolve_tool_name(std::string_view name) const;

  // Exact, untrimmed lookups.
  std::optional<ToolSpec> spec(std::string_view name) const;
  const ToolSpec* find_spec(std::string_view name) const;
  SharedToolHandler handler(std::string_view name) const;

  // All specs, in no defined order.
  std::vector<ToolSpec> specs() const;

  tl::expected<void, ToolRegistryValidationError> validate() const;

  // Keeps only the names given (trimmed, blanks skipped, exact match, no aliases).
  void retain_only(const std::vector<std::string>& names);

  // Validates the input against the tool's schema and runs the handler under the resolved name.
  ToolResult dispatch_resolved(std::string_view resolved_name, ToolInvocation invocation) const;

  std::size_t spec_count() const { return specs_.size(); }
  std::size_t handler_count() const { return handlers_.size(); }
  // The registered names claiming an alias (empty when none); for diagnostics and tests.
  std::set<std::string> alias_claimants(std::string_view alias) const;

 private:
  bool contains(std::string_view name) const;

  std::unordered_map<std::string, SharedToolHandler> handlers_;
  std::unordered_map<std::string, ToolSpec> specs_;
  std::unordered_map<std::string, std::set<std::string>> alias_index_;
};

}  // namespace zentova::agent
