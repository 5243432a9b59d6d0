#include "modules/zentova-memory/model/reader_text.hpp"

#include <algorithm>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/search_text.hpp"

namespace zentova::memory {
namespace {

bool ascii_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool has_ascii_digit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    bool white = false;
    if (byte < 0x80) {
      ++pos;
      white = ascii_white(byte) || core::is_unicode_white_space(byte);
    } else {
      white = core::is_unicode_white_space(core::decode_utf8_at(text, pos));
    }
    if (white) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

ReaderText::ReaderText(std::string_view text) : text_(text), words_(white_space_words(text)) {}

bool ReaderText::has_word(std::string_view word) const {
  return std::find(words_.begin(), words_.end(), word) != words_.end();
}

bool ReaderText::any_word_has_digit() const {
  if (digit_word_ < 0) digit_word_ = std::any_of(words_.begin(), words_.end(), has_ascii_digit);
  return digit_word_ != 0;
}

bool ReaderText::term_matches(std::string_view term) const {
  if (term.size() < 4) return has_word(term);
  if (contains(term)) return true;
  if (!roots_built_) {
    roots_.reserve(words_.size());
    for (const auto w : words_) roots_.insert(relation_root_view(w));
    roots_built_ = true;
  }
  return roots_.count(relation_root_view(term)) != 0;
}

bool reader_term_matches_text(std::string_view text, std::string_view term) {
  if (term.size() < 4) {
    for (const auto w : white_space_words(text)) {
      if (w == term) return true;
    }
    return false;
  }
  if (text.find(term) != std::string_view::npos) return true;
  const std::string_view root = relation_root_view(term);
  for (const auto w : white_space_words(text)) {
    if (relation_root_view(w) == root) return true;
  }
  return false;
}

std::vector<std::string> reader_chunks_for_page(const WikiPage& page) {
  std::vector<std::string> chunks;
  chunks.reserve(page.values.size() + page.relations.size() + 1);
  const std::string head = page.title + ' ' + page.summary + ' ';
  for (const auto& v : page.values) chunks.push_back(head + v.key + ' ' + v.summary + ' ' + v.text);
  for (const auto& r : page.relations)
    chunks.push_back(head + "relationship " + memory_relation_search_text(r));
  if (chunks.empty()) chunks.push_back(head + page.body);
  return chunks;
}

std::string reader_evidence_text(const WikiPage& page) {
  const auto chunks = reader_chunks_for_page(page);
  std::string out;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) out += ' ';
    out += chunks[i];
  }
  return out;
}

}  // namespace zentova::memory
