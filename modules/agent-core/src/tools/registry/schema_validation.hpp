#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "modules/agent-core/src/tools/registry/tool_types.hpp"

namespace zentova::agent {

// Checks tool input against the small subset of JSON Schema a tool can rely on: "enum", "type",
// "items", "required", "properties" and "additionalProperties": false. Anything else in a schema
// is ignored. The error is one message naming the offending place ("$.files[2] must be a
// string"). Schemas and values nested deeper than kMaxSchemaDepth give an error instead of
// exhausting the stack.
using SchemaCheck = tl::expected<void, std::string>;

inline constexpr std::size_t kMaxSchemaDepth = 128;

SchemaCheck validate_tool_input_against_schema(const nlohmann::json& input, const ToolSpec& spec);
SchemaCheck validate_json_value_against_schema(const nlohmann::json& value,
                                               const nlohmann::json& schema, std::string_view path);
SchemaCheck validate_object_against_schema(const nlohmann::json& value,
                                           const nlohmann::json& schema, std::string_view path);
// The text members of a "type" array, in order.
std::vector<std::string> schema_type_names(const nlohmann::json& types);

// JSON equality as "enum" needs it: numbers must share their class (non-negative integer,
// negative integer, floating point), so 1 and 1.0 differ. Values nested deeper than
// kMaxSchemaDepth compare unequal.
bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace zentova::agent
