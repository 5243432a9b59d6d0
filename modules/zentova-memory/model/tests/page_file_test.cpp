#include "modules/zentova-memory/model/page_file.hpp"

#include <gtest/gtest.h>

namespace zentova::memory {
namespace {

using namespace std::string_literals;

TEST(PageFile, Framing) {
  struct Case {
    std::string content;
    std::optional<std::string> title;  // front matter title when a block was read
    std::string body;
  };
  const Case cases[] = {
      {"---\ntitle: A\n---\n\nBody\n", "A", "\nBody\n"},
      {"---\r\ntitle: A\r\n---\r\nBody", std::nullopt, "---\r\ntitle: A\r\n---\r\nBody"},
      {"---\ntitle: A\n---", std::nullopt, "---\ntitle: A\n---"},
      {"\xEF\xBB\xBF---\ntitle: A\n---\nB", std::nullopt, "\xEF\xBB\xBF---\ntitle: A\n---\nB"},
      {"\n---\ntitle: A\n---\nB", std::nullopt, "\n---\ntitle: A\n---\nB"},
      {"---\n\n---\nBody", std::nullopt, "Body"},
      {"---\n---\ntitle: A\n---\nrest", "A", "rest"},  // the second line doesn't close the block
      {"---\ntitle: A\n---\ntext\n---\nmore", "A", "text\n---\nmore"},
      {"No front matter\n", std::nullopt, "No front matter\n"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_frontmatter("p.md", c.content);
    ASSERT_TRUE(parsed) << c.content;
    EXPECT_EQ(parsed->frontmatter.title, c.title) << c.content;
    EXPECT_EQ(parsed->body, c.body) << c.content;
  }
}

TEST(PageFile, BrokenBlockIsAYamlErrorNamingThePath) {
  const auto parsed = parse_frontmatter("wiki/a\xFF.md", "---\ntitle: [\n---\nbody");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), MemoryError::Kind::Yaml);
  EXPECT_EQ(
      parsed.error().message().rfind("Failed to parse YAML frontmatter at wiki/a\uFFFD.md: ", 0),
      0u)
      << parsed.error().message();
}

TEST(PageFile, FormatThenParse) {
  WikiFrontmatter f;
  f.title = "Hello";
  f.summary = "two\nlines";
  const auto text = format_frontmatter(f, "  Hello\n\n", "p.md");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("---\nid: null\ntitle: Hello\n", 0), 0u);
  EXPECT_NE(text->find("\naccessCount: 0\n---\n\nHello\n"), std::string::npos) << *text;
  const auto parsed = parse_frontmatter("p.md", *text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->frontmatter, f);
  EXPECT_EQ(parsed->body, "\nHello\n");

  const auto empty_body = format_frontmatter(WikiFrontmatter{}, "", "p.md");
  ASSERT_TRUE(empty_body);
  EXPECT_EQ(empty_body->substr(empty_body->size() - 7), "\n---\n\n\n");
}

TEST(PageFile, FormatRefusals) {
  WikiFrontmatter with_nul;
  with_nul.summary = "a\0b"s;
  struct Case {
    WikiFrontmatter frontmatter;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {WikiFrontmatter{}, "a\0b"s, "Invalid input: Refusing to write NUL bytes into dir/p.md"},
      {with_nul, "", "Invalid input: Refusing to write NUL bytes into dir/p.md"},
  };
  for (const auto& c : cases) {
    const auto text = format_frontmatter(c.frontmatter, c.body, "dir/p.md");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), c.message);
  }
  const auto big =
      format_frontmatter(WikiFrontmatter{}, std::string(kMaxPageFileBytes, 'x'), "p.md");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), MemoryError::Kind::InvalidInput);
  EXPECT_NE(big.error().message().find("at most 8388608 bytes"), std::string::npos);
}

TEST(PageFile, ExtractMakesFallbacksExplicitAndDropsDerivedRelations) {
  WikiPage page;
  page.id = "docs::a";
  page.title = "A";
  page.slug = "a";
  page.mount_id = "docs";
  page.knowledge_section = MemoryKnowledgeSection::Areas;
  page.created_at = "c";
  page.updated_at = "u";
  MemoryRelation declared;
  declared.target = "B";
  declared.target_page_id = "docs::b";
  declared.target_title = "B";
  declared.context = "kept";
  MemoryRelation derived = declared;
  derived.derived = true;
  page.relations = {declared, derived, declared};
  const WikiFrontmatter f = extract_frontmatter_from_page(page);
  EXPECT_EQ(f.source, "zentova_memory");
  EXPECT_EQ(f.knowledge_section, MemoryKnowledgeSection::Areas);
  EXPECT_EQ(f.id, "docs::a");
  EXPECT_EQ(f.created_at, "c");
  ASSERT_EQ(f.relations.size(), 2u);
  for (const auto& r : f.relations) {
    EXPECT_FALSE(r.target_page_id);
    EXPECT_FALSE(r.target_title);
    EXPECT_EQ(r.context, "kept");
  }
}

}  // namespace
}  // namespace zentova::memory
