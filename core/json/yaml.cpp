#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/json/json.hpp"
#include "core/json/source_map.hpp"

namespace zentova::core {

namespace {

// Alias expansion can multiply a small document into billions of values; bound the total.
constexpr std::size_t kYamlMaxValues = 2'000'000;

bool all_of(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_dec(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

template <class J>
bool integer_value(std::string_view digits, int base, bool negative, J& out) {
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  if (!negative) {
    out = magnitude;
    return true;
  }
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (magnitude > kMinMagnitude) return false;
  out = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(magnitude);
  return true;
}

// YAML 1.2 core schema resolution of a plain scalar.
template <class J>
J resolve_plain(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return J(nullptr);
  if (s == "true" || s == "True" || s == "TRUE") return J(true);
  if (s == "false" || s == "False" || s == "FALSE") return J(false);
  std::string_view v = s;
  const bool negative = v.front() == '-';
  std::string_view unsigned_part = v;
  if (v.front() == '-' || v.front() == '+') unsigned_part.remove_prefix(1);
  J out;
  // Integers beyond 64 bits fall through to floating point.
  if (all_of(unsigned_part, is_dec) && integer_value(unsigned_part, 10, negative, out)) return out;
  if (v.size() > 2 && v.substr(0, 2) == "0o" && all_of(v.substr(2), is_oct)) {
    if (integer_value(v.substr(2), 8, false, out)) return out;
  }
  if (v.size() > 2 && v.substr(0, 2) == "0x" && all_of(v.substr(2), is_hex)) {
    if (integer_value(v.substr(2), 16, false, out)) return out;
  }
  if (is_core_float(v)) {
    double d = 0;
    const char* first = v.data() + (v.front() == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(first, v.data() + v.size(), d);
    if (ptr == v.data() + v.size() && (ec == std::errc() || ec == std::errc::result_out_of_range)) {
      if (ec == std::errc::result_out_of_range) {
        // Too large becomes infinity, too small zero.
        d = std::strtod(std::string(v).c_str(), nullptr);
      }
      return J(d);
    }
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return J(negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity());
  }
  if (v == ".nan" || v == ".NaN" || v == ".NAN") {
    return J(std::numeric_limits<double>::quiet_NaN());
  }
  return J(s);
}

class LineIndex {
 public:
  explicit LineIndex(std::string_view text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }
  std::size_t offset(const YAML::Mark& mark) const {
    if (mark.line < 0 || static_cast<std::size_t>(mark.line) >= starts_.size()) return 0;
    return starts_[static_cast<std::size_t>(mark.line)] +
           static_cast<std::size_t>(std::max(mark.column, 0));
  }

 private:
  std::vector<std::size_t> starts_;
};

std::string at_mark(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

template <class J>
class Converter {
 public:
  explicit Converter(const LineIndex* lines) : lines_(lines) {}

  bool convert(const YAML::Node& node, J& out, SourceNode* source, std::size_t depth) {
    if (++values_ > kYamlMaxValues) return error("repetition limit exceeded", node.Mark());
    if (depth > kJsonMaxDepth) return error("recursion limit exceeded", node.Mark());
    if (source != nullptr && lines_ != nullptr) {
      source->start = source->end = lines_->offset(node.Mark());
    }
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        out = node.Tag() == "tag:yaml.org,2002:str" ? J("") : J(nullptr);
        return true;
      case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        // "!" marks a quoted or block scalar: always text.
        if (tag == "!" || tag == "tag:yaml.org,2002:str") {
          out = node.Scalar();
        } else {
          out = resolve_plain<J>(node.Scalar());
        }
        return true;
      }
      case YAML::NodeType::Sequence: {
        out = J::array();
        for (const auto& item : node) {
          SourceNode* child = source != nullptr ? &source->children.emplace_back() : nullptr;
          J value;
          if (!convert(item, value, child, depth + 1)) return false;
          out.push_back(std::move(value));
        }
        return true;
      }
      case YAML::NodeType::Map: {
        out = J::object();
        for (const auto& member : node) {
          const YAML::Node& key_node = member.first;
          if (!key_node.IsScalar() && !key_node.IsNull()) {
            return error("mapping key must be a string", key_node.Mark());
          }
          std::string key = key_node.IsScalar() ? key_node.Scalar() : std::string();
          if (out.contains(key)) return error("duplicate field `" + key + "`", key_node.Mark());
          SourceNode* child = nullptr;
          if (source != nullptr) {
            child = &source->children.emplace_back();
            child->key_end = lines_ != nullptr ? lines_->offset(key_node.Mark()) : 0;
          }
          J value;
          if (!convert(member.second, value, child, depth + 1)) return false;
          const auto inserted = out.emplace(std::move(key), std::move(value)).first;
          if (child != nullptr) child->key = &inserted.key();
        }
        return true;
      }
    }
    out = nullptr;
    return true;
  }

  std::string take_error() { return std::move(error_); }

 private:
  bool error(std::string message, const YAML::Mark& mark) {
    error_ = std::move(message) + at_mark(mark);
    return false;
  }

  const LineIndex* lines_;
  std::size_t values_ = 0;
  std::string error_;
};

template <class J>
Result<J, std::string> parse_yaml_any(std::string_view text, SourceMap* map) {
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    std::optional<LineIndex> lines;
    SourceNode* source = nullptr;
    if (map != nullptr) {
      lines.emplace(text);
      map->text = text;
      map->syntax = SourceSyntax::Yaml;
      map->root = SourceNode{};
      source = &map->root;
    }
    Converter<J> converter(lines ? &*lines : nullptr);
    J value;
    if (!converter.convert(root, value, source, 0)) return fail(converter.take_error());
    return value;
  } catch (const YAML::Exception& e) {
    return fail(e.msg + at_mark(e.mark));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace

Result<Json, std::string> parse_yaml(std::string_view text) {
  return parse_yaml_any<Json>(text, nullptr);
}

Result<OrderedJson, std::string> parse_ordered_yaml(std::string_view text) {
  return parse_yaml_any<OrderedJson>(text, nullptr);
}

Result<Json, std::string> parse_yaml_mapped(std::string_view text, SourceMap* map) {
  return parse_yaml_any<Json>(text, map);
}

}  // namespace zentova::core
