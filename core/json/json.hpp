#pragma once

// JSON and YAML values. Two value types, never mixed by accident:
//   Json        generic values; object keys kept in ascending byte order
//   OrderedJson records written in their declared field order
// The typed reader that reports the reader texts ("missing field `x`", ...) is in
// core/json/reader.hpp.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"

namespace zentova::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

enum class JsonMode {
  Strict,  // a key given twice in one object fails with "duplicate field `x`"
  Value,   // a key given twice keeps the last value
};

// Nesting deeper than this fails ("recursion limit exceeded") instead of exhausting the stack.
inline constexpr std::size_t kJsonMaxDepth = 512;

// Parses one JSON document (RFC 8259; surrounding white space allowed, nothing else after it).
// Errors read like "expected value at line 1 column 1" or "duplicate field `id` at line 3
// column 7".
Result<Json, std::string> parse_json(std::string_view text, JsonMode mode = JsonMode::Strict);
Result<OrderedJson, std::string> parse_ordered_json(std::string_view text,
                                                    JsonMode mode = JsonMode::Strict);

// Compact (indent < 0) or pretty text. Never throws: invalid UTF-8 in strings is replaced with
// U+FFFD.
std::string dump_json(const Json& value, int indent = -1);
std::string dump_json(const OrderedJson& value, int indent = -1);

// What a store writer calls instead of dump_json: refuses, before any text is made, a value its
// reader would refuse (nesting deeper than kJsonMaxDepth), so a store never holds a file that
// every later load fails on. The depth walk is iterative, so any depth is safe to check.
Result<void, std::string> check_json_depth(const Json& value);
Result<void, std::string> check_json_depth(const OrderedJson& value);
Result<std::string, std::string> dump_storable_json(const Json& value, int indent = -1);
Result<std::string, std::string> dump_storable_json(const OrderedJson& value, int indent = -1);
// The same rule for JSON text made elsewhere (strings are skipped, brackets counted).
Result<void, std::string> check_json_text_depth(std::string_view text);

// Converts between the two value types (object keys re-sorted or kept in their current order).
OrderedJson to_ordered_json(const Json& value);
Json to_json_value(const OrderedJson& value);

// Parses one YAML document into the same value model. Plain scalars follow the YAML 1.2 core
// schema (null, booleans, integers, floats, else text); quoted scalars stay text. A mapping key
// given twice fails with "duplicate field `x`". An empty document is null.
Result<Json, std::string> parse_yaml(std::string_view text);
Result<OrderedJson, std::string> parse_ordered_yaml(std::string_view text);

}  // namespace zentova::core
