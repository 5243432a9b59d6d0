#pragma once

// YAML read event by event (libyaml), keeping every scalar exactly as written together with its
// style and position, so that a typed reader can tell `null` from `'null'` and `007` from `7`.
// Aliases share the anchored node (bounded like the value parsers: at most kYamlMaxNodes values
// after expansion and kJsonMaxDepth levels of nesting); a second document is refused.
//
// The writer side (write_yaml) chooses for every text a style that reads back as the same text:
// plain, single-quoted, a literal block (with chomping and indentation indicators), or
// double-quoted where a literal block can't carry the text.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"

namespace zentova::core {

inline constexpr std::size_t kYamlMaxNodes = 2'000'000;

enum class YamlStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

struct YamlNode {
  enum class Kind { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  YamlStyle style = YamlStyle::Plain;  // scalars
  std::string text;                    // scalars: the value after YAML's own unescaping
  std::string tag;                     // an explicit tag as resolved by the parser, else empty
  std::size_t line = 0;                // 1-based position of the node's first character
  std::size_t column = 0;
  std::vector<YamlNodePtr> items;                            // sequences
  std::vector<std::pair<YamlNodePtr, YamlNodePtr>> members;  // mappings, in document order
  std::size_t size = 1;    // values in the subtree, aliases expanded
  std::size_t height = 0;  // nesting levels below this node

  bool is_scalar() const { return kind == Kind::Scalar; }
  bool is_sequence() const { return kind == Kind::Sequence; }
  bool is_mapping() const { return kind == Kind::Mapping; }
  // A plain untagged scalar: its text is subject to resolution (null, boolean, number).
  bool is_plain() const { return kind == Kind::Scalar && style == YamlStyle::Plain && tag.empty(); }
  // A YAML null: an empty plain value, "~", "null", "Null" or "NULL".
  bool is_null() const;
  // An empty plain value (nothing after the colon, or a bare "-").
  bool is_empty_plain() const { return is_plain() && text.empty(); }
};

// The single document of `text`; nullptr for a stream with no document at all (empty text,
// blanks or comments only). Errors read like "did not find expected key at line 3 column 1".
Result<YamlNodePtr, std::string> parse_yaml_document(std::string_view text);

// " at line L column C" for the node.
std::string yaml_position(const YamlNode& node);

// How the reader's errors name a node: "unit value", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string yaml_describe(const YamlNode& node);

// A plain scalar as a YAML boolean (true/True/TRUE/false/False/FALSE), else nullopt.
std::optional<bool> yaml_boolean(const YamlNode& node);

// ---- Writing ---------------------------------------------------------------------------------

// A value to write. Raw scalars are written as they stand (null, true, 42); texts get a style
// that reads back as the same text.
struct YamlOut {
  enum class Kind { Raw, Text, Sequence, Mapping };
  Kind kind = Kind::Raw;
  std::string scalar;
  std::vector<YamlOut> items;
  std::vector<std::pair<std::string, YamlOut>> members;

  static YamlOut raw(std::string token) { return {Kind::Raw, std::move(token), {}, {}}; }
  static YamlOut text(std::string value) { return {Kind::Text, std::move(value), {}, {}}; }
  static YamlOut null() { return raw("null"); }
  static YamlOut boolean(bool b) { return raw(b ? "true" : "false"); }
  static YamlOut sequence() { return {Kind::Sequence, {}, {}, {}}; }
  static YamlOut mapping() { return {Kind::Mapping, {}, {}, {}}; }
  static YamlOut optional_text(const std::optional<std::string>& value) {
    return value ? text(*value) : null();
  }
  static YamlOut texts(const std::vector<std::string>& values);

  YamlOut& add(std::string key, YamlOut value) {
    members.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  YamlOut& push(YamlOut value) {
    items.push_back(std::move(value));
    return *this;
  }
};

// Block-style YAML text of `value`, ending with a line feed. Empty sequences and mappings are
// written "[]" and "{}".
std::string write_yaml(const YamlOut& value);

// The style write_yaml uses for a text: Plain, SingleQuoted, Literal or DoubleQuoted.
YamlStyle yaml_text_style(std::string_view text);

}  // namespace zentova::core
