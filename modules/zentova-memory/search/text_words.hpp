#pragma once

// Word splitting shared by the search's text tests.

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

// The words of a text split at Unicode white space.
inline std::vector<std::string_view> unicode_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = core::decode_utf8_at(text, pos);
    if (core::is_unicode_white_space(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Some word of the text (split at Unicode white space), normalised, equals `word`.
inline bool normalized_word_equals(std::string_view text, std::string_view word) {
  for (const auto w : unicode_words(text)) {
    if (normalize_query_text(w) == word) return true;
  }
  return false;
}

}  // namespace zentova::memory
