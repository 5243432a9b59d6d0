#pragma once

// Word splitting shared by the search's text tests.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/query_text.hpp"

namespace zentova::memory {

// Calls f with every word of a normalised text (blank-separated).
template <class F>
void for_each_blank_word(std::string_view text, F&& f) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      if (i > start) f(text.substr(start, i - start));
      start = i + 1;
    }
  }
}

namespace detail {
// White space as the Unicode property has it, with a table for ASCII.
struct AsciiWhiteSpace {
  std::array<bool, 128> table{};
  AsciiWhiteSpace() {
    for (char32_t c = 0; c < 128; ++c) table[c] = core::is_unicode_white_space(c);
  }
};
inline const AsciiWhiteSpace& ascii_white_space() {
  static const AsciiWhiteSpace white;
  return white;
}
}  // namespace detail

// Calls f with every word of `text` split at Unicode white space.
template <class F>
void for_each_unicode_word(std::string_view text, F&& f) {
  const auto& white = detail::ascii_white_space();
  std::size_t start = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    bool is_white = false;
    if (byte < 0x80) {
      is_white = white.table[byte];
      ++pos;
    } else {
      is_white = core::is_unicode_white_space(core::decode_utf8_at(text, pos));
    }
    if (is_white) {
      if (in_word) f(text.substr(start, at - start));
      in_word = false;
    } else if (!in_word) {
      start = at;
      in_word = true;
    }
  }
  if (in_word) f(text.substr(start));
}

namespace detail {
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// `part` (lower-case) inside `text` with ASCII letters compared without case.
inline bool contains_ascii_folded(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (ascii_lower(text[i]) != part[0]) continue;
    std::size_t j = 1;
    while (j < part.size() && ascii_lower(text[i + j]) == part[j]) ++j;
    if (j == part.size()) return true;
  }
  return false;
}
// Whether bytes [0, n) hold only ASCII, eight at a time.
inline bool is_ascii(std::string_view text) {
  const char* at = text.data();
  std::size_t n = text.size();
  std::uint64_t high = 0;
  for (; n >= 8; at += 8, n -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    high |= word;
  }
  for (; n > 0; ++at, --n) high |= static_cast<unsigned char>(*at);
  return (high & 0x8080808080808080ull) == 0;
}
}  // namespace detail

// contains_ascii_folded for one part searched in many texts: the part is read once, and a text is
// walked from the end of each window, skipping by the last byte's place in the part.
class FoldedFinder {
 public:
  FoldedFinder() = default;
  explicit FoldedFinder(std::string_view part) : part_(part) {
    skip_.fill(part.size());
    for (std::size_t i = 0; i + 1 < part.size(); ++i)
      skip_[static_cast<unsigned char>(part[i])] = part.size() - 1 - i;
  }
  std::string_view part() const { return part_; }
  bool in(std::string_view text) const {
    const std::size_t m = part_.size();
    if (m == 0) return true;
    if (m > text.size()) return false;
    const char last = part_[m - 1];
    for (std::size_t at = 0; at + m <= text.size();) {
      const char end = detail::ascii_lower(text[at + m - 1]);
      if (end == last) {
        std::size_t j = 0;
        while (j + 1 < m && detail::ascii_lower(text[at + j]) == part_[j]) ++j;
        if (j + 1 == m) return true;
      }
      at += skip_[static_cast<unsigned char>(end)];
    }
    return false;
  }

 private:
  std::string_view part_;
  std::array<std::size_t, 256> skip_{};
};

namespace detail {
// normalize_query_text(text) == normalized, without building the normalised text.
inline bool normalizes_to(std::string_view text, std::string_view normalized) {
  std::size_t k = 0;
  bool any = false;
  bool blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    char out = 0;
    if (c >= 0x80) {
      core::decode_utf8_at(text, pos);
    } else {
      ++pos;
      if (c >= 'A' && c <= 'Z') out = static_cast<char>(c + 32);
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out = static_cast<char>(c);
    }
    if (out == 0) {
      blank = any;
      continue;
    }
    if (blank) {
      if (k >= normalized.size() || normalized[k] != ' ') return false;
      ++k;
      blank = false;
    }
    if (k >= normalized.size() || normalized[k] != out) return false;
    ++k;
    any = true;
  }
  return k == normalized.size();
}
}  // namespace detail

// Some word of the text (split at Unicode white space), normalised, equals `word`.
inline bool normalized_word_equals(std::string_view text, std::string_view word) {
  // A normalised word holds only "a" to "z", "0" to "9" and single inner blanks, and each of its
  // blank-free pieces comes from one run of ASCII letters and digits of the text.
  if (word.empty() || word.front() == ' ' || word.back() == ' ') {
    if (word.empty()) {
      bool found = false;
      for_each_unicode_word(
          text, [&](std::string_view w) { found = found || normalize_query_text(w).empty(); });
      return found;
    }
    return false;
  }
  for (const char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')) return false;
  }
  bool pieces_present = true;
  for_each_blank_word(word, [&](std::string_view piece) {
    pieces_present = pieces_present && detail::contains_ascii_folded(text, piece);
  });
  if (!pieces_present) return false;
  bool found = false;
  for_each_unicode_word(text, [&](std::string_view w) {
    if (!found && w.size() >= word.size() && detail::normalizes_to(w, word)) found = true;
  });
  return found;
}

}  // namespace zentova::memory
