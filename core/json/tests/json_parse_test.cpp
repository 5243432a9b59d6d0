#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace zentova::core {
namespace {

TEST(ParseJson, ReadsValuesWithTheirNumberKinds) {
  auto value = parse_json(R"({"b": [1, -2, 1.5, 18446744073709551615, -9223372036854775808,
      18446744073709551616, 1e2, "x\u00e9\ud83d\ude00\n", true, null], "a": {}})");
  ASSERT_TRUE(value) << value.error();
  const Json& list = (*value)["b"];
  EXPECT_TRUE(list[0].is_number_unsigned());
  EXPECT_TRUE(list[1].is_number_integer());
  EXPECT_EQ(list[1].get<std::int64_t>(), -2);
  EXPECT_TRUE(list[2].is_number_float());
  EXPECT_EQ(list[3].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(list[4].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(list[5].is_number_float());  // beyond 64 bits
  EXPECT_EQ(list[6].get<double>(), 100.0);
  EXPECT_EQ(list[7].get<std::string>(), "x\xC3\xA9\xF0\x9F\x98\x80\n");
  // Keys of generic values are sorted.
  EXPECT_EQ(value->begin().key(), "a");
  EXPECT_EQ(parse_json("1e-400")->get<double>(), 0.0);
}

TEST(ParseJson, OrderedValuesKeepDeclaredOrder) {
  auto value = parse_ordered_json(R"({"z": 1, "a": 2, "m": {"y": 1, "b": 2}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(dump_json(*value), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
  EXPECT_EQ(dump_json(to_json_value(*value)), R"({"a":2,"m":{"b":2,"y":1},"z":1})");
  EXPECT_EQ(dump_json(to_ordered_json(*parse_json(R"({"b":1,"a":[true]})"))),
            R"({"a":[true],"b":1})");
}

TEST(ParseJson, DuplicateKeysDependOnMode) {
  const char* text = R"({"a": 1, "a": 2})";
  auto strict = parse_json(text);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "duplicate field `a` at line 1 column 12");
  auto value = parse_json(text, JsonMode::Value);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["a"], 2);
  auto ordered = parse_ordered_json(R"({"a": 1, "b": 0, "a": 2})", JsonMode::Value);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(dump_json(*ordered), R"({"a":2,"b":0})");
  // The same key in different objects is not a duplicate.
  EXPECT_TRUE(parse_json(R"({"a": {"a": 1}, "b": {"a": 2}})"));
}

TEST(ParseJson, SyntaxErrorsNameThePlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
}

TEST(ParseJson, NestingIsBounded) {
  const std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(parse_json(ok));
  const std::string deep =
      std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
  auto value = parse_json(deep);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "recursion limit exceeded at line 1 column 513");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  EXPECT_FALSE(parse_json(objects));
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')));
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  Json value = {{"text", "ok \xff\xfe end"}, {"\xc3", 1}};
  const std::string out = dump_json(value);
  EXPECT_EQ(out, "{\"text\":\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\",\"\xEF\xBF\xBD\":1}");
  EXPECT_TRUE(parse_json(out));
  OrderedJson ordered = {{"b", "\x80"}, {"a", 1}};
  EXPECT_EQ(dump_json(ordered, 2), "{\n  \"b\": \"\xEF\xBF\xBD\",\n  \"a\": 1\n}");
}

TEST(DumpJson, RoundTripsThroughTheParser) {
  const char* text = R"({"a":[1,-2,1.5,"\u0000\"\\/\b\f\n\r\t"],"b":{"c":null,"d":false}})";
  auto value = parse_json(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(*parse_json(dump_json(*value)), *value);
  EXPECT_EQ(*parse_json(dump_json(*value, 4)), *value);
}

}  // namespace
}  // namespace zentova::core
