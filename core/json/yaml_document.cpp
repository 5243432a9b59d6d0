#include "core/json/yaml_document.hpp"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::core {
namespace {

std::string at(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string at_mark(const yaml_mark_t& mark) { return at(mark.line + 1, mark.column + 1); }

YamlStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return YamlStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return YamlStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return YamlStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return YamlStyle::Folded;
    default:
      return YamlStyle::Plain;
  }
}

std::string c_text(const yaml_char_t* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Builder() { yaml_parser_delete(&parser_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Result<YamlNodePtr, std::string> run() {
    bool done = false;
    while (!done) {
      yaml_event_t event;
      if (yaml_parser_parse(&parser_, &event) == 0) return fail(parser_error());
      const bool ok = handle(event, done);
      yaml_event_delete(&event);
      if (!ok) return fail(std::move(error_));
    }
    return root_;
  }

 private:
  struct Open {
    std::shared_ptr<YamlNode> node;
    std::string anchor;
    YamlNodePtr pending_key;  // mappings: the key waiting for its value
  };

  std::string parser_error() const {
    std::string message = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
    if (parser_.context != nullptr) message = std::string(parser_.context) + ", " + message;
    return message + at_mark(parser_.problem_mark);
  }

  bool failure(std::string message, const yaml_mark_t& mark) {
    error_ = std::move(message) + at_mark(mark);
    return false;
  }

  std::shared_ptr<YamlNode> make(YamlNode::Kind kind, const yaml_event_t& event) {
    auto node = std::make_shared<YamlNode>();
    node->kind = kind;
    node->line = event.start_mark.line + 1;
    node->column = event.start_mark.column + 1;
    return node;
  }

  // Attaches a finished node to its parent (or makes it the root).
  bool attach(YamlNodePtr node, const yaml_mark_t& mark) {
    if (stack_.size() + node->height > kJsonMaxDepth) {
      return failure("recursion limit exceeded", mark);
    }
    if (stack_.empty()) {
      root_ = std::move(node);
      return true;
    }
    Open& parent = stack_.back();
    YamlNode& p = *parent.node;
    p.size += node->size;
    p.height = std::max(p.height, node->height + 1);
    if (p.size > kYamlMaxNodes) return failure("repetition limit exceeded", mark);
    if (p.kind == YamlNode::Kind::Sequence) {
      p.items.push_back(std::move(node));
    } else if (!parent.pending_key) {
      parent.pending_key = std::move(node);
    } else {
      p.members.emplace_back(std::move(parent.pending_key), std::move(node));
      parent.pending_key.reset();
    }
    return true;
  }

  bool handle(const yaml_event_t& event, bool& done) {
    switch (event.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT:
        return true;
      case YAML_STREAM_END_EVENT:
        done = true;
        return true;
      case YAML_DOCUMENT_START_EVENT:
        if (documents_++ > 0) {
          return failure("a YAML text holding more than one document is not supported",
                         event.start_mark);
        }
        return true;
      case YAML_DOCUMENT_END_EVENT:
        return true;
      case YAML_ALIAS_EVENT: {
        const auto found = anchors_.find(c_text(event.data.alias.anchor));
        if (found == anchors_.end()) {
          return failure("unknown anchor `" + c_text(event.data.alias.anchor) + "`",
                         event.start_mark);
        }
        return attach(found->second, event.start_mark);
      }
      case YAML_SCALAR_EVENT: {
        auto node = make(YamlNode::Kind::Scalar, event);
        node->style = style_of(event.data.scalar.style);
        node->text.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                          event.data.scalar.length);
        node->tag = c_text(event.data.scalar.tag);
        if (node->tag == "!") node->tag.clear();  // the non-specific tag of a quoted scalar
        if (event.data.scalar.anchor != nullptr) anchors_[c_text(event.data.scalar.anchor)] = node;
        return attach(std::move(node), event.start_mark);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool seq = event.type == YAML_SEQUENCE_START_EVENT;
        if (stack_.size() >= kJsonMaxDepth)
          return failure("recursion limit exceeded", event.start_mark);
        auto node = make(seq ? YamlNode::Kind::Sequence : YamlNode::Kind::Mapping, event);
        const yaml_char_t* tag = seq ? event.data.sequence_start.tag : event.data.mapping_start.tag;
        const yaml_char_t* anchor =
            seq ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
        node->tag = c_text(tag);
        stack_.push_back(Open{std::move(node), c_text(anchor), nullptr});
        return true;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Open open = std::move(stack_.back());
        stack_.pop_back();
        if (!open.anchor.empty()) anchors_[open.anchor] = open.node;
        return attach(std::move(open.node), event.start_mark);
      }
    }
    return true;
  }

  std::string_view text_;
  yaml_parser_t parser_;
  std::vector<Open> stack_;
  std::map<std::string, YamlNodePtr> anchors_;
  YamlNodePtr root_;
  std::size_t documents_ = 0;
  std::string error_;
};

}  // namespace

