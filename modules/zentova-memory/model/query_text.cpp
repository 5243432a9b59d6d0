#include "modules/zentova-memory/model/query_text.hpp"

#include <array>

#include "core/text/text.hpp"

namespace zentova::memory {
namespace {

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The words of a text split at ASCII white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_white(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !is_white(text[pos])) ++pos;
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  return words;
}

}  // namespace

std::string normalize_query_text(std::string_view text) {
  // Bytes, not characters: every byte of a non-ASCII character (or of an invalid sequence) is a
  // separator, as the character it belongs to is. The output never outgrows the input.
  static constexpr auto kKeep = [] {
    std::array<char, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c);
    for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c - 'A' + 'a');
    return table;
  }();
  std::string out(text.size(), '\0');
  char* const begin = out.data();
  char* end = begin;
  bool blank = true;  // nothing yet, or a blank last: a separator adds nothing
  for (const char ch : text) {
    const char kept = kKeep[static_cast<unsigned char>(ch)];
    if (kept != 0) {
      *end++ = kept;
      blank = false;
    } else if (!blank) {
      *end++ = ' ';
      blank = true;
    }
  }
  if (end != begin && end[-1] == ' ') --end;
  out.resize(static_cast<std::size_t>(end - begin));
  return out;
}

bool is_query_stopword(std::string_view word) {
  static constexpr std::array<std::string_view, 2> k2{"is", "my"};
  static constexpr std::array<std::string_view, 11> k3{"who", "why", "how", "the", "and", "for",
                                                       "can", "did", "are", "was", "you"};
  static constexpr std::array<std::string_view, 11> k4{
      "what", "when", "with", "from", "that", "this", "does", "were", "your", "tell", "into"};
  static constexpr std::array<std::string_view, 4> k5{"where", "would", "could", "about"};
  const auto in = [&](const auto& group) {
    for (const auto w : group)
      if (w == word) return true;
    return false;
  };
  switch (word.size()) {
    case 2:
      return in(k2);
    case 3:
      return in(k3);
    case 4:
      return in(k4);
    case 5:
      return in(k5);
    case 6:
      return word == "should";
    default:
      return false;
  }
}

std::vector<std::string_view> query_token_views(std::string_view normalized) {
  std::vector<std::string_view> out;
  for (const auto word : words_of(normalized)) {
    if (word.size() >= 3 && !is_query_stopword(word)) out.push_back(word);
  }
  return out;
}

std::vector<std::string> query_tokens(std::string_view normalized) {
  std::vector<std::string> out;
  for (const auto word : query_token_views(normalized)) out.emplace_back(word);
  return out;
}

std::string_view relation_root_view(std::string_view word) {
  if (word.size() <= 2) return word;
  const auto ends = [&](std::string_view suffix) {
    return word.size() >= suffix.size() && word.substr(word.size() - suffix.size()) == suffix;
  };
  if (ends("ing")) return word.size() >= 5 ? word.substr(0, word.size() - 3) : word;
  if (ends("ed") || ends("es")) return word.size() >= 4 ? word.substr(0, word.size() - 2) : word;
  if (ends("s")) return word.substr(0, word.size() - 1);
  return word;
}

std::string derive_relation_root(std::string_view word) {
  return std::string(relation_root_view(word));
}

void push_unique_token(std::vector<std::string>& tokens, std::unordered_set<std::string>& seen,
                       std::string_view candidate) {
  const std::string_view trimmed = core::trim_view(candidate);
  if (trimmed.empty()) return;
  if (!seen.emplace(trimmed).second) return;
  tokens.emplace_back(trimmed);
}

bool contains_normalized_phrase(std::string_view text, std::string_view phrase) {
  if (text == phrase) return true;
  const auto phrase_words = words_of(phrase);
  if (phrase_words.empty()) return false;
  const auto text_words = words_of(text);
  if (phrase_words.size() > text_words.size()) return false;
  for (std::size_t i = 0; i + phrase_words.size() <= text_words.size(); ++i) {
    bool all = true;
    for (std::size_t j = 0; j < phrase_words.size() && all; ++j)
      all = text_words[i + j] == phrase_words[j];
    if (all) return true;
  }
  return false;
}

}  // namespace zentova::memory
