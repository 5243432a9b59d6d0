#include "desktop/infrastructure/internal_mcp/tool_listing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text/text.hpp"

namespace zentova::infra::internal_mcp {
namespace {

McpToolDescription describe(const agent::ToolSpec& spec) {
  return McpToolDescription{spec.name, spec.description,
                            sanitize_internal_mcp_input_schema(spec.input_schema)};
}

Json text_item(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }

}  // namespace

bool is_bridge_meta_tool_name(std::string_view name) {
  return name == kSearchZentovaTool || name == kCallZentovaTool || name == kSearchMcpTool ||
         name == kCallMcpTool;
}

Json McpToolDescription::to_json() const {
  Json out = {{"name", name}, {"inputSchema", input_schema}};
  if (description) out["description"] = *description;
  return out;
}

std::vector<McpToolDescription> exposed_tools(const agent::ToolRegistry& registry,
                                              std::string_view server_name) {
  std::vector<agent::ToolSpec> kept;
  if (server_name == kAppToolsServerName) {
    kept.push_back(search_zentova_tool_spec());
    kept.push_back(call_zentova_tool_spec());
    for (std::string_view name : {kSearchMcpTool, kCallMcpTool}) {
      if (auto spec = registry.spec(name)) kept.push_back(std::move(*spec));
    }
    if (auto chart = registry.spec("render_chart"); chart && registry.handler("render_chart")) {
      kept.push_back(std::move(*chart));
    }
  } else {
    for (auto& spec : registry.specs()) {
      if (registry.handler(spec.name)) kept.push_back(std::move(spec));
    }
  }
  agent::sort_tool_specs_by_name(kept);
  std::vector<McpToolDescription> out;
  out.reserve(kept.size());
  for (const auto& spec : kept) out.push_back(describe(spec));
  return out;
}

Json tool_call_result(const agent::ToolOutput& output) {
  Json content = Json::array({text_item(output.output)});
  if (output.images) {
    for (const auto& image : *output.images) {
      content.push_back(
          Json{{"type", "image"}, {"data", image.data}, {"mimeType", image.media_type}});
    }
  }
  return Json{{"content", std::move(content)}, {"isError", output.is_error}};
}

Result<std::string, std::string> encode_tool_json(const Json& value) {
  auto text = core::dump_storable_json(value, 2);
  if (!text) return tl::unexpected("Failed to encode MCP discovery result: " + text.error());
  return text;
}

std::optional<std::uint64_t> deserialize_optional_usize_from_integerish(
    const core::JsonCursor& cursor) {
  const Json& value = cursor.value();
  if (value.is_null()) return std::nullopt;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) {
      cursor.fail("limit must be non-negative");
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) {
      cursor.fail("limit must be an integer");
      return std::nullopt;
    }
    if (number < 0) {
      cursor.fail("limit must be non-negative");
      return std::nullopt;
    }
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (number > kTwoTo64) {
      cursor.fail("limit is too large");
      return std::nullopt;
    }
    if (number == kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(number);
  }
  cursor.fail("limit must be an integer");
  return std::nullopt;
}

Json sanitize_internal_mcp_input_schema(Json schema) {
  if (schema.is_object()) {
    for (const char* key : {"oneOf", "allOf", "anyOf"}) schema.erase(key);
  }
  return schema;
}

std::string truncate_for_search(std::string_view text, std::size_t max_chars) {
  if (core::scalar_count(text) <= max_chars) return std::string(text);
  return core::truncate_scalars(text, max_chars) + "...";
}

Json get_tool_name_property() {
  return Json{{"type", "string"}, {"description", "Exact tool name to fetch when mode is get."}};
}

Json search_limit_property(std::string_view description) {
  return Json{{"type", "integer"},
              {"minimum", 1},
              {"maximum", 50},
              {"description", std::string(description)}};
}

agent::ToolSpec search_zentova_tool_spec() {
  agent::ToolSpec spec(
      std::string(kSearchZentovaTool),
      "Search Zentova app tools without injecting every tool schema into chat. Use list to see "
      "available tool names, search to find relevant tools, and get to fetch one full schema "
      "before calling it. If render_chart is not directly visible in the runtime tool list, "
      "discover it here and call it with call_zentova_tool. Search briefs are not rendered "
      "through tools; emit a typed <visualization> block with kind search_brief in assistant "
      "content. For chat/session/thread/channel management, search here first. Use "
      "zentova_list_active for active projects/sessions, coordination_create_chat plus "
      "coordination_send_message for create-and-send requests, "
      "coordination_wait_for_completion to observe an existing coordination chat, and "
      "chat_archive/chat_delete for normal chat lifecycle management.",
      Json{{"type", "object"},
           {"properties",
            {{"mode",
              {{"type", "string"},
               {"enum", {"list", "search", "get"}},
               {"description",
                "list returns concise available tool names; search returns bounded matches; get "
                "returns one full schema."}}},
             {"query",
              {{"type", "string"},
               {"description",
                "Case-insensitive search text matched against tool name, description, and input "
                "schema. Multi-word queries match when any meaningful term matches."}}},
             {"tool_name", get_tool_name_property()},
             {"limit", search_limit_property(
                           "Maximum number of concise matches to return. Defaults to 20.")}}}});
  spec.parallel_safe = true;
  return spec;
}

agent::ToolSpec call_zentova_tool_spec() {
  agent::ToolSpec spec(
      std::string(kCallZentovaTool),
      "Call a Zentova app tool by name. For tools named in the system prompt's Common Zentova "
      "Tool Shortcuts, pass the documented arguments directly. For other tools, discover the "
      "schema first with search_zentova_tool.",
      Json{{"type", "object"},
           {"properties",
            {{"tool_name",
              {{"type", "string"}, {"description", "Exact Zentova app tool name to call."}}},
             {"arguments",
              {{"type", "object"},
               {"description", "Arguments for the selected Zentova app tool."}}}}},
           {"required", {"tool_name"}}});
  spec.mutating = true;
  return spec;
}

std::optional<core::JsonCursor> optional_aliased(const core::JsonRecord& record,
                                                 std::string_view field, std::string_view alias) {
  std::optional<core::JsonCursor> found = record.optional(field);
  const bool has_field = record.has(field);
  for (auto& [key, cursor] : record.other_members()) {
    if (key != alias) continue;
    if (has_field) {
      cursor.fail("duplicate field `" + std::string(field) + "`");
      return std::nullopt;
    }
    if (!cursor.is_null()) found = cursor;
  }
  return found;
}

std::size_t clamp_search_limit(std::optional<std::uint64_t> limit) {
  const std::uint64_t value = limit.value_or(20);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(value, 1, 50));
}

}  // namespace zentova::infra::internal_mcp
