#pragma once

// The two meta-tools through which an agent finds and runs the application's own tools:
// search_zentova_tool (list, search, get) and call_zentova_tool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/infrastructure/internal_mcp/app_tool_dispatch.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::infra::internal_mcp {

enum class SearchZentovaToolMode { List, Search, Get };

struct SearchZentovaToolParams {
  SearchZentovaToolMode mode = SearchZentovaToolMode::List;
  std::optional<std::string> query;
  std::optional<std::string> tool_name;
  std::optional<std::uint64_t> limit;
};

struct CallZentovaToolParams {
  std::string tool_name;
  std::optional<core::Json> arguments;
};

// Specs with a handler under their exact name, the four meta-tool names left out.
std::vector<agent::ToolSpec> searchable_zentova_specs(const agent::ToolRegistry& registry);
// Split at characters other than ASCII letters, digits and "_", parts under two bytes and
// stop words dropped; order and repeats kept.
std::vector<std::string> zentova_tool_query_terms(std::string_view normalized_query);
bool zentova_query_requests_create(std::string_view query);

// The search result object (before it is written as text).
core::Json search_zentova_tools(const agent::ToolRegistry& registry,
                                const SearchZentovaToolParams& params);
// Pretty JSON text of list, search or get, or the error text.
Result<std::string, std::string> handle_search_zentova_tool(const agent::ToolRegistry& registry,
                                                            const std::optional<core::Json>& input);

Result<CallZentovaToolParams, std::string> decode_call_zentova_tool_params(
    const std::optional<core::Json>& input);
// The MCP tools/call result of the target, or a JSON-RPC code and message.
tl::expected<core::Json, DispatchError> handle_call_zentova_tool(
    const std::optional<std::string>& working_dir, const std::optional<core::Json>& input,
    const agent::ToolRegistry& registry, const std::optional<std::string>& conversation_id,
    const RelayEndpoint& relay);

bool is_call_zentova_tool_name(std::string_view name);
bool is_internal_tools_server_alias(std::string_view name);
std::string normalize_internal_scheduled_tool_name(std::string_view name);
std::string scheduled_run_command_rejection();

// Registers the two meta-tools with handlers that build a fresh bridge runtime per call and
// shut it down afterwards (the application's own agent carries them).
void register_lazy_zentova_tools(agent::ToolRegistry& registry);

}  // namespace zentova::infra::internal_mcp
