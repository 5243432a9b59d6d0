#pragma once

// How the reader side of recall reads page texts: the words of a text, the test whether a term
// occurs in it (literally or by root), and the reader chunks a page is cut into.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

// The words of a text split at Unicode white space (never empty).
std::vector<std::string_view> white_space_words(std::string_view text);

// A text with its words and, once asked for, the roots of its words. The tests below answer
// as their free-function forms do, without splitting the text again.
class ReaderText {
 public:
  explicit ReaderText(std::string_view text);

  std::string_view text() const { return text_; }
  const std::vector<std::string_view>& words() const { return words_; }

  // Some word equals `word`.
  bool has_word(std::string_view word) const;
  // `phrase` occurs as a byte substring.
  bool contains(std::string_view phrase) const {
    return text_.find(phrase) != std::string_view::npos;
  }
  // reader_term_matches_text.
  bool term_matches(std::string_view term) const;
  // Some word holds an ASCII digit.
  bool any_word_has_digit() const;

 private:
  std::string_view text_;
  std::vector<std::string_view> words_;
  mutable bool roots_built_ = false;
  mutable std::unordered_set<std::string_view> roots_;
  mutable int digit_word_ = -1;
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
