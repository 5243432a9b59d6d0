#include "modules/zentova-memory/workspace/include_pattern.hpp"

#include "core/text/text.hpp"

namespace zentova::memory {
namespace {

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(core::decode_utf8_at(text, pos));
  return out;
}

using Token = IncludePattern::Token;

bool token_matches_char(const Token& t, char32_t c) {
  switch (t.kind) {
    case Token::Kind::Literal:
      return t.literal == c;
    case Token::Kind::AnyChar:
      return true;
    case Token::Kind::Class: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
      return in != t.negated;
    }
    default:
      return false;
  }
}

}  // namespace

Result<IncludePattern, std::string> IncludePattern::compile(std::string_view pattern) {
  const std::u32string p = decode(pattern);
  IncludePattern out;
  for (std::size_t i = 0; i < p.size();) {
    const char32_t c = p[i];
    if (c == '*') {
      std::size_t stars = 0;
      while (i + stars < p.size() && p[i + stars] == '*') ++stars;
      if (stars > 2)
        return fail("wildcards are either regular `*` or recursive `**` at position " +
                    std::to_string(i));
      if (stars == 2) {
        const bool starts_component = i == 0 || p[i - 1] == '/';
        const bool ends_component = i + 2 == p.size() || p[i + 2] == '/';
        if (!starts_component || !ends_component) {
          return fail("recursive wildcards must form a single path component at position " +
                      std::to_string(i));
        }
        if (i + 2 < p.size()) {
          // "**/" matches nothing or any run of components, each ending in '/'.
          out.tokens_.push_back(Token{Token::Kind::AnyComponents});
          i += 3;
        } else {
          out.tokens_.push_back(Token{Token::Kind::AnyRun});
          i += 2;
        }
        continue;
      }
      out.tokens_.push_back(Token{Token::Kind::AnyRun});
      ++i;
      continue;
    }
    if (c == '?') {
      out.tokens_.push_back(Token{Token::Kind::AnyChar});
      ++i;
      continue;
    }
    if (c == '[') {
      Token t{Token::Kind::Class};
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == '!') {
        t.negated = true;
        ++j;
      }
      // A ']' right after the opening (or after '!') is a member, not the end.
      bool first = true;
      bool closed = false;
      while (j < p.size()) {
        if (p[j] == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          if (p[j + 2] < p[j])
            return fail("invalid range pattern at position " + std::to_string(j));
          t.ranges.emplace_back(p[j], p[j + 2]);
          j += 3;
        } else {
          t.ranges.emplace_back(p[j], p[j]);
          ++j;
        }
      }
      if (!closed) return fail("unclosed character class at position " + std::to_string(i));
      out.tokens_.push_back(std::move(t));
      i = j + 1;
      continue;
    }
    Token t{Token::Kind::Literal};
    t.literal = c;
    out.tokens_.push_back(t);
    ++i;
  }
  return out;
}

bool IncludePattern::matches(std::string_view path) const {
  const std::u32string s = decode(path);
  // reach[j]: the tokens so far can consume exactly the first j characters.
  std::vector<char> reach(s.size() + 1, 0);
  reach[0] = 1;
  for (const Token& t : tokens_) {
    std::vector<char> next(s.size() + 1, 0);
    switch (t.kind) {
      case Token::Kind::AnyRun: {
        bool any = false;
        for (std::size_t j = 0; j <= s.size(); ++j) {
          any = any || reach[j];
          next[j] = any;
        }
        break;
      }
      case Token::Kind::AnyComponents: {
        // Nothing, or any run ending in '/'.
        bool any = false;
        for (std::size_t j = 0; j <= s.size(); ++j) {
          if (reach[j]) next[j] = 1;
          if (j > 0 && any && s[j - 1] == '/') next[j] = 1;
          any = any || reach[j];
        }
        break;
      }
      default:
        for (std::size_t j = 0; j < s.size(); ++j) {
          if (reach[j] && token_matches_char(t, s[j])) next[j + 1] = 1;
        }
        break;
    }
    reach.swap(next);
  }
  return reach[s.size()] != 0;
}

}  // namespace zentova::memory
