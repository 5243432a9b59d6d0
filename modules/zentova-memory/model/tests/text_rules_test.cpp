#include "modules/zentova-memory/model/text_rules.hpp"

#include <gtest/gtest.h>

namespace zentova::memory {
namespace {

// Concatenation without operator+ on temporaries (GCC 12 warns falsely about those).
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out.append(part);
  return out;
}

TEST(TextRules, Cutters) {
  EXPECT_EQ(truncate_chars("abcdef", 3), "abc...");
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("éééé", 2), "éé...");
  EXPECT_EQ(compact_text("  a\n\t b  ", 10), "a b");
  EXPECT_EQ(compact_text("abcdefghij", 5), "ab...");
  EXPECT_EQ(compact_text("abcdef", 2), "...");
  EXPECT_EQ(compact_text("ééé ééé", 5), "éé...");
  EXPECT_EQ(compact_text("a\u3000b", 5), "a b");  // Unicode white space
}

TEST(TextRules, HeadingsAndSummaries) {
  struct Case {
    const char* body;
    std::optional<std::string> heading;
    std::string summary;
  };
  const Case cases[] = {
      {"## Sub\n# Title \n", "Title", "No summary available."},
      {"#Title\n", std::nullopt, "No summary available."},
      {" # Title\n", std::nullopt, "No summary available."},
      {"# \n", std::nullopt, "No summary available."},
      {"#\tTitle\n", std::nullopt, "No summary available."},
      {"# Title\r\nline\r\n", "Title", "line"},
      {"# T\n\n  First line  \nSecond", "T", "First line"},
      {"", std::nullopt, "No summary available."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_heading(c.body), c.heading) << c.body;
    EXPECT_EQ(summarize_body(c.body), c.summary) << c.body;
  }
}

TEST(TextRules, SlugsImportanceHorizon) {
  EXPECT_EQ(slugify("Hello, World!"), "hello-world");
  EXPECT_EQ(slugify("Café au lait"), "caf-au-lait");
  EXPECT_EQ(slugify("--a__b--"), "a-b");
  EXPECT_EQ(slugify("Привет"), "");
  EXPECT_EQ(usable_slug("Привет"), "memory");
  EXPECT_EQ(normalize_importance("HIGH"), "high");
  EXPECT_EQ(normalize_importance(" high"), "medium");
  EXPECT_EQ(normalize_importance("urgent"), "medium");
  EXPECT_EQ(normalize_importance(""), "medium");
  EXPECT_EQ(normalize_nonempty("  ÀB "), "àb");
  EXPECT_EQ(normalize_nonempty(" \t"), std::nullopt);
  EXPECT_EQ(normalize_nonempty_preserve_case(" Ab "), "Ab");
  struct Case {
    MemoryEntityKind kind;
    const char* hint;
    MemoryHorizon horizon;
  };
  const Case cases[] = {
      {MemoryEntityKind::Note, "Weekly", MemoryHorizon::Weekly},
      {MemoryEntityKind::Note, "short-term", MemoryHorizon::ShortTerm},
      {MemoryEntityKind::Person, "long term", MemoryHorizon::LongTerm},
      {MemoryEntityKind::Goal, "long_term", MemoryHorizon::Goal},
      {MemoryEntityKind::Note, "", MemoryHorizon::LongTerm},
      {MemoryEntityKind::Note, " Day-To-Day ", MemoryHorizon::ShortTerm},
      {MemoryEntityKind::Note, "goals", MemoryHorizon::Goal},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_memory_horizon(c.kind, c.hint), c.horizon) << c.hint;
}

TEST(TextRules, ValueKeys) {
  EXPECT_EQ(memory_value_key("My Title", "  ", 7), "my-title");
  EXPECT_EQ(memory_value_key("", "", 7), "value-0007");
  EXPECT_EQ(memory_value_key("My Title", "Привет", 12), "value-0012");
  EXPECT_EQ(memory_value_key("", "", 12345), "value-12345");
}

