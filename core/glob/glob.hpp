#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

// Shell-style path patterns matched against relative paths ("src/a.txt"):
//   ?        one character
//   *        any run of characters
//   **       as a whole path component: any number of folders, none included
//            ("**/x", "a/**/x", "a/**"); anywhere else it is a syntax error
//   [abc]    one character of the set; ranges "a-z"; "[!...]" negates; "]" first is literal
// Every other character, braces included, matches itself. Characters are Unicode scalar
// values of the UTF-8 text.
namespace zentova::core {

struct GlobOptions {
  // "*" and "?" (and classes) never match "/" when true.
  bool literal_separator = true;
  // ASCII letters compare without case when false.
  bool case_sensitive = true;
};

class GlobPattern {
 public:
  // Errors name the position (0-based character offset) and the reason, e.g.
  // "error parsing glob 'a**': invalid use of **; must be one path component at position 1".
  static tl::expected<GlobPattern, std::string> compile(std::string_view pattern,
                                                        GlobOptions options = {});

  bool matches(std::string_view relative_path) const;
  const std::string& pattern() const { return pattern_; }

  struct Token;

 private:
  std::string pattern_;
  GlobOptions options_;
  std::vector<Token> tokens_;
};

struct GlobPattern::Token {
  enum class Kind { Literal, AnyChar, Star, AnyFolders, AnyRest, Class };
  Kind kind = Kind::Literal;
  char32_t literal = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

}  // namespace zentova::core
