#include "core/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/text/text.hpp"

namespace zentova::core {

namespace {

const Json& null_value() {
  static const Json kNull;
  return kNull;
}

// The quoting of a text inside an error: double quotes, with backslash escapes for quotes,
// backslashes and control characters.
std::string format_float(double value) {
  char buf[400];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out = ec == std::errc() ? std::string(buf, ptr) : std::to_string(value);
  if (out.find_first_of(".eEna") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "null";
}

std::string expected_one_of(const std::vector<std::string_view>& names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

// ---- JsonCursor ------------------------------------------------------------------------------

bool JsonCursor::ok() const { return !state_->error.has_value(); }

JsonCursor JsonCursor::child(const Json* value, const SourceNode* source) const {
  if (depth_ + 1 >= kJsonMaxDepth) {
    report("recursion limit exceeded", error_offset(true));
    return dead();
  }
  return JsonCursor(value, source, state_, dead_, depth_ + 1);
}

JsonCursor JsonCursor::dead() const { return JsonCursor(&null_value(), nullptr, state_, true); }

std::size_t JsonCursor::error_offset(bool at_start) const {
  if (source_ == nullptr || state_->source == nullptr) return 0;
  if (state_->source->syntax == SourceSyntax::Yaml) return source_->start + 1;
  return at_start ? source_->start : source_->end;
}

void JsonCursor::report(std::string message, std::size_t offset) const {
  if (dead_) return;
  auto& state = *state_;
  if (state.error && offset >= state.error_offset) return;
  if (state.source != nullptr && source_ != nullptr) {
    message += source_position_suffix(state.source->text, offset);
  }
  state.error = std::move(message);
  state.error_offset = offset;
}

void JsonCursor::invalid_type(std::string_view expected) const {
  const bool container = value_->is_object() || value_->is_array();
  report("invalid type: " + describe_unexpected(*value_) + ", expected " + std::string(expected),
         error_offset(container));
}

void JsonCursor::invalid_value(std::string_view expected) const {
  const bool container = value_->is_object() || value_->is_array();
  report("invalid value: " + describe_unexpected(*value_) + ", expected " + std::string(expected),
         error_offset(container));
}

void JsonCursor::invalid_length(std::size_t length, std::string_view expected) const {
  report("invalid length " + std::to_string(length) + ", expected " + std::string(expected),
         error_offset(false));
}

void JsonCursor::fail(std::string message) const {
  report(std::move(message), error_offset(false));
}

std::string JsonCursor::string() const {
  if (value_->is_string()) return value_->get_ref<const std::string&>();
  invalid_type("a string");
  return {};
}

bool JsonCursor::boolean() const {
  if (value_->is_boolean()) return value_->get<bool>();
  invalid_type("a boolean");
  return false;
}

double JsonCursor::f64() const {
  if (value_->is_number()) return value_->get<double>();
  invalid_type("f64");
  return 0;
}

std::int64_t JsonCursor::signed_integer(std::string_view expected, std::int64_t min,
                                        std::int64_t max) const {
  if (value_->is_number_unsigned()) {
    const auto v = value_->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v);
    invalid_value(expected);
    return 0;
  }
  if (value_->is_number_integer()) {
    const auto v = value_->get<std::int64_t>();
    if (v >= min && v <= max) return v;
    invalid_value(expected);
    return 0;
  }
  invalid_type(expected);
  return 0;
}

std::uint64_t JsonCursor::unsigned_integer(std::string_view expected, std::uint64_t max) const {
  if (value_->is_number_unsigned()) {
    const auto v = value_->get<std::uint64_t>();
    if (v <= max) return v;
    invalid_value(expected);
    return 0;
  }
  if (value_->is_number_integer()) {
    const auto v = value_->get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
    invalid_value(expected);
    return 0;
  }
  invalid_type(expected);
  return 0;
}

std::size_t JsonCursor::variant(const std::string_view* names, std::size_t count) const {
  auto lookup = [&](std::string_view name) -> std::size_t {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    return count;
  };
  auto unknown = [&](const std::string& name, std::size_t offset) {
    std::string message = "unknown variant `" + name + "`, ";
    if (count == 0) {
      message += "there are no variants";
    } else {
      message += "expected " + expected_one_of(std::vector<std::string_view>(names, names + count));
    }
    report(std::move(message), offset);
    return count;
  };
  if (value_->is_string()) {
    const auto& name = value_->get_ref<const std::string&>();
    const std::size_t index = lookup(name);
    return index < count ? index : unknown(name, error_offset(false));
  }
  // The single-key object form {"name": null}.
  if (value_->is_object() && value_->size() == 1) {
    const auto member = value_->begin();
    const SourceNode* member_source =
        source_ != nullptr && source_->children.size() == 1 ? &source_->children[0] : nullptr;
    const JsonCursor key_cursor = child(&member.value(), member_source);
    const std::size_t index = lookup(member.key());
    if (index == count) {
      std::size_t offset = error_offset(true);
      if (member_source != nullptr && state_->source != nullptr) {
        offset = state_->source->syntax == SourceSyntax::Yaml ? member_source->key_end + 1
                                                              : member_source->key_end;
      }
      return unknown(member.key(), offset);
    }
    if (!member.value().is_null()) {
      key_cursor.invalid_type("unit variant");
      return count;
    }
    return index;
  }
  invalid_type("a string");
  return count;
}

std::vector<JsonCursor> JsonCursor::sequence() const {
  std::vector<JsonCursor> out;
  if (!value_->is_array()) {
    invalid_type("a sequence");
    return out;
  }
  const bool mapped = source_ != nullptr && source_->children.size() == value_->size();
  out.reserve(value_->size());
  for (std::size_t i = 0; i < value_->size(); ++i) {
    out.push_back(child(&(*value_)[i], mapped ? &source_->children[i] : nullptr));
  }
  return out;
}

std::vector<std::pair<std::string, JsonCursor>> JsonCursor::map() const {
  std::vector<std::pair<std::string, JsonCursor>> out;
  if (!value_->is_object()) {
    invalid_type("a map");
    return out;
  }
  out.reserve(value_->size());
  if (source_ != nullptr && source_->children.size() == value_->size()) {
    for (const auto& member : source_->children) {
      const auto it = value_->find(*member.key);
      if (it == value_->end()) continue;
      out.emplace_back(*member.key, child(&*it, &member));
    }
    return out;
  }
  for (auto it = value_->begin(); it != value_->end(); ++it) {
    out.emplace_back(it.key(), child(&it.value(), nullptr));
  }
  return out;
}

JsonRecord JsonCursor::record(std::string_view expecting,
                              std::initializer_list<std::string_view> fields,
                              RecordShape shape) const {
  return record(expecting, std::vector<std::string_view>(fields), shape);
}

JsonRecord JsonCursor::record(std::string_view expecting,
                              const std::vector<std::string_view>& fields,
                              RecordShape shape) const {
  if (value_->is_object()) {
    if (shape.deny_unknown) {
      auto known = [&](const std::string& key) {
        return std::find(fields.begin(), fields.end(), key) != fields.end();
      };
      const bool mapped = source_ != nullptr && source_->children.size() == value_->size();
      const bool yaml = state_->source != nullptr && state_->source->syntax == SourceSyntax::Yaml;
      auto refuse = [&](const std::string& key, std::size_t offset) {
        std::string message = "unknown field `" + key + "`, ";
        message += fields.empty() ? "there are no fields" : "expected " + expected_one_of(fields);
        report(std::move(message), offset);
      };
      if (mapped) {
        for (const auto& member : source_->children) {
          if (!known(*member.key)) {
            refuse(*member.key, yaml ? member.key_end + 1 : member.key_end);
          }
        }
      } else {
        for (auto it = value_->begin(); it != value_->end(); ++it) {
          if (!known(it.key())) refuse(it.key(), error_offset(true));
        }
      }
    }
    return JsonRecord(*this, fields, false);
  }
  if (value_->is_array() && shape.allow_array) {
    if (value_->size() != fields.size()) {
      invalid_length(value_->size(), std::string(expecting) + " with " +
                                         std::to_string(fields.size()) + " elements");
      return JsonRecord(dead(), fields, true);
    }
    return JsonRecord(*this, fields, true);
  }
  invalid_type(expecting);
  return JsonRecord(dead(), fields, false);
}

// ---- JsonRecord ------------------------------------------------------------------------------

std::optional<JsonCursor> JsonRecord::find(std::string_view field) const {
  const JsonCursor& c = cursor_;
  if (c.dead_) return c;
  const Json& value = *c.value_;
  if (positional_) {
    const auto it = std::find(fields_.begin(), fields_.end(), field);
    if (it == fields_.end()) return std::nullopt;
    const auto index = static_cast<std::size_t>(it - fields_.begin());
    const bool mapped = c.source_ != nullptr && c.source_->children.size() == value.size();
    return c.child(&value[index], mapped ? &c.source_->children[index] : nullptr);
  }
  const auto it = value.find(field);
  if (it == value.end()) return std::nullopt;
  const SourceNode* source = nullptr;
  if (c.source_ != nullptr) {
    const std::string* key = &it.key();
    for (const auto& member : c.source_->children) {
      if (member.key == key) {
        source = &member;
        break;
      }
    }
  }
  return c.child(&*it, source);
}

JsonCursor JsonRecord::required(std::string_view field) const {
  if (auto found = find(field)) return *found;
  const bool yaml =
      cursor_.state_->source != nullptr && cursor_.state_->source->syntax == SourceSyntax::Yaml;
  cursor_.report("missing field `" + std::string(field) + "`",
                 yaml ? cursor_.error_offset(true) : cursor_.error_offset(false));
  return cursor_.dead();
}

std::optional<JsonCursor> JsonRecord::optional(std::string_view field) const {
  auto found = find(field);
  if (!found || found->is_null()) return std::nullopt;
  return found;
}

bool JsonRecord::has(std::string_view field) const {
  if (cursor_.dead_) return false;
  return find(field).has_value();
}

std::vector<std::pair<std::string, JsonCursor>> JsonRecord::other_members() const {
  std::vector<std::pair<std::string, JsonCursor>> out;
  if (positional_ || cursor_.dead_ || !cursor_.value_->is_object()) return out;
  for (auto& member : cursor_.map()) {
    if (std::find(fields_.begin(), fields_.end(), member.first) == fields_.end()) {
      out.push_back(std::move(member));
    }
  }
  return out;
}

}  // namespace zentova::core
