#pragma once

// Where each value of a parsed document stood in its text, so that reader errors can name a
// line and column. Built beside the value tree (the value tree itself is not touched).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace zentova::core {

struct SourceNode {
  std::size_t start = 0;             // offset of the value's first byte
  std::size_t end = 0;               // one past its last byte
  std::size_t key_end = 0;           // object members: one past the key's closing quote
  const std::string* key = nullptr;  // object members: the key, as stored in the value
  std::vector<SourceNode> children;  // array elements, or object members in document order
};

enum class SourceSyntax { Json, Yaml };

struct SourceMap {
  std::string_view text;  // must outlive the reads that use the map
  SourceSyntax syntax = SourceSyntax::Json;
  SourceNode root;
};

// " at line L column C" for the position after `consumed` bytes (column 0 when nothing of the
// line is consumed yet).
std::string source_position_suffix(std::string_view text, std::size_t consumed);

// The parsers of json.hpp that also fill `map` (when not null) for the document they return. The
// map points into the returned value: it is valid while that value lives unchanged.
Result<Json, std::string> parse_json_mapped(std::string_view text, JsonMode mode, SourceMap* map);
Result<Json, std::string> parse_yaml_mapped(std::string_view text, SourceMap* map);

}  // namespace zentova::core
