#pragma once

// The strict typed reader: reads records, enumerations and scalars out of a parsed JSON (or
// YAML) value and reports the first problem with the standard reader texts:
//
//   missing field `id`
//   duplicate field `id`
//   unknown field `x`, expected one of `a`, `b`, `c`      (`a` / `a` or `b` for one or two)
//   unknown variant `x`, expected one of `a`, `b`, `c`    (`a` / `a` or `b` for one or two)
//   invalid type: string "x", expected u32
//   invalid value: integer `-1`, expected u32
//   invalid length 6, expected struct Foo with 7 elements
//
// followed by " at line L column C" when the value was read from text.
//
// Usage:
//   auto result = read_json_text(text, [](const JsonCursor& cur) {
//     auto rec = cur.record("struct Project", {"id", "name", "archived"});
//     Project p;
//     p.id = rec.required("id").string();
//     p.name = rec.required("name").string();
//     p.archived = rec.optional("archived", &JsonCursor::boolean).value_or(false);
//     return p;
//   });
//
// Reads nested deeper than kJsonMaxDepth fail with "recursion limit exceeded" (values built in
// code can be deeper than parsed ones).
//
// A read never stops half-way: after a failure every read returns an empty value and the
// entry point (read_json_text, read_json_value, read_yaml_text) returns the first problem met in
// document order. Cursors live only inside the read callback.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/source_map.hpp"

namespace zentova::core {

// How a record may be written.
struct RecordShape {
  bool allow_array = false;   // also accept [v1, v2, ...] with one value per field, in order
  bool deny_unknown = false;  // refuse keys that are not fields ("unknown field")
};

namespace reader_detail {
struct ReadState;
}

class JsonRecord;

class JsonCursor {
 public:
  const Json& value() const { return *value_; }
  bool is_null() const { return value_->is_null(); }
  // False once any read of this session failed.
  bool ok() const;

  // Scalars. On a type mismatch the error is recorded and an empty value returned.
  std::string string() const;  // expects "a string"
  bool boolean() const;        // expects "a boolean"
  double f64() const;          // any number
  std::uint8_t u8() const { return integer<std::uint8_t>("u8"); }
  std::uint16_t u16() const { return integer<std::uint16_t>("u16"); }
  std::uint32_t u32() const { return integer<std::uint32_t>("u32"); }
  std::uint64_t u64() const { return integer<std::uint64_t>("u64"); }
  std::size_t usize() const { return integer<std::uint64_t>("usize"); }
  std::int32_t i32() const { return integer<std::int32_t>("i32"); }
  std::int64_t i64() const { return integer<std::int64_t>("i64"); }

