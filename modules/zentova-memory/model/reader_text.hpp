#pragma once

// How the reader side of recall reads page texts: the words of a text, the test whether a term
// occurs in it (literally or by root), and the reader chunks a page is cut into.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

// The words of a text split at Unicode white space (never empty).
std::vector<std::string_view> white_space_words(std::string_view text);

// The first position at or after `from` where `needle` occurs in `text`, or npos. An empty
// needle is found at `from`.
std::size_t find_literal(std::string_view text, std::string_view needle, std::size_t from = 0);

// The word tests that term matching asks of a text.
class WordText {
 public:
  virtual ~WordText() = default;
  virtual std::string_view text() const = 0;
  // Some word equals `word`.
  virtual bool has_word(std::string_view word) const = 0;
  // Some word has this root (derive_relation_root).
  virtual bool has_word_with_root(std::string_view root) const = 0;
  // reader_term_matches_text.
  virtual bool term_matches(std::string_view term) const;
  // `phrase` occurs as a byte substring.
  bool contains(std::string_view phrase) const;
};

// A text with its words and, once asked for, the roots of its words. The tests answer as their
// free-function forms do, without splitting the text again.
class ReaderText : public WordText {
 public:
  explicit ReaderText(std::string_view text);

  std::string_view text() const override { return text_; }
  const std::vector<std::string_view>& words() const { return words_; }

  bool has_word(std::string_view word) const override;
  bool has_word_with_root(std::string_view root) const override;
  // How many words hold an ASCII digit.
  std::size_t words_with_digits() const;
  bool any_word_has_digit() const { return words_with_digits() > 0; }

 private:
  std::string_view text_;
  std::vector<std::string_view> words_;
  mutable std::unordered_set<std::string_view> word_set_;  // built on first use
  mutable std::unordered_set<std::string_view> root_set_;  // built on first use
  mutable std::ptrdiff_t digit_words_ = -1;
};

// Many literals found in one pass over a text (Aho-Corasick). Literals are written in the
// normalised alphabet (lower-case ASCII letters, digits, blanks); any other byte of a text
// matches no literal byte.
class LiteralSet {
 public:
  explicit LiteralSet(const std::vector<std::string>& literals);
  std::size_t size() const { return literal_count_; }
  // found[i] becomes 1 for every literal i that occurs in `text`; `found` is resized to size().
  void scan(std::string_view text, std::vector<char>& found) const;

 private:
  static constexpr int kSymbols = 38;
  static int symbol(unsigned char c);
  std::size_t literal_count_ = 0;
  std::vector<std::int32_t> next_;    // state * kSymbols + symbol
  std::vector<std::int32_t> output_;  // a literal ending at the state, or -1
  std::vector<std::int32_t> more_;    // the next state on the suffix chain with an output
  std::vector<std::vector<std::int32_t>> extra_;  // repeated literals ending at the same state
};

// reader_term_matches_text for a fixed list of terms against many texts. Over 64 terms, one
// automaton finds the literal occurrences in a single pass over each text.
class TermMatcher {
 public:
  explicit TermMatcher(std::vector<std::string> terms);
  const std::vector<std::string>& terms() const { return terms_; }
  // matched[i] is 1 when terms()[i] matches the text.
  void match(const WordText& text, std::vector<char>& matched) const;

 private:
  std::vector<std::string> terms_;
  std::vector<std::string> roots_;
  std::vector<char> outside_;  // a byte outside the automaton's alphabet
  std::unique_ptr<LiteralSet> set_;
};

// A term under 4 bytes matches a word equal to it; a longer one matches as a substring of the
// text, else when some word has its root.
bool reader_term_matches_text(std::string_view text, std::string_view term);

// One chunk per value (title, summary, key, value summary, text), then one per relation
// (title, summary, "relationship", the relation's search text), else one chunk of title,
// summary and body; parts joined with single blanks, kept as written.
std::vector<std::string> reader_chunks_for_page(const WikiPage& page);
// The chunks joined with single blanks.
std::string reader_evidence_text(const WikiPage& page);

}  // namespace zentova::memory
