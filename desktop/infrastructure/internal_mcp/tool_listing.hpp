#pragma once

// What crosses the bridge for tools: the exposed list, the MCP tool result made of a tool
// output, the meta-tool specs, and the small helpers the meta-tools share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::infra::internal_mcp {

using core::Json;

inline constexpr std::string_view kAppToolsServerName = "zentova-tools";
inline constexpr std::string_view kComputerServerName = "zentova-computer";
inline constexpr std::string_view kSearchZentovaTool = "search_zentova_tool";
inline constexpr std::string_view kCallZentovaTool = "call_zentova_tool";
inline constexpr std::string_view kSearchMcpTool = "search_mcp_tool";
inline constexpr std::string_view kCallMcpTool = "call_mcp_tool";

// The four bridge meta-tool names (never search results, list entries or call targets).
bool is_bridge_meta_tool_name(std::string_view name);

struct McpToolDescription {
  std::string name;
  std::optional<std::string> description;
  Json input_schema;

  Json to_json() const;
};

// The tools a bridge server lists, sorted by name bytes (stable).
std::vector<McpToolDescription> exposed_tools(const agent::ToolRegistry& registry,
                                              std::string_view server_name);

// {"content": [text item, image items...], "isError": flag}.
Json tool_call_result(const agent::ToolOutput& output);

// Pretty JSON (two blanks), keys in byte order.
Result<std::string, std::string> encode_tool_json(const Json& value);

// The count reader of the meta-tools' "limit": null is none; see the .cpp for the table.
std::optional<std::uint64_t> deserialize_optional_usize_from_integerish(
    const core::JsonCursor& cursor);

// Top-level "oneOf", "allOf" and "anyOf" removed from an object schema.
Json sanitize_internal_mcp_input_schema(Json schema);
// The first `max_chars` scalar values, "..." appended when the text was longer.
std::string truncate_for_search(std::string_view text, std::size_t max_chars);

// Schema properties both search meta-tools share: "tool_name" for get, and "limit" (1 to 50)
// with its description.
Json get_tool_name_property();
Json search_limit_property(std::string_view description);

agent::ToolSpec search_zentova_tool_spec();
agent::ToolSpec call_zentova_tool_spec();

// Reads a field that also has an alias (tool_name / toolName); both present is the reader's
// duplicate-field error under the field's name.
std::optional<core::JsonCursor> optional_aliased(const core::JsonRecord& record,
                                                 std::string_view field, std::string_view alias);
// The effective limit: 20 when absent, 0 becomes 1, at most 50.
std::size_t clamp_search_limit(std::optional<std::uint64_t> limit);

}  // namespace zentova::infra::internal_mcp
