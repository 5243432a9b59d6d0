#include "core/json/reader.hpp"

#include <gtest/gtest.h>

namespace zentova::core {
namespace {

enum class Unit { Minute, Hour, Day };

constexpr std::array<std::pair<std::string_view, Unit>, 3> kUnits{
    {{"minute", Unit::Minute}, {"hour", Unit::Hour}, {"day", Unit::Day}}};

struct Schedule {
  std::uint32_t every = 0;
  Unit unit = Unit::Minute;
  std::optional<std::string> label;
  std::vector<std::string> tags;
  bool operator==(const Schedule&) const = default;
};

Schedule read_schedule(const JsonCursor& cur, RecordShape shape = {}) {
  auto rec = cur.record("struct Schedule", {"every", "unit", "label", "tags"}, shape);
  Schedule s;
  s.every = rec.required("every").u32();
  s.unit = rec.required("unit").enumeration(kUnits, Unit::Minute);
  s.label = rec.optional("label", &JsonCursor::string);
  if (auto tags = rec.optional("tags")) s.tags = tags->sequence_of(&JsonCursor::string);
  return s;
}

auto schedule_from_text(std::string_view text, RecordShape shape = {}) {
  return read_json_text(text, [&](const JsonCursor& c) { return read_schedule(c, shape); });
}

TEST(JsonReader, ReadsARecord) {
  auto s = schedule_from_text(
      R"({"every": 5, "unit": "hour", "label": null, "tags": ["a", "b"], "extra": {}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (Schedule{5, Unit::Hour, std::nullopt, {"a", "b"}}));
}

TEST(JsonReader, ReportsTheReaderTextsWithPositions) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"unit": "day"})", "missing field `every` at line 1 column 15"},
      {R"({"every": 1, "unit": "day", "every": 2})", "duplicate field `every` at line 1 column 35"},
      {R"({"every": 1, "unit": "daily"})",
       "unknown variant `daily`, expected one of `minute`, `hour`, `day` at line 1 column 28"},
      {R"({"every": "5", "unit": "day"})",
       "invalid type: string \"5\", expected u32 at line 1 column 13"},
      {R"({"every": -1, "unit": "day"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"every": 4294967296, "unit": "day"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"every": 1.5, "unit": "day"})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
      {R"({"every": 2.0, "unit": "day"})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 13"},
      {R"({"every": 1, "unit": 7})",
       "invalid type: integer `7`, expected a string at line 1 column 22"},
      {R"({"every": 1, "unit": "day", "tags": "a"})",
       "invalid type: string \"a\", expected a sequence at line 1 column 39"},
      {R"({"every": 1, "unit": "day", "tags": [true]})",
       "invalid type: boolean `true`, expected a string at line 1 column 41"},
      {R"("x")", "invalid type: string \"x\", expected struct Schedule at line 1 column 3"},
      {R"([1, "day"])", "invalid type: sequence, expected struct Schedule at line 1 column 0"},
      {"\n  null", "invalid type: null, expected struct Schedule at line 2 column 6"},
      {R"({"every": 1, "unit": "day", "label": {"a": 1}})",
       "invalid type: map, expected a string at line 1 column 37"},
  };
  for (const auto& c : cases) {
    auto s = schedule_from_text(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

TEST(JsonReader, NullIsAbsentOnlyForOptionalFields) {
  EXPECT_TRUE(schedule_from_text(R"({"every": 1, "unit": "day", "tags": null})"));
  EXPECT_EQ(schedule_from_text(R"({"every": null, "unit": "day"})").error(),
            "invalid type: null, expected u32 at line 1 column 14");
}

TEST(JsonReader, ValueReadsCarryNoPosition) {
  auto read = [](const Json& value) {
    return read_json_value(value, [](const JsonCursor& c) { return read_schedule(c); });
  };
  EXPECT_EQ(read(Json{{"unit", "day"}}).error(), "missing field `every`");
  EXPECT_EQ(read(Json{{"every", "x"}, {"unit", "day"}}).error(),
            "invalid type: string \"x\", expected u32");
  EXPECT_EQ(read(Json::array()).error(), "invalid type: sequence, expected struct Schedule");
  EXPECT_TRUE(read(Json{{"every", 3}, {"unit", "minute"}}));
}

TEST(JsonReader, ReportsTheFirstProblemInDocumentOrder) {
  // The callback reads "unit" first, but "every" comes first in the text.
  auto s = read_json_text(R"({"every": "x", "unit": 5})", [](const JsonCursor& c) {
    auto rec = c.record("struct Schedule", {"every", "unit"});
    rec.required("unit").string();
    rec.required("every").u32();
    return 0;
  });
  EXPECT_EQ(s.error(), "invalid type: string \"x\", expected u32 at line 1 column 13");
  // A nested error comes before a missing field of the enclosing record.
  auto nested = read_json_text(R"({"inner": {"a": 1}})", [](const JsonCursor& c) {
    auto rec = c.record("struct Outer", {"inner", "z"});
    rec.required("z").string();
    rec.required("inner").record("struct Inner", {"a"}).required("a").string();
    return 0;
  });
  EXPECT_EQ(nested.error(), "invalid type: integer `1`, expected a string at line 1 column 17");
  // Two missing fields: the first one asked for.
  auto missing = read_json_text("{}", [](const JsonCursor& c) {
    auto rec = c.record("struct P", {"id", "name"});
    rec.required("id");
    rec.required("name");
    return 0;
  });
  EXPECT_EQ(missing.error(), "missing field `id` at line 1 column 2");
}

TEST(JsonReader, UnknownFieldsAndVariantsListTheAcceptedNames) {
  auto read_with = [](std::string_view text, std::vector<std::string_view> fields) {
    return read_json_text(text, [&](const JsonCursor& c) {
      c.record("struct R", fields, {.deny_unknown = true});
      return 0;
    });
  };
  EXPECT_EQ(read_with(R"({"zz": 1})", {"a"}).error(),
            "unknown field `zz`, expected `a` at line 1 column 5");
  EXPECT_EQ(read_with(R"({"a": 1, "zz": 1})", {"a", "b"}).error(),
            "unknown field `zz`, expected `a` or `b` at line 1 column 13");
  EXPECT_EQ(read_with(R"({"zz": 1})", {"a", "b", "c"}).error(),
            "unknown field `zz`, expected one of `a`, `b`, `c` at line 1 column 5");
  EXPECT_EQ(read_with(R"({"zz": 1})", {}).error(),
            "unknown field `zz`, there are no fields at line 1 column 5");

  auto variant = [](const Json& value, std::vector<std::string_view> names) {
    return read_json_value(value, [&](const JsonCursor& c) { return c.variant(names); });
  };
  EXPECT_EQ(variant("x", {"file"}).error(), "unknown variant `x`, expected `file`");
  EXPECT_EQ(variant("Local", {"local", "remote"}).error(),
            "unknown variant `Local`, expected `local` or `remote`");
  EXPECT_EQ(variant("x", {}).error(), "unknown variant `x`, there are no variants");
  EXPECT_EQ(*variant("remote", {"local", "remote"}), 1u);
  EXPECT_EQ(*variant(Json{{"remote", nullptr}}, {"local", "remote"}), 1u);
  EXPECT_EQ(variant(Json{{"other", nullptr}}, {"local"}).error(),
            "unknown variant `other`, expected `local`");
  EXPECT_EQ(variant(3, {"local"}).error(), "invalid type: integer `3`, expected a string");
}

TEST(JsonReader, RecordsMayBeArraysWhereAllowed) {
  const RecordShape positional{.allow_array = true};
  auto s = schedule_from_text(R"([2, "day", "x", []])", positional);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (Schedule{2, Unit::Day, "x", {}}));
  auto with_nulls = schedule_from_text(R"([2, "day", null, null])", positional);
  ASSERT_TRUE(with_nulls) << with_nulls.error();
  EXPECT_EQ(with_nulls->label, std::nullopt);
  EXPECT_EQ(schedule_from_text(R"([2, "day"])", positional).error(),
            "invalid length 2, expected struct Schedule with 4 elements at line 1 column 10");
  EXPECT_EQ(schedule_from_text(R"([2, "day", null, null, 1])", positional).error(),
            "invalid length 5, expected struct Schedule with 4 elements at line 1 column 25");
  EXPECT_EQ(schedule_from_text(R"(["2", "day", null, null])", positional).error(),
            "invalid type: string \"2\", expected u32 at line 1 column 4");
}

TEST(JsonReader, ScalarsAndContainers) {
  auto read = [](std::string_view text, auto fn) {
    return read_json_text(text, [&](const JsonCursor& c) { return fn(c); });
  };
  EXPECT_EQ(*read("-5", [](auto& c) { return c.i32(); }), -5);
  EXPECT_EQ(read("-2147483649", [](auto& c) { return c.i32(); }).error(),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(read("300", [](auto& c) { return c.u8(); }).error(),
            "invalid value: integer `300`, expected u8 at line 1 column 3");
  EXPECT_EQ(*read("7", [](auto& c) { return c.f64(); }), 7.0);
  EXPECT_EQ(read("true", [](auto& c) { return c.f64(); }).error(),
            "invalid type: boolean `true`, expected f64 at line 1 column 4");
  EXPECT_EQ(read("1", [](auto& c) { return c.boolean(); }).error(),
            "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(read(R"("a\"b\n\u0001é")", [](auto& c) { return c.boolean(); }).error(),
            "invalid type: string \"a\\\"b\\n\\u{1}é\", expected a boolean at line 1 column 16");
  EXPECT_EQ(read("null", [](auto& c) { return c.map().size(); }).error(),
            "invalid type: null, expected a map at line 1 column 4");
  EXPECT_EQ(read("[1]", [](auto& c) { return c.nullable(&JsonCursor::u64).has_value(); }).error(),
            "invalid type: sequence, expected u64 at line 1 column 0");
  EXPECT_EQ(*read("null", [](auto& c) { return c.nullable(&JsonCursor::u64).has_value(); }), false);
  auto map = read(R"({"z": 1, "a": 2})", [](auto& c) { return c.map_of(&JsonCursor::u32); });
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("z"), 1u);
  // Callers' own rules get the position of the value.
  EXPECT_EQ(read(R"({"port": 70000})",
                 [](auto& c) {
                   auto port = c.record("struct P", {"port"}).required("port");
                   if (port.u64() > 65535) port.invalid_value("u16");
                   return 0;
                 })
                .error(),
            "invalid value: integer `70000`, expected u16 at line 1 column 14");
}

TEST(JsonReader, OtherMembersKeepTheirOrder) {
  auto keys = read_json_text(R"({"z": 1, "id": 2, "b": 3, "a": 4})", [](const JsonCursor& c) {
    std::vector<std::string> out;
    for (auto& [key, value] : c.record("struct X", {"id"}).other_members()) out.push_back(key);
    return out;
  });
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<std::string>{"z", "b", "a"}));
}

