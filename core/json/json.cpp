#include "core/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/json/source_map.hpp"
#include "core/text/text.hpp"

namespace zentova::core {

std::string source_position_suffix(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

namespace {

// A hand-written parser: it keeps the reader's error texts and positions, refuses duplicate keys
// where asked, bounds the nesting depth and records where each value stood.
template <class J>
class Parser {
 public:
  Parser(std::string_view text, JsonMode mode) : text_(text), mode_(mode) {}

  bool parse_document(J& out, SourceNode* node) {
    skip_white_space();
    if (!parse_value(out, node, 0)) return false;
    skip_white_space();
    if (pos_ < text_.size()) return peek_error("trailing characters");
    return true;
  }

  std::string take_error() { return std::move(error_); }

 private:
  using Object = typename J::object_t;
  using Array = typename J::array_t;

  bool error_at(std::string_view message, std::size_t consumed) {
    error_ = std::string(message) + source_position_suffix(text_, consumed);
    return false;
  }
  // At the byte just read.
  bool error(std::string_view message) { return error_at(message, pos_); }
  // At the next byte, not read yet.
  bool peek_error(std::string_view message) {
    return error_at(message, std::min(text_.size(), pos_ + 1));
  }

  bool at_end() const { return pos_ >= text_.size(); }

  void skip_white_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }

  bool parse_value(J& out, SourceNode* node, std::size_t depth) {
    if (at_end()) return peek_error("EOF while parsing a value");
    if (node != nullptr) node->start = pos_;
    bool ok = false;
    switch (text_[pos_]) {
      case '{':
        ok = parse_object(out, node, depth);
        break;
      case '[':
        ok = parse_array(out, node, depth);
        break;
      case '"': {
        std::string text;
        ok = parse_string(text);
        if (ok) out = std::move(text);
        break;
      }
      case 't':
        ok = parse_ident("true");
        if (ok) out = true;
        break;
      case 'f':
        ok = parse_ident("false");
        if (ok) out = false;
        break;
      case 'n':
        ok = parse_ident("null");
        if (ok) out = nullptr;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        ok = parse_number(out);
        break;
      default:
        return peek_error("expected value");
    }
    if (ok && node != nullptr) node->end = pos_;
    return ok;
  }

  bool parse_ident(std::string_view ident) {
    for (const char expected : ident) {
      if (at_end()) return error("EOF while parsing a value");
      if (text_[pos_++] != expected) return error("expected ident");
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool parse_number(J& out) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (at_end()) return error("EOF while parsing a value");
    if (text_[pos_] == '0') {
      ++pos_;
      if (!at_end() && is_digit(text_[pos_])) return peek_error("invalid number");
    } else if (is_digit(text_[pos_])) {
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    } else {
      ++pos_;
      return error("invalid number");
    }
    const std::size_t integer_end = pos_;
    bool is_float = false;
    if (!at_end() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) return error("EOF while parsing a value");
      if (!is_digit(text_[pos_])) return peek_error("invalid number");
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (at_end()) return error("EOF while parsing a value");
      if (!is_digit(text_[pos_])) return peek_error("invalid number");
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!is_float) {
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (std::size_t i = start + (negative ? 1 : 0); i < integer_end; ++i) {
        const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      if (!overflow) {
        if (!negative) {
          out = magnitude;
          return true;
        }
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (magnitude <= kMinMagnitude) {
          out = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
          return true;
        }
      }
      // Integers beyond 64 bits are read as floating point numbers.
    }
    return parse_float(start, out);
  }

  bool parse_float(std::size_t start, J& out) {
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(std::string_view(first, static_cast<std::size_t>(last - first)))) {
        return error("number out of range");
      }
      value = *first == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != last) {
      return error("invalid number");
    }
    out = value;
    return true;
  }

  // Whether an out-of-range decimal number is too large (rather than too small).
  static bool overflows(std::string_view number) {
    if (!number.empty() && number.front() == '-') number.remove_prefix(1);
    const std::size_t e = number.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view digits = number.substr(e + 1);
      bool negative = false;
      if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
      }
      for (const char c : digits) {
        exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
      }
      if (negative) exponent = -exponent;
      number = number.substr(0, e);
    }
    const std::size_t dot = number.find('.');
    const std::string_view integer = number.substr(0, dot);
    const std::size_t first_nonzero = integer.find_first_not_of('0');
    long long magnitude = 0;
    if (first_nonzero != std::string_view::npos) {
      magnitude = static_cast<long long>(integer.size() - first_nonzero);
    } else if (dot != std::string_view::npos) {
      const std::string_view fraction = number.substr(dot + 1);
      const std::size_t nonzero = fraction.find_first_not_of('0');
      magnitude =
          nonzero == std::string_view::npos ? -1'000'000'000 : -static_cast<long long>(nonzero);
    }
    return magnitude + exponent > 0;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool parse_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return error("EOF while parsing a string");
      const int digit = hex_value(text_[pos_++]);
      if (digit < 0) return error("invalid escape");
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      const std::size_t segment = pos_;
      bool non_ascii = false;
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        non_ascii |= c >= 0x80;
        ++pos_;
      }
      const std::string_view chunk = text_.substr(segment, pos_ - segment);
      if (non_ascii && !is_valid_utf8(chunk)) return error("invalid unicode code point");
      out.append(chunk);
      if (at_end()) return error("EOF while parsing a string");
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\')
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      if (at_end()) return error("EOF while parsing a string");
      switch (text_[pos_++]) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!parse_hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return error("lone leading surrogate in hex escape");
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") {
              return error("lone leading surrogate in hex escape");
            }
            pos_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default:
          return error("invalid escape");
      }
    }
  }

  bool enter(std::size_t depth) {
    if (depth >= kJsonMaxDepth) return peek_error("recursion limit exceeded");
    return true;
  }

  bool parse_array(J& out, SourceNode* node, std::size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;
    out = J::array();
    auto& items = *out.template get_ptr<Array*>();
    skip_white_space();
    if (at_end()) return peek_error("EOF while parsing a list");
    if (text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SourceNode* child = nullptr;
      if (node != nullptr) child = &node->children.emplace_back();
      items.emplace_back();
      if (!parse_value(items.back(), child, depth + 1)) return false;
      skip_white_space();
      if (at_end()) return peek_error("EOF while parsing a list");
      const char c = text_[pos_];
      if (c == ']') {
        ++pos_;
        return true;
      }
      if (c != ',') return peek_error("expected `,` or `]`");
      ++pos_;
      skip_white_space();
      if (at_end()) return peek_error("EOF while parsing a value");
      if (text_[pos_] == ']') return peek_error("trailing comma");
    }
  }

  bool parse_object(J& out, SourceNode* node, std::size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;
    out = J::object();
    auto& members = *out.template get_ptr<Object*>();
    skip_white_space();
    if (at_end()) return peek_error("EOF while parsing an object");
    if (text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (text_[pos_] != '"') return peek_error("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      auto existing = members.find(key);
      const bool repeated = existing != members.end();
      if (repeated && mode_ == JsonMode::Strict) return error("duplicate field `" + key + "`");
      SourceNode* child = nullptr;
      if (node != nullptr) {
        child = &node->children.emplace_back();
        child->key_end = pos_;
      }
      skip_white_space();
      if (at_end()) return peek_error("EOF while parsing an object");
      if (text_[pos_] != ':') return peek_error("expected `:`");
      ++pos_;
      skip_white_space();
      J value;
      if (!parse_value(value, child, depth + 1)) return false;
      if (repeated) {
        // Value mode keeps the last one (an ordered object keeps the first one's place).
        existing->second = std::move(value);
        if (node != nullptr) {
          auto& kids = node->children;
          kids.back().key = &existing->first;
          const auto earlier = std::find_if(kids.begin(), kids.end() - 1, [&](const SourceNode& n) {
            return n.key == &existing->first;
          });
          if (earlier != kids.end() - 1) kids.erase(earlier);
        }
      } else {
        const auto inserted = members.emplace(std::move(key), std::move(value)).first;
        if (node != nullptr) node->children.back().key = &inserted->first;
      }
      skip_white_space();
      if (at_end()) return peek_error("EOF while parsing an object");
      const char c = text_[pos_];
      if (c == '}') {
        ++pos_;
        return true;
      }
      if (c != ',') return peek_error("expected `,` or `}`");
      ++pos_;
      skip_white_space();
      if (at_end()) return peek_error("EOF while parsing a value");
      if (text_[pos_] == '}') return peek_error("trailing comma");
    }
  }

  std::string_view text_;
  JsonMode mode_;
  std::size_t pos_ = 0;
  std::string error_;
};

