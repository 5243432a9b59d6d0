#include <gtest/gtest.h>

#include <cmath>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace zentova::core {
namespace {

TEST(ParseYaml, PlainScalarsFollowTheCoreSchema) {
  auto value = parse_yaml(R"(
int: 12
neg: -5
octal_looking: 012
octal: 0o17
hex: 0x1F
float: 1.5
exp: 1e3
inf: -.inf
yes_word: yes
true_word: True
null_word: ~
empty:
quoted_int: "12"
quoted_bool: 'true'
quoted_null: "null"
block: |
  line one
  line two
folded: >-
  a
  b
version: 1.2.3
big: 123456789012345678901234567890
)");
  ASSERT_TRUE(value) << value.error();
  const Json& v = *value;
  EXPECT_EQ(v["int"], 12);
  EXPECT_TRUE(v["int"].is_number_unsigned());
  EXPECT_EQ(v["neg"].get<std::int64_t>(), -5);
  EXPECT_EQ(v["octal_looking"], 12);
  EXPECT_EQ(v["octal"], 15);
  EXPECT_EQ(v["hex"], 31);
  EXPECT_EQ(v["float"].get<double>(), 1.5);
  EXPECT_TRUE(v["exp"].is_number_float());
  EXPECT_EQ(v["exp"].get<double>(), 1000.0);
  EXPECT_TRUE(std::isinf(v["inf"].get<double>()));
  EXPECT_EQ(v["yes_word"], "yes");
  EXPECT_EQ(v["true_word"], true);
  EXPECT_TRUE(v["null_word"].is_null());
  EXPECT_TRUE(v["empty"].is_null());
  EXPECT_EQ(v["quoted_int"], "12");
  EXPECT_EQ(v["quoted_bool"], "true");
  EXPECT_EQ(v["quoted_null"], "null");
  EXPECT_EQ(v["block"], "line one\nline two\n");
  EXPECT_EQ(v["folded"], "a b");
  EXPECT_EQ(v["version"], "1.2.3");
  EXPECT_TRUE(v["big"].is_number_float());
}

TEST(ParseYaml, CollectionsAndEmptyDocuments) {
  auto value = parse_yaml("list:\n  - a\n  - {b: [1, 2]}\n");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(dump_json(*value), R"({"list":["a",{"b":[1,2]}]})");
  EXPECT_TRUE(parse_yaml("")->is_null());
  auto ordered = parse_ordered_yaml("z: 1\na: 2\n");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(dump_json(*ordered), R"({"z":1,"a":2})");
}

TEST(ParseYaml, ErrorsAndLimits) {
  auto duplicate = parse_yaml("a: 1\na: 2\n");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "duplicate field `a` at line 2 column 1");
  auto broken = parse_yaml("a: [1, 2\n");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find(" at line "), std::string::npos) << broken.error();
  EXPECT_FALSE(parse_yaml("? [a]\n: 1\n"));  // a key that is not text
  // Alias expansion cannot blow up.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + prev;
    laughs += "]\n";
    prev = c;
  }
  auto bomb = parse_yaml(laughs);
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().find("repetition limit exceeded"), std::string::npos) << bomb.error();
  auto deep =
      parse_yaml(std::string(kJsonMaxDepth + 10, '[') + std::string(kJsonMaxDepth + 10, ']'));
  ASSERT_FALSE(deep);
  EXPECT_FALSE(parse_yaml(std::string(100000, '[')));
  std::string block;
  for (int i = 0; i < 1000; ++i) block += std::string(static_cast<std::size_t>(i), ' ') + "-\n";
  EXPECT_FALSE(parse_yaml(block));
}

TEST(ParseYaml, TheReaderRunsOverYaml) {
  auto read = [](std::string_view text) {
    return read_yaml_text(text, [](const JsonCursor& c) {
      auto rec = c.record("struct Draft", {"title", "count", "kind"}, {.deny_unknown = true});
      std::string title = rec.required("title").string();
      rec.required("count").u32();
      rec.optional("kind", [](const JsonCursor& k) { return k.variant({"plain", "rich"}); });
      return title;
    });
  };
  auto ok = read("title: Hello\ncount: 3\nkind: rich\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Hello");
  EXPECT_EQ(read("count: 3\n").error(), "missing field `title` at line 1 column 1");
  EXPECT_EQ(read("title: x\ncount: \"3\"\n").error(),
            "invalid type: string \"3\", expected u32 at line 2 column 8");
  EXPECT_EQ(read("title: x\ncount: 3\nkind: bold\n").error(),
            "unknown variant `bold`, expected `plain` or `rich` at line 3 column 7");
  EXPECT_EQ(read("title: x\ncount: 3\nother: 1\n").error(),
            "unknown field `other`, expected one of `title`, `count`, `kind` at line 3 column 1");
  EXPECT_EQ(read("- a\n").error(),
            "invalid type: sequence, expected struct Draft at line 1 column 1");
}

}  // namespace
}  // namespace zentova::core