TEST(JsonReader, ParseErrorsComeThrough) {
  EXPECT_EQ(schedule_from_text("{").error(), "EOF while parsing an object at line 1 column 1");
  // Value mode keeps the last of a repeated key.
  auto s = read_json_text(R"({"every": "x", "every": 3, "unit": "day"})",
                          [](const JsonCursor& c) { return read_schedule(c); }, JsonMode::Value);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->every, 3u);
}

struct Tree {
  std::vector<Tree> children;
};

Tree read_tree(const JsonCursor& c) { return Tree{c.sequence_of(read_tree)}; }

TEST(JsonReader, RecursiveReadsAreBounded) {
  Json deep = Json::array();
  for (int i = 0; i < 2000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(read_json_value(deep, read_tree).error(), "recursion limit exceeded");
  Json shallow = Json::array({Json::array({Json::array()})});
  EXPECT_TRUE(read_json_value(shallow, read_tree));
  // Within the parser's limit the reader follows.
  const std::string text = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(read_json_text(text, read_tree));
}

TEST(JsonReader, FormatsTheExpectedList) {
  EXPECT_EQ(expected_one_of({"a"}), "`a`");
  EXPECT_EQ(expected_one_of({"a", "b"}), "`a` or `b`");
  EXPECT_EQ(expected_one_of({"a", "b", "c"}), "one of `a`, `b`, `c`");
  EXPECT_EQ(describe_unexpected(Json(1e21)), "floating point `1000000000000000000000.0`");
  EXPECT_EQ(describe_unexpected(Json(0.1)), "floating point `0.1`");
  EXPECT_EQ(describe_unexpected(Json(false)), "boolean `false`");
  EXPECT_EQ(describe_unexpected(Json::object()), "map");
}

}  // namespace
}  // namespace zentova::core