template <class J>
Result<J, std::string> parse_any(std::string_view text, JsonMode mode, SourceMap* map) {
  Parser<J> parser(text, mode);
  J value;
  SourceNode* root = nullptr;
  if (map != nullptr) {
    map->text = text;
    map->syntax = SourceSyntax::Json;
    map->root = SourceNode{};
    root = &map->root;
  }
  if (!parser.parse_document(value, root)) return fail(parser.take_error());
  return value;
}

template <class J>
std::string dump_any(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only reachable for values built by hand beyond the library's own limits.
    return "null";
  }
}

template <class To, class From>
To convert(const From& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::object: {
      To out = To::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        out.emplace(it.key(), convert<To>(it.value()));
      }
      return out;
    }
    case nlohmann::detail::value_t::array: {
      To out = To::array();
      for (const auto& item : value) out.push_back(convert<To>(item));
      return out;
    }
    case nlohmann::detail::value_t::string:
      return To(value.template get_ref<const std::string&>());
    case nlohmann::detail::value_t::boolean:
      return To(value.template get<bool>());
    case nlohmann::detail::value_t::number_integer:
      return To(value.template get<std::int64_t>());
    case nlohmann::detail::value_t::number_unsigned:
      return To(value.template get<std::uint64_t>());
    case nlohmann::detail::value_t::number_float:
      return To(value.template get<double>());
    case nlohmann::detail::value_t::binary:
      return To::binary(value.get_binary());
    default:
      return To(nullptr);
  }
}

}  // namespace

