#include "core/json/yaml_document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text.hpp"
#include "testsupport/fuzzed_texts.hpp"

namespace zentova::core {
namespace {

YamlNodePtr parse_ok(std::string_view text) {
  auto parsed = parse_yaml_document(text);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
  return parsed ? *parsed : nullptr;
}

const YamlNode& value_of(const YamlNode& map, std::string_view key) {
  for (const auto& [k, v] : map.members) {
    if (k->text == key) return *v;
  }
  static const YamlNode missing;
  ADD_FAILURE() << "no key " << key;
  return missing;
}

TEST(YamlDocument, KeepsScalarsAsWrittenWithStyleAndPosition) {
  const auto root = parse_ok(
      "a: null\n"
      "b: ~\n"
      "c:\n"
      "d: 'null'\n"
      "e: 007\n"
      "f: \"x\\ty\"\n"
      "g: |\n  two\n  lines\n"
      "h: 340282366920938463463374607431768211455\n");
  ASSERT_TRUE(root && root->is_mapping());
  struct Case {
    const char* key;
    const char* text;
    YamlStyle style;
    bool is_null;
  };
  const Case cases[] = {
      {"a", "null", YamlStyle::Plain, true},
      {"b", "~", YamlStyle::Plain, true},
      {"c", "", YamlStyle::Plain, true},
      {"d", "null", YamlStyle::SingleQuoted, false},
      {"e", "007", YamlStyle::Plain, false},
      {"f", "x\ty", YamlStyle::DoubleQuoted, false},
      {"g", "two\nlines\n", YamlStyle::Literal, false},
      {"h", "340282366920938463463374607431768211455", YamlStyle::Plain, false},
  };
  for (const auto& c : cases) {
    const YamlNode& v = value_of(*root, c.key);
    EXPECT_EQ(v.text, c.text) << c.key;
    EXPECT_EQ(v.style, c.style) << c.key;
    EXPECT_EQ(v.is_null(), c.is_null) << c.key;
  }
  EXPECT_EQ(value_of(*root, "e").line, 5u);
  EXPECT_EQ(value_of(*root, "e").column, 4u);
  EXPECT_EQ(yaml_position(value_of(*root, "e")), " at line 5 column 4");
}

TEST(YamlDocument, EmptyStreamsAndDocuments) {
  for (const char* text : {"", "\n\n", "# only a comment\n"}) {
    const auto parsed = parse_yaml_document(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, nullptr) << text;
  }
  const auto explicit_empty = parse_ok("---\n...\n");
  ASSERT_TRUE(explicit_empty);
  EXPECT_TRUE(explicit_empty->is_empty_plain());
}

TEST(YamlDocument, Refusals) {
  struct Case {
    std::string text;
    std::string error_starts;
  };
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "[";
  for (int i = 0; i < 600; ++i) deep += "]";
  std::string deep_block;
  for (int i = 0; i < 600; ++i)
    deep_block += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  // Each level names the previous one ten times: 10^9 values once expanded.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    const char prev = static_cast<char>(c - 1);
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  const Case cases[] = {
      {"a: 1\n---\nb: 2\n",
       "a YAML text holding more than one document is not supported at line 2"},
      {deep, "recursion limit exceeded"},
      {deep_block, "recursion limit exceeded"},
      {bomb, "repetition limit exceeded"},
      {"a: *nowhere\n", "unknown anchor `nowhere`"},
      {"a: [1, 2\n", "while parsing a flow sequence"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_yaml_document(c.text);
    ASSERT_FALSE(parsed) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.error().rfind(c.error_starts, 0), 0u) << parsed.error();
  }
}

TEST(YamlDocument, AliasesShareTheAnchoredNode) {
  const auto root = parse_ok("base: &b {x: 1}\nother: *b\n");
  ASSERT_TRUE(root);
  EXPECT_EQ(&value_of(*root, "base"), &value_of(*root, "other"));
  EXPECT_EQ(value_of(*root, "other").members.size(), 1u);
}

TEST(YamlDocument, DescribesNodesForErrors) {
  const auto root = parse_ok("[~, true, -5, 1.5, '7', abc, [], {}]");
  ASSERT_TRUE(root);
  const char* expected[] = {
      "unit value",   "boolean `true`", "integer `-5`", "floating point `1.5`",
      "string \"7\"", "string \"abc\"", "sequence",     "map"};
  ASSERT_EQ(root->items.size(), std::size(expected));
  for (std::size_t i = 0; i < root->items.size(); ++i) {
    EXPECT_EQ(yaml_describe(*root->items[i]), expected[i]);
  }
}

TEST(YamlWriter, ChoosesAStyleThatKeepsTheText) {
  struct Case {
    std::string text;
    YamlStyle style;
  };
  const Case cases[] = {
      {"plain words", YamlStyle::Plain},
      {"", YamlStyle::SingleQuoted},
      {"007", YamlStyle::SingleQuoted},
      {"true", YamlStyle::SingleQuoted},
      {"No", YamlStyle::SingleQuoted},
      {"~", YamlStyle::SingleQuoted},
      {"- x", YamlStyle::SingleQuoted},
      {"a: b", YamlStyle::SingleQuoted},
      {" lead", YamlStyle::SingleQuoted},
      {"it's", YamlStyle::Plain},
      {"two\nlines", YamlStyle::Literal},
      {"\n\n", YamlStyle::DoubleQuoted},
      {"carriage\rreturn", YamlStyle::DoubleQuoted},
      {"line\u2028separator", YamlStyle::DoubleQuoted},
      {"bell\a", YamlStyle::DoubleQuoted},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_text_style(c.text), c.style) << c.text;
}

TEST(YamlWriter, WritesBlockStructures) {
  YamlOut item = YamlOut::mapping();
  item.add("label", YamlOut::text("a: b")).add("tags", YamlOut::texts({"x", "007"}));
  YamlOut root = YamlOut::mapping();
  root.add("id", YamlOut::null())
      .add("area", YamlOut::text(""))
      .add("aliases", YamlOut::sequence())
      .add("summary", YamlOut::text("one\ntwo\n\n"))
      .add("facts", YamlOut::sequence().push(item).push(YamlOut::mapping()))
      .add("archived", YamlOut::boolean(false));
  EXPECT_EQ(write_yaml(root),
            "id: null\n"
            "area: ''\n"
            "aliases: []\n"
            "summary: |+\n  one\n  two\n\n"
            "facts:\n"
            "- label: 'a: b'\n"
            "  tags:\n"
            "  - x\n"
            "  - '007'\n"
            "- {}\n"
            "archived: false\n");
}

TEST(YamlWriter, FuzzedTextsReadBackEqual) {
  for (const std::string& text : testsupport::fuzzed_texts(5000)) {
    YamlOut list = YamlOut::sequence();
    list.push(YamlOut::text(text));
    YamlOut nested = YamlOut::mapping();
    nested.add("k", YamlOut::text(text));
    list.push(nested);
    YamlOut root = YamlOut::mapping();
    root.add("value", YamlOut::text(text)).add("list", list);
    const std::string yaml = write_yaml(root);
    const auto parsed = parse_yaml_document(yaml);
    ASSERT_TRUE(parsed && *parsed) << debug_quoted(text) << "\n"
                                   << yaml << (parsed ? "" : parsed.error());
    const YamlNode& r = **parsed;
    EXPECT_EQ(value_of(r, "value").text, text) << yaml;
    const YamlNode& l = value_of(r, "list");
    ASSERT_EQ(l.items.size(), 2u) << yaml;
    EXPECT_EQ(l.items[0]->text, text) << yaml;
    EXPECT_EQ(value_of(*l.items[1], "k").text, text) << yaml;
    // A plain scalar must not resolve to anything but text.
    EXPECT_EQ(yaml_describe(value_of(r, "value")).rfind("string ", 0), 0u) << yaml;
  }
}

}  // namespace
}  // namespace zentova::core
