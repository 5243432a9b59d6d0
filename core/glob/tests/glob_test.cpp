#include "core/glob/glob.hpp"

#include <gtest/gtest.h>

namespace zentova::core {
namespace {

struct Case {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(GlobPattern, MatchesTheShellLanguage) {
  const Case cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "sub/a.txt", false},  // "*" stops at "/"
      {"*", ".env", true},            // a leading dot needs no literal dot
      {"?.rs", "é.rs", true},         // one character, not one byte
      {"?.rs", "/.rs", false},
      {"**/*.rs", "main.rs", true},  // "**" matches no folder too
      {"**/*.rs", "a/b/c/main.rs", true},
      {"src/**/x", "src/x", true},
      {"src/**/x", "src/a/b/x", true},
      {"src/**/x", "srcx", false},
      {"src/**", "src/a/b", true},
      {"**", "anything/at/all", true},
      {"[abc].md", "b.md", true},
      {"[!abc].md", "b.md", false},
      {"[!abc].md", "d.md", true},
      {"[a-c]x", "cx", true},
      {"[]]", "]", true},
      {"[!/]", "/", false},
      {"{a,b}.txt", "{a,b}.txt", true},  // braces are literal
      {"{a,b}.txt", "a.txt", false},
      {"A.txt", "a.txt", false},
      {"a*b*c*d*e*f", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    auto compiled = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(compiled.has_value()) << c.pattern << ": " << compiled.error();
    EXPECT_EQ(compiled->matches(c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(GlobPattern, OptionsCrossSeparatorsAndFoldCase) {
  auto crossing = GlobPattern::compile("*.txt", {.literal_separator = false});
  EXPECT_TRUE(crossing->matches("a/b.txt"));
  auto folded = GlobPattern::compile("NOTES/*.MD", {.case_sensitive = false});
  EXPECT_TRUE(folded->matches("notes/a.md"));
  EXPECT_FALSE(folded->matches("notes/a/b.md"));
}

TEST(GlobPattern, SyntaxErrorsNameThePosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"a**", "invalid use of **; must be one path component at position 1"},
      {"**a", "invalid use of **; must be one path component at position 0"},
      {"x/[ab", "unclosed character class; missing ']' at position 2"},
      {"[z-a]", "invalid range; the end comes before the start at position 1"},
  };
  for (const auto& [pattern, reason] : cases) {
    auto compiled = GlobPattern::compile(pattern);
    ASSERT_FALSE(compiled.has_value()) << pattern;
    EXPECT_EQ(compiled.error(), "error parsing glob '" + std::string(pattern) + "': " + reason);
  }
}

}  // namespace
}  // namespace zentova::core
