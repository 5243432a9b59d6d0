// The whole-word and field tests that skip building normalised text, against the plain rule:
// split at Unicode white space, normalise each word, compare.

#include "modules/zentova-memory/search/text_words.hpp"

#include <gtest/gtest.h>

#include <random>

#include "modules/zentova-memory/search/query_matching.hpp"

namespace zentova::memory {
namespace {

bool plain_rule(std::string_view text, std::string_view word) {
  std::vector<std::string> words = core::split_white_space(text);
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return normalize_query_text(w) == word; });
}

TEST(TextWords, WholeWordTestAgreesWithThePlainRule) {
  // Pieces: letters in both cases, digits, punctuation, ASCII and Unicode blanks, accented
  // letters and the Kelvin sign (a separator here, "k" once lower-cased).
  const std::vector<std::string> pieces{"a",
                                        "B",
                                        "c",
                                        "k",
                                        "K",
                                        "7",
                                        "-",
                                        ".",
                                        "'",
                                        " ",
                                        "\t",
                                        "\n",
                                        "caf",
                                        "\xC3\xA9",
                                        "\xE2\x84\xAA",
                                        "\xC2\xA0",
                                        "\xE3\x80\x80",
                                        "ab",
                                        "cat",
                                        "Cat"};
  const std::vector<std::string> words{"a",   "ab",  "cat", "k", "7",    "a b", "ca",
                                       "caf", "b k", "ab7", "",  "a  b", " a",  "A"};
  std::mt19937 rng(5);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 9);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    for (const auto& word : words) {
      ASSERT_EQ(normalized_word_equals(text, word), plain_rule(text, word))
          << "text \"" << text << "\" word \"" << word << "\"";
    }
  }
}

TEST(TextWords, NormalizesToAgreesWithNormalisation) {
  const std::vector<std::string> cases{"",
                                       "abc",
                                       "ABC",
                                       "-abc-",
                                       "a--b",
                                       "a\xC3\xA9"
                                       "b",
                                       "\xE2\x84\xAA"
                                       "elvin",
                                       "  x  y ",
                                       "12-3rd"};
  for (const auto& text : cases) {
    const std::string normalized = normalize_query_text(text);
    EXPECT_TRUE(detail::normalizes_to(text, normalized)) << text;
    EXPECT_FALSE(detail::normalizes_to(text, normalized + "x")) << text;
    if (!normalized.empty()) {
      EXPECT_FALSE(detail::normalizes_to(text, normalized.substr(1))) << text;
    }
  }
}

TEST(TextWords, LongFieldTestFoldsAsciiAndLowerCasesTheRest) {
  struct Case {
    std::string field;
    std::string query;
    bool matches;
  };
  const std::vector<Case> cases{
      {"Kayak Trip Planning", "trip planning", true},
      {"KAYAK TRIP", "kayak trip", true},
      {"kayak trip", "kayak trips", false},
      // The Kelvin sign lower-cases to "k": found only through Unicode lower-casing.
      {"\xE2\x84\xAA"
       "ayak trip",
       "kayak trip", true},
      {"M\xC3\x9C"
       "LLER family",
       "m\xC3\xBC"
       "ller family",
       true},
      {"Mueller family",
       "m\xC3\xBC"
       "ller family",
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_field_matches_query(c.field, c.query), c.matches) << c.field << " / " << c.query;
}

TEST(TextWords, SkippingFoldedSearchAgreesWithTheByteByByteOne) {
  // Repeated letters and near misses make the skips land on partial matches; the high bytes and
  // upper-case letters check what is folded and what is not.
  const std::vector<std::string> pieces{"a", "A", "b",        "B",    "ab", "ba", "aab",
                                        "-", " ", "\xC3\xA9", "\xC3", "Z",  "z"};
  const std::vector<std::string> parts{"a",
                                       "ab",
                                       "aab",
                                       "abab",
                                       "baab",
                                       "ba-b",
                                       "b ab",
                                       "zab",
                                       "aaaa",
                                       "abba",
                                       "\xC3\xA9"
                                       "a",
                                       "aZ",
                                       "",
                                       "babaab"};
  std::mt19937 rng(9);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 12);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    for (const auto& part : parts) {
      ASSERT_EQ(FoldedFinder(part).in(text), detail::contains_ascii_folded(text, part))
          << "text \"" << text << "\" part \"" << part << "\"";
    }
  }
}

TEST(TextWords, AsciiTestSeesAHighByteAnywhere) {
  for (std::size_t length = 0; length < 20; ++length) {
    std::string text(length, 'x');
    EXPECT_TRUE(detail::is_ascii(text)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string marked = text;
      marked[at] = '\x80';
      EXPECT_FALSE(detail::is_ascii(marked)) << length << " at " << at;
    }
  }
}

}  // namespace
}  // namespace zentova::memory
