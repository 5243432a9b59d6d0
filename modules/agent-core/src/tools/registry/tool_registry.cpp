#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text/text.hpp"
#include "modules/agent-core/src/tool_approval/tool_names.hpp"
#include "modules/agent-core/src/tools/registry/schema_validation.hpp"

namespace zentova::agent {
namespace {

std::string bracketed_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  out += ']';
  return out;
}

void add_aliases(std::unordered_map<std::string, std::set<std::string>>& index,
                 const std::string& name) {
  for (auto& alias : tool_name_aliases(name)) index[std::move(alias)].insert(name);
}

}  // namespace

std::string ToolRegistryValidationError::to_string() const {
  return "tool registry invariant violated: handlers without specs = " +
         bracketed_names(handlers_without_specs) +
         ", specs without handlers = " + bracketed_names(specs_without_handlers);
}

// The alias index depends only on the set of registered names, so a registration that adds a
// name extends the index by that name's aliases and a replacement leaves it as it is: the same
// index a full rebuild gives, without rebuilding for every one of hundreds of registrations.
void ToolRegistry::register_spec(ToolSpec spec) {
  std::string name = spec.name;
  const bool added = !contains(name);
  auto it = specs_.insert_or_assign(std::move(name), std::move(spec)).first;
  if (added) add_aliases(alias_index_, it->first);
}

void ToolRegistry::register_handler(std::string name, SharedToolHandler handler) {
  const bool added = !contains(name);
  auto it = handlers_.insert_or_assign(std::move(name), std::move(handler)).first;
  if (added) add_aliases(alias_index_, it->first);
}

void ToolRegistry::index_tool_aliases() {
  std::unordered_map<std::string, std::set<std::string>> index;
  for (const auto& [name, spec] : specs_) add_aliases(index, name);
  for (const auto& [name, handler] : handlers_) add_aliases(index, name);
  alias_index_ = std::move(index);
}

bool ToolRegistry::contains(std::string_view name) const {
  const std::string key(name);
  return specs_.contains(key) || handlers_.contains(key);
}

std::optional<std::string> ToolRegistry::resolve_tool_name(std::string_view name) const {
  const std::string trimmed = core::trim(name);
  if (trimmed.empty()) return std::nullopt;
  if (contains(trimmed)) return trimmed;

  if (auto parts = parse_mcp_double_underscore_name(trimmed)) {
    std::string candidate = "mcp_" + parts->server + "_" + parts->tool;
    if (contains(candidate)) return candidate;
    if (contains(parts->tool)) return parts->tool;
  }

  std::set<std::string> claimants;
  for (const auto& alias : tool_name_aliases(trimmed)) {
    auto it = alias_index_.find(alias);
    if (it == alias_index_.end()) continue;
    claimants.insert(it->second.begin(), it->second.end());
    // Two claimants already make the alias ambiguous; no tie-break.
    if (claimants.size() > 1) return std::nullopt;
  }
  if (claimants.size() == 1) return *claimants.begin();
  return std::nullopt;
}

std::optional<ToolSpec> ToolRegistry::spec(std::string_view name) const {
  if (const ToolSpec* found = find_spec(name)) return *found;
  return std::nullopt;
}

const ToolSpec* ToolRegistry::find_spec(std::string_view name) const {
  auto it = specs_.find(std::string(name));
  return it == specs_.end() ? nullptr : &it->second;
}

SharedToolHandler ToolRegistry::handler(std::string_view name) const {
  auto it = handlers_.find(std::string(name));
  return it == handlers_.end() ? nullptr : it->second;
}

std::vector<ToolSpec> ToolRegistry::specs() const {
  std::vector<ToolSpec> out;
  out.reserve(specs_.size());
  for (const auto& [name, spec] : specs_) out.push_back(spec);
  return out;
}

tl::expected<void, ToolRegistryValidationError> ToolRegistry::validate() const {
  ToolRegistryValidationError error;
  for (const auto& [name, handler] : handlers_) {
    if (!specs_.contains(name)) error.handlers_without_specs.push_back(name);
  }
  for (const auto& [name, spec] : specs_) {
    const bool needs_handler =
        spec.kind == ToolSpecKind::Standard || spec.kind == ToolSpecKind::Mcp;
    if (needs_handler && !handlers_.contains(name)) error.specs_without_handlers.push_back(name);
  }
  if (error.handlers_without_specs.empty() && error.specs_without_handlers.empty()) return {};
  std::sort(error.handlers_without_specs.begin(), error.handlers_without_specs.end());
  std::sort(error.specs_without_handlers.begin(), error.specs_without_handlers.end());
  return tl::unexpected(std::move(error));
}

void ToolRegistry::retain_only(const std::vector<std::string>& names) {
  std::unordered_set<std::string> keep;
  for (const auto& name : names) {
    std::string trimmed = core::trim(name);
    if (!trimmed.empty()) keep.insert(std::move(trimmed));
  }
  std::erase_if(specs_, [&](const auto& entry) { return !keep.contains(entry.first); });
  std::erase_if(handlers_, [&](const auto& entry) { return !keep.contains(entry.first); });
  index_tool_aliases();
}

ToolResult ToolRegistry::dispatch_resolved(std::string_view resolved_name,
                                           ToolInvocation invocation) const {
  SharedToolHandler tool = handler(resolved_name);
  if (!tool) return tl::unexpected(ToolError::not_found(invocation.name));
  const ToolSpec* found = find_spec(resolved_name);
  if (found == nullptr) return tl::unexpected(ToolError::not_found(invocation.name));
  if (auto checked = validate_tool_input_against_schema(invocation.input, *found); !checked) {
    return tl::unexpected(ToolError::execution(
        "Invalid input for tool '" + std::string(resolved_name) + "': " + checked.error()));
  }
  invocation.name = std::string(resolved_name);
  return tool->handle(std::move(invocation));
}

std::set<std::string> ToolRegistry::alias_claimants(std::string_view alias) const {
  auto it = alias_index_.find(std::string(alias));
  return it == alias_index_.end() ? std::set<std::string>{} : it->second;
}

}  // namespace zentova::agent
