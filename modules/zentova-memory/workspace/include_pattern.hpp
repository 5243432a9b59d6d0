#pragma once

// Include patterns of a mount, matched against a page's relative path. The matching sits behind
// this one small interface so that it can move onto the shared glob matcher.
//
// Case-sensitive; '?' matches one character and '*' any run of characters, both also across
// '/'; "**" as a whole path component matches any number of components (none included); "[...]"
// is a character class with ranges, "[!...]" its complement; a leading '.' needs no literal match.

#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

namespace zentova::memory {

class IncludePattern {
 public:
  // Fails with a description of the fault ("unclosed character class at position 3", ...).
  static Result<IncludePattern, std::string> compile(std::string_view pattern);
  bool matches(std::string_view path) const;

  struct Token {
    enum class Kind { Literal, AnyChar, AnyRun, AnyComponents, Class } kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

 private:
  std::vector<Token> tokens_;
};

}  // namespace zentova::memory