TEST(TextRules, CanonicalValues) {
  MemoryValue blank;
  blank.text = "  ";
  MemoryValue later;
  later.text = "later text";
  later.ordinal = 5;
  MemoryValue earlier;
  earlier.summary = "Earlier";
  earlier.ordinal = 2;
  earlier.id = " keep ";
  earlier.key = "Some Key!";
  const auto values = canonical_memory_values("zentova_memory::team-sync", "Team Sync", "", "body",
                                              {blank, later, earlier}, "src", "c", "u");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].summary, "Earlier");
  EXPECT_EQ(values[0].text, "Earlier");
  EXPECT_EQ(values[0].key, "some-key");
  EXPECT_EQ(values[0].id, " keep ");
  EXPECT_EQ(values[1].id, "zentova_memory::team-sync::value-0002");  // numbered by position
  EXPECT_EQ(values[1].summary, "later text");
  EXPECT_EQ(values[1].key, "later-text");
  EXPECT_EQ(values[1].source, "src");
  EXPECT_EQ(values[1].created_at, "c");

  MemoryValue a;
  a.text = "x";
  a.key = "b";
  a.ordinal = 1;
  MemoryValue b = a;
  b.key = "a";
  const auto same_ordinal = canonical_memory_values("p", "T", "", "", {a, b}, std::nullopt, "", "");
  EXPECT_EQ(same_ordinal[0].key, "a");

  const auto fallback = canonical_memory_values("p", "T", "", "", {blank}, std::nullopt, "c", "u");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].id, "p::value-0001");
  EXPECT_EQ(fallback[0].text, "");
  EXPECT_EQ(fallback[0].summary, "No summary available.");
  EXPECT_EQ(fallback[0].key, "no-summary-available");
  EXPECT_EQ(fallback[0].ordinal, 1u);
  EXPECT_EQ(fallback[0].created_at, "c");
}

TEST(TextRules, BodyExcerpt) {
  EXPECT_EQ(best_body_excerpt("# H\n\nOnly line\n"), "Only line");
  EXPECT_EQ(best_body_excerpt("# H\n\n## H2\n"), "");
  EXPECT_EQ(best_body_excerpt(" one \n#x\ntwo\nthree"), "one two");
  EXPECT_EQ(best_body_excerpt(std::string(300, 'a')), join({std::string(220, 'a'), "..."}));
}

TEST(TextRules, ContextWindow) {
  EXPECT_EQ(context_window(" ab\ncd\nef ", 4, 6), "ab cd ef");
  const std::string text = join({std::string(500, 'a'), "MATCH", std::string(500, 'b')});
  EXPECT_EQ(context_window(text, 500, 505),
            join({std::string(101, 'a'), "MATCH", std::string(100, 'b')}));
  const std::string wide =
      join({std::string(200, 'a'), "\u00e9\u00e9", "[[x]]"});  // counts characters
  EXPECT_EQ(context_window(wide, wide.size() - 5, wide.size()),
            join({std::string(99, 'a'), "éé[[x]]"}));
}

TEST(TextRules, BodyLinks) {
  const auto relations = body_link_relations(
      "See [[ Team Sync ]] and [[   ]] then [spec](../docs/spec.md#intro) or "
      "[web](https://x.y) [mail](mailto:a@b) [anchor](#top) [[Wiki]](paren) "
      "![img](pics\\a.png?x=1) "
      "[[unclosed");
  ASSERT_EQ(relations.size(), 4u);
  EXPECT_EQ(relations[0].target, "Team Sync");
  EXPECT_EQ(relations[0].target_title, "Team Sync");
  EXPECT_EQ(relations[0].relation, "references");
  EXPECT_TRUE(relations[0].derived);
  EXPECT_EQ(relations[1].target, "Wiki");
  EXPECT_EQ(relations[2].target, "docs/spec");
  EXPECT_EQ(relations[2].target_title, "spec");
  EXPECT_EQ(relations[3].target, "pics/a.png");
  EXPECT_EQ(relations[3].target_title, "img");
  EXPECT_FALSE(relations[0].target_page_id);
  EXPECT_TRUE(relations[0].context->find("[[ Team Sync ]]") != std::string::npos);
}

}  // namespace
}  // namespace zentova::memory