bool YamlNode::is_null() const {
  return is_plain() &&
         (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL");
}

Result<YamlNodePtr, std::string> parse_yaml_document(std::string_view text) {
  Builder builder(text);
  return builder.run();
}

std::string yaml_position(const YamlNode& node) { return at(node.line, node.column); }

std::optional<bool> yaml_boolean(const YamlNode& node) {
  if (!node.is_plain()) return std::nullopt;
  const std::string& t = node.text;
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// YAML 1.2 core schema numbers, as far as the errors need to name them.
bool looks_integer(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return is_digits(s);
}

bool looks_float(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN") {
    return true;
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!is_digits(s.substr(i))) return false;
    return true;
  }
  return i == s.size();
}

}  // namespace

std::string yaml_describe(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::Sequence:
      return "sequence";
    case YamlNode::Kind::Mapping:
      return "map";
    case YamlNode::Kind::Scalar:
      break;
  }
  if (node.is_plain()) {
    if (node.is_null()) return "unit value";
    if (const auto b = yaml_boolean(node))
      return std::string("boolean `") + (*b ? "true" : "false") + "`";
    if (looks_integer(node.text)) return "integer `" + node.text + "`";
    if (looks_float(node.text)) return "floating point `" + node.text + "`";
  }
  return "string " + debug_quoted(node.text);
}

// ---- Writing ---------------------------------------------------------------------------------

YamlOut YamlOut::texts(const std::vector<std::string>& values) {
  YamlOut out = sequence();
  for (const auto& v : values) out.push(text(v));
  return out;
}

namespace {

// Characters a literal block or a single-quoted scalar can't carry as themselves: controls
// other than tab and line feed, DEL, C1 controls, the byte-order mark, non-characters, and the
// three characters YAML 1.1 readers take as line breaks (U+0085, U+2028, U+2029).
bool needs_escape(char32_t c) {
  if (c == '\t' || c == '\n') return false;
  if (c < 0x20 || c == 0x7F) return true;
  if (c >= 0x80 && c <= 0x9F) return true;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return true;
  return false;
}

bool any_needs_escape(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (needs_escape(b)) return true;
      ++pos;
      continue;
    }
    if (needs_escape(decode_utf8_at(text, pos))) return true;
  }
  return false;
}

bool is_resolvable_word(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kWords = {
      "~",   "null", "true", "false", "yes",   "no",    "on",
      "off", "y",    "n",    ".inf",  "-.inf", "+.inf", ".nan"};
  const std::string lower = ascii_lower(text);
  return std::find(kWords.begin(), kWords.end(), lower) != kWords.end();
}