  // An integer of type T; `expected` names T in the errors ("u32", "i64", ...).
  template <class T>
  T integer(std::string_view expected) const {
    static_assert(std::is_integral_v<T>);
    if constexpr (std::is_signed_v<T>) {
      const auto v =
          signed_integer(expected, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      return static_cast<T>(v);
    } else {
      return static_cast<T>(unsigned_integer(expected, std::numeric_limits<T>::max()));
    }
  }

  // Enumerations: a string that equals one of `names` exactly (or {"name": null}). Returns the
  // index of the name; on failure ("unknown variant ...") names.size().
  std::size_t variant(std::initializer_list<std::string_view> names) const {
    return variant(names.begin(), names.size());
  }
  std::size_t variant(const std::vector<std::string_view>& names) const {
    return variant(names.data(), names.size());
  }
  template <std::size_t N>
  std::size_t variant(const std::array<std::string_view, N>& names) const {
    return variant(names.data(), N);
  }
  // The enumerator of `table` whose name matches; `fallback` after a failure.
  template <class E, std::size_t N>
  E enumeration(const std::array<std::pair<std::string_view, E>, N>& table, E fallback) const {
    std::array<std::string_view, N> names;
    for (std::size_t i = 0; i < N; ++i) names[i] = table[i].first;
    const std::size_t index = variant(names.data(), N);
    return index < N ? table[index].second : fallback;
  }

  // Containers. Object members come in document order when the value was read from text.
  std::vector<JsonCursor> sequence() const;                     // expects "a sequence"
  std::vector<std::pair<std::string, JsonCursor>> map() const;  // expects "a map"

  template <class F>
  auto sequence_of(F&& read) const {
    using R = std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>;
    std::vector<R> out;
    for (const auto& item : sequence()) out.push_back(std::invoke(read, item));
    return out;
  }
  template <class F>
  auto map_of(F&& read) const {
    using R = std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>;
    std::map<std::string, R> out;
    for (auto& [key, item] : map()) out.insert_or_assign(key, std::invoke(read, item));
    return out;
  }
  // Null reads as nullopt, anything else through `read`.
  template <class F>
  auto nullable(F&& read) const {
    using R = std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>;
    return is_null() ? std::optional<R>() : std::optional<R>(std::invoke(read, *this));
  }

  // A record: an object (or, when the shape allows, an array); `expecting` names it in the
  // errors, e.g. "struct Project".
  JsonRecord record(std::string_view expecting, std::initializer_list<std::string_view> fields,
                    RecordShape shape = {}) const;
  JsonRecord record(std::string_view expecting, const std::vector<std::string_view>& fields,
                    RecordShape shape = {}) const;

  // Failures for rules the caller checks itself.
  void invalid_type(std::string_view expected) const;   // invalid type: <found>, expected ..
  void invalid_value(std::string_view expected) const;  // invalid value: <found>, expected ..
  void invalid_length(std::size_t length, std::string_view expected) const;
  void fail(std::string message) const;  // any text, position appended

 private:
  friend class JsonRecord;
  friend struct reader_detail::ReadState;
  JsonCursor(const Json* value, const SourceNode* source, reader_detail::ReadState* state,
             bool dead, std::size_t depth = 0)
      : value_(value), source_(source), state_(state), dead_(dead), depth_(depth) {}

  std::size_t variant(const std::string_view* names, std::size_t count) const;
  std::int64_t signed_integer(std::string_view expected, std::int64_t min, std::int64_t max) const;
  std::uint64_t unsigned_integer(std::string_view expected, std::uint64_t max) const;
  JsonCursor child(const Json* value, const SourceNode* source) const;
  JsonCursor dead() const;
  // Offset used for the error position: after the value (scalars) or at its start (containers).
  std::size_t error_offset(bool at_start) const;
  void report(std::string message, std::size_t offset) const;

  const Json* value_;
  const SourceNode* source_;
  reader_detail::ReadState* state_;
  bool dead_;
  std::size_t depth_;  // nesting below the root; bounded like the parsers' nesting
};

class JsonRecord {
 public:
  // The field's value. A missing field fails ("missing field `x`"); null is given to the read,
  // which fails unless it accepts null.
  JsonCursor required(std::string_view field) const;
  // Absent or null: nullopt.
  std::optional<JsonCursor> optional(std::string_view field) const;
  template <class F>
  auto optional(std::string_view field, F&& read) const {
    using R = std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>;
    const auto item = optional(field);
    return item ? std::optional<R>(std::invoke(read, *item)) : std::optional<R>();
  }
  // Present, even when null.
  bool has(std::string_view field) const;
  // Members whose keys are not fields, in document order when known (empty for arrays).
  std::vector<std::pair<std::string, JsonCursor>> other_members() const;
  bool positional() const { return positional_; }
  const JsonCursor& cursor() const { return cursor_; }

 private:
  friend class JsonCursor;
  JsonRecord(JsonCursor cursor, std::vector<std::string_view> fields, bool positional)
      : cursor_(cursor), fields_(std::move(fields)), positional_(positional) {}

  std::optional<JsonCursor> find(std::string_view field) const;

  JsonCursor cursor_;
  std::vector<std::string_view> fields_;
  bool positional_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (the tail of the unknown-field/variant texts).
std::string expected_one_of(const std::vector<std::string_view>& names);
// What a value is, as the errors name it: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_unexpected(const Json& value);

namespace reader_detail {

struct ReadState {
  const SourceMap* source = nullptr;
  std::optional<std::string> error;
  std::size_t error_offset = 0;

  JsonCursor root(const Json& value) {
    return JsonCursor(&value, source != nullptr ? &source->root : nullptr, this, false);
  }
};

template <class F>
auto finish(ReadState& state, const Json& value, F&& read)
    -> Result<std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>, std::string> {
  auto out = std::invoke(read, state.root(value));
  if (state.error) return zentova::core::fail(std::move(*state.error));
  return out;
}

}  // namespace reader_detail

// Parses `text` (strict: duplicate keys refused) and reads it.
template <class F>
auto read_json_text(std::string_view text, F&& read, JsonMode mode = JsonMode::Strict)
    -> Result<std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>, std::string> {
  SourceMap source;
  auto value = parse_json_mapped(text, mode, &source);
  if (!value) return zentova::core::fail(std::move(value.error()));
  reader_detail::ReadState state;
  state.source = &source;
  return reader_detail::finish(state, *value, std::forward<F>(read));
}

// Reads an already parsed value (no positions in the errors).
template <class F>
auto read_json_value(const Json& value, F&& read)
    -> Result<std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>, std::string> {
  reader_detail::ReadState state;
  return reader_detail::finish(state, value, std::forward<F>(read));
}

// Parses YAML text and reads it with the same rules.
template <class F>
auto read_yaml_text(std::string_view text, F&& read)
    -> Result<std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>, std::string> {
  SourceMap source;
  auto value = parse_yaml_mapped(text, &source);
  if (!value) return zentova::core::fail(std::move(value.error()));
  reader_detail::ReadState state;
  state.source = &source;
  return reader_detail::finish(state, *value, std::forward<F>(read));
}

}  // namespace zentova::core