Result<Json, std::string> parse_json_mapped(std::string_view text, JsonMode mode, SourceMap* map) {
  return parse_any<Json>(text, mode, map);
}

Result<Json, std::string> parse_json(std::string_view text, JsonMode mode) {
  return parse_any<Json>(text, mode, nullptr);
}

Result<OrderedJson, std::string> parse_ordered_json(std::string_view text, JsonMode mode) {
  return parse_any<OrderedJson>(text, mode, nullptr);
}

std::string dump_json(const Json& value, int indent) { return dump_any(value, indent); }
std::string dump_json(const OrderedJson& value, int indent) { return dump_any(value, indent); }

namespace {

std::string too_deep_error() {
  return "Refused to write JSON nested deeper than " + std::to_string(kJsonMaxDepth) +
         " levels: it could not be read back";
}

template <class J>
Result<void, std::string> check_depth(const J& root) {
  // (container, depth of the container) pairs still to visit.
  std::vector<std::pair<const J*, std::size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth > kJsonMaxDepth) return tl::unexpected(too_deep_error());
    for (const auto& child : *value) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return {};
}

template <class J>
Result<std::string, std::string> dump_storable(const J& value, int indent) {
  if (auto checked = check_depth(value); !checked) return tl::unexpected(checked.error());
  return dump_any(value, indent);
}

}  // namespace

Result<void, std::string> check_json_depth(const Json& value) { return check_depth(value); }
Result<void, std::string> check_json_depth(const OrderedJson& value) { return check_depth(value); }

Result<std::string, std::string> dump_storable_json(const Json& value, int indent) {
  return dump_storable(value, indent);
}
Result<std::string, std::string> dump_storable_json(const OrderedJson& value, int indent) {
  return dump_storable(value, indent);
}

Result<void, std::string> check_json_text_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kJsonMaxDepth) return tl::unexpected(too_deep_error());
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return {};
}

OrderedJson to_ordered_json(const Json& value) { return convert<OrderedJson>(value); }
Json to_json_value(const OrderedJson& value) { return convert<Json>(value); }

}  // namespace zentova::core