bool plain_is_safe(std::string_view text) {
  if (text.empty() || is_resolvable_word(text)) return false;
  // Anything that starts like a number is quoted ("007", "1e3", "-5", ".5", "0x1F", "1_000").
  const char first = text.front();
  if (first >= '0' && first <= '9') return false;
  if ((first == '-' || first == '+' || first == '.') && text.size() > 1 &&
      ((text[1] >= '0' && text[1] <= '9') || text[1] == '.')) {
    return false;
  }
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(first) != std::string_view::npos) return false;
  const char last = text.back();
  if (first == ' ' || last == ' ' || last == ':') return false;
  for (const char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') return false;
  }
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
    return false;
  }
  // Non-ASCII white space at the ends would be kept, but quoting makes the intent plain.
  if (is_unicode_white_space(static_cast<unsigned char>(first)) || trim_view(text) != text) {
    return false;
  }
  return true;
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = decode_utf8_at(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (needs_escape(c)) {
      char buf[12];
      if (c <= 0xFF)
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      else
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out.push_back('"');
  return out;
}

void indent_to(std::string& out, std::size_t n) { out.append(n, ' '); }

// A literal block for `text` whose content lines are indented to `content_indent`, where the
// enclosing node sits at `parent_indent`.
void literal_block(std::string& out, std::string_view text, std::size_t parent_indent,
                   std::size_t content_indent) {
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  const std::string_view content = text.substr(0, text.size() - trailing);
  out.push_back('|');
  if (content.front() == ' ' || content.front() == '\t' || content.front() == '\n') {
    out += std::to_string(content_indent - parent_indent);
  }
  if (trailing == 0) out.push_back('-');
  if (trailing >= 2) out.push_back('+');
  out.push_back('\n');
  std::size_t start = 0;
  while (start <= content.size()) {
    const std::size_t end = std::min(content.find('\n', start), content.size());
    const std::string_view line = content.substr(start, end - start);
    if (!line.empty()) indent_to(out, content_indent);
    out.append(line);
    out.push_back('\n');
    start = end + 1;
  }
  for (std::size_t i = 1; i < trailing; ++i) out.push_back('\n');
}

// Writes a scalar that follows "key:" or "-" on the current line (the caller wrote no blank).
void write_scalar_after(std::string& out, const YamlOut& value, std::size_t parent_indent,
                        std::size_t content_indent) {
  if (value.kind == YamlOut::Kind::Raw) {
    out += ' ';
    out += value.scalar;
    out += '\n';
    return;
  }
  switch (yaml_text_style(value.scalar)) {
    case YamlStyle::Plain:
      out += ' ' + value.scalar + '\n';
      return;
    case YamlStyle::SingleQuoted:
      out += ' ' + single_quoted(value.scalar) + '\n';
      return;
    case YamlStyle::Literal:
      out += ' ';
      literal_block(out, value.scalar, parent_indent, content_indent);
      return;
    default:
      out += ' ' + double_quoted(value.scalar) + '\n';
      return;
  }
}

void write_node(std::string& out, const YamlOut& value, std::size_t indent, bool inline_first);

bool is_empty_container(const YamlOut& v) {
  return (v.kind == YamlOut::Kind::Sequence && v.items.empty()) ||
         (v.kind == YamlOut::Kind::Mapping && v.members.empty());
}

// Writes the members of a mapping at `indent`; with `inline_first` the first member continues
// the current line (after "- ").
void write_mapping(std::string& out, const YamlOut& value, std::size_t indent, bool inline_first) {
  bool first = true;
  for (const auto& [key, member] : value.members) {
    if (!(first && inline_first)) indent_to(out, indent);
    first = false;
    const std::string key_text = plain_is_safe(key) ? key : double_quoted(key);
    out += key_text;
    out += ':';
    if (member.kind == YamlOut::Kind::Raw || member.kind == YamlOut::Kind::Text) {
      write_scalar_after(out, member, indent, indent + 2);
    } else if (is_empty_container(member)) {
      out += member.kind == YamlOut::Kind::Sequence ? " []\n" : " {}\n";
    } else {
      out += '\n';
      write_node(out, member, member.kind == YamlOut::Kind::Sequence ? indent : indent + 2, false);
    }
  }
}

void write_sequence(std::string& out, const YamlOut& value, std::size_t indent, bool inline_first) {
  bool first = true;
  for (const auto& item : value.items) {
    if (!(first && inline_first)) indent_to(out, indent);
    first = false;
    out += '-';
    if (item.kind == YamlOut::Kind::Raw || item.kind == YamlOut::Kind::Text) {
      write_scalar_after(out, item, indent, indent + 2);
    } else if (is_empty_container(item)) {
      out += item.kind == YamlOut::Kind::Sequence ? " []\n" : " {}\n";
    } else {
      out += ' ';
      write_node(out, item, indent + 2, true);
    }
  }
}

void write_node(std::string& out, const YamlOut& value, std::size_t indent, bool inline_first) {
  switch (value.kind) {
    case YamlOut::Kind::Mapping:
      if (value.members.empty()) {
        out += "{}\n";
        return;
      }
      write_mapping(out, value, indent, inline_first);
      return;
    case YamlOut::Kind::Sequence:
      if (value.items.empty()) {
        out += "[]\n";
        return;
      }
      write_sequence(out, value, indent, inline_first);
      return;
    default: {
      // A scalar at the top: reuse the "after" writer and drop its leading blank.
      std::string scalar;
      write_scalar_after(scalar, value, indent, indent + 2);
      out += scalar.substr(1);
      return;
    }
  }
}

}  // namespace

YamlStyle yaml_text_style(std::string_view text) {
  if (text.empty()) return YamlStyle::SingleQuoted;
  if (any_needs_escape(text)) return YamlStyle::DoubleQuoted;
  if (text.find('\n') != std::string_view::npos) {
    // A text of line feeds only has no content line for a literal block to hold.
    if (text.find_first_not_of('\n') == std::string_view::npos) return YamlStyle::DoubleQuoted;
    return YamlStyle::Literal;
  }
  if (plain_is_safe(text)) return YamlStyle::Plain;
  return YamlStyle::SingleQuoted;
}

std::string write_yaml(const YamlOut& value) {
  std::string out;
  write_node(out, value, 0, false);
  return out;
}

}  // namespace zentova::core
