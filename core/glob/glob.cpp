#include "core/glob/glob.hpp"

#include "core/text/text.hpp"

namespace zentova::core {
namespace {

using Token = GlobPattern::Token;

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(decode_utf8_at(text, pos));
  return out;
}

char32_t fold(char32_t c, bool case_sensitive) {
  if (!case_sensitive && c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  return c;
}

class Matcher {
 public:
  Matcher(const std::vector<Token>& tokens, const std::vector<char32_t>& path,
          const GlobOptions& options)
      : tokens_(tokens),
        path_(path),
        options_(options),
        memo_((tokens.size() + 1) * (path.size() + 1), kUnknown) {}

  bool run(std::size_t t, std::size_t p) {
    char& cell = memo_[t * (path_.size() + 1) + p];
    if (cell != kUnknown) return cell == kYes;
    const bool result = step(t, p);
    cell = result ? kYes : kNo;
    return result;
  }

 private:
  static constexpr char kUnknown = 0, kYes = 1, kNo = 2;

  bool is_separator(char32_t c) const { return options_.literal_separator && c == U'/'; }

  bool class_matches(const Token& token, char32_t c) const {
    if (is_separator(c)) return false;
    const char32_t folded = fold(c, options_.case_sensitive);
    bool in = false;
    for (const auto& [lo, hi] : token.ranges) {
      if ((c >= lo && c <= hi) || (folded >= fold(lo, options_.case_sensitive) &&
                                   folded <= fold(hi, options_.case_sensitive))) {
        in = true;
        break;
      }
    }
    return in != token.negated;
  }

  bool step(std::size_t t, std::size_t p) {
    if (t == tokens_.size()) return p == path_.size();
    const Token& token = tokens_[t];
    switch (token.kind) {
      case Token::Kind::Literal:
        return p < path_.size() &&
               fold(path_[p], options_.case_sensitive) ==
                   fold(token.literal, options_.case_sensitive) &&
               run(t + 1, p + 1);
      case Token::Kind::AnyChar:
        return p < path_.size() && !is_separator(path_[p]) && run(t + 1, p + 1);
      case Token::Kind::Class:
        return p < path_.size() && class_matches(token, path_[p]) && run(t + 1, p + 1);
      case Token::Kind::Star:
        if (run(t + 1, p)) return true;
        return p < path_.size() && !is_separator(path_[p]) && run(t, p + 1);
      case Token::Kind::AnyRest:
        return true;
      case Token::Kind::AnyFolders:
        // Zero folders, or skip to just past any later "/".
        if (run(t + 1, p)) return true;
        for (std::size_t q = p; q < path_.size(); ++q) {
          if (path_[q] == U'/' && run(t + 1, q + 1)) return true;
        }
        return false;
    }
    return false;
  }

  const std::vector<Token>& tokens_;
  const std::vector<char32_t>& path_;
  const GlobOptions& options_;
  std::vector<char> memo_;
};

}  // namespace

tl::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern,
                                                            GlobOptions options) {
  const std::vector<char32_t> chars = decode(pattern);
  auto error = [&](std::size_t position, std::string_view reason) {
    return tl::make_unexpected("error parsing glob '" + to_valid_utf8(pattern) + "': " +
                               std::string(reason) + " at position " + std::to_string(position));
  };
  GlobPattern out;
  out.pattern_ = std::string(pattern);
  out.options_ = options;
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    if (c == U'*') {
      if (i + 1 < chars.size() && chars[i + 1] == U'*') {
        const bool starts_component = i == 0 || chars[i - 1] == U'/';
        const bool at_end = i + 2 == chars.size();
        const bool before_slash = !at_end && chars[i + 2] == U'/';
        if (!starts_component || (!at_end && !before_slash)) {
          return error(i, "invalid use of **; must be one path component");
        }
        Token token;
        token.kind = at_end ? Token::Kind::AnyRest : Token::Kind::AnyFolders;
        out.tokens_.push_back(token);
        i += at_end ? 2 : 3;
        continue;
      }
      Token token;
      token.kind = Token::Kind::Star;
      out.tokens_.push_back(token);
      ++i;
      continue;
    }
    if (c == U'?') {
      Token token;
      token.kind = Token::Kind::AnyChar;
      out.tokens_.push_back(token);
      ++i;
      continue;
    }
    if (c == U'[') {
      const std::size_t open = i;
      Token token;
      token.kind = Token::Kind::Class;
      std::size_t j = i + 1;
      if (j < chars.size() && chars[j] == U'!') {
        token.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      while (j < chars.size()) {
        if (chars[j] == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        const char32_t lo = chars[j];
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          const char32_t hi = chars[j + 2];
          if (hi < lo) return error(j, "invalid range; the end comes before the start");
          token.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          token.ranges.emplace_back(lo, lo);
          ++j;
        }
      }
      if (!closed) return error(open, "unclosed character class; missing ']'");
      out.tokens_.push_back(std::move(token));
      i = j + 1;
      continue;
    }
    Token token;
    token.literal = c;
    out.tokens_.push_back(token);
    ++i;
  }
  return out;
}

bool GlobPattern::matches(std::string_view relative_path) const {
  const std::vector<char32_t> path = decode(relative_path);
  Matcher matcher(tokens_, path, options_);
  return matcher.run(0, 0);
}

}  // namespace zentova::core
