#include "modules/zentova-memory/model/reader_text.hpp"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
      white = ascii_white(byte);  // the ASCII white space of the Unicode list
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

std::size_t find_literal(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  if (needle.empty()) return from;
  const char* base = text.data();
  const std::size_t n = needle.size();
  std::size_t at = from;
#if defined(__SSE2__)
  // Sixteen positions at a time: those where the first and the last byte of the needle both
  // stand are checked in full.
  if (n >= 2) {
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    for (; at + n - 1 + 16 <= text.size(); at += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + n - 1));
      auto mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(base + at + bit + 1, needle.data() + 1, n - 2) == 0) return at + bit;
        mask &= mask - 1;
      }
    }
  }
#endif
  if (text.size() - at > 64) {
    const void* hit = ::memmem(base + at, text.size() - at, needle.data(), n);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
  }
  for (; at + n <= text.size(); ++at) {
    if (base[at] == needle.front() && std::memcmp(base + at, needle.data(), n) == 0) return at;
  }
  return std::string_view::npos;
}

bool WordText::contains(std::string_view phrase) const {
  return find_literal(text(), phrase) != std::string_view::npos;
}

bool WordText::term_matches(std::string_view term) const {
  if (term.size() < 4) return has_word(term);
  if (contains(term)) return true;
  return has_word_with_root(relation_root_view(term));
}

bool ReaderText::has_word(std::string_view word) const {
  if (words_.size() <= 16) return std::find(words_.begin(), words_.end(), word) != words_.end();
  if (word_set_.empty()) word_set_.insert(words_.begin(), words_.end());
  return word_set_.count(word) != 0;
}

std::size_t ReaderText::words_with_digits() const {
  if (digit_words_ < 0) digit_words_ = std::count_if(words_.begin(), words_.end(), has_ascii_digit);
  return static_cast<std::size_t>(digit_words_);
}

bool ReaderText::has_word_with_root(std::string_view root) const {
  if (root_set_.empty()) {
    root_set_.reserve(words_.size());
    for (const auto w : words_) root_set_.insert(relation_root_view(w));
  }
  return root_set_.count(root) != 0;
}

int LiteralSet::symbol(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '0' && c <= '9') return 26 + (c - '0');
  if (c == ' ') return 36;
  return 37;
}

LiteralSet::LiteralSet(const std::vector<std::string>& literals) : literal_count_(literals.size()) {
  next_.assign(kSymbols, -1);
  output_.assign(1, -1);
  extra_.resize(1);
  for (std::size_t id = 0; id < literals.size(); ++id) {
    std::int32_t state = 0;
    for (const char c : literals[id]) {
      const auto at = static_cast<std::size_t>(state) * kSymbols +
                      static_cast<std::size_t>(symbol(static_cast<unsigned char>(c)));
      if (next_[at] < 0) {
        next_[at] = static_cast<std::int32_t>(output_.size());
        next_.insert(next_.end(), kSymbols, -1);
        output_.push_back(-1);
        extra_.emplace_back();
      }
      state = next_[at];
    }
    if (output_[static_cast<std::size_t>(state)] < 0) {
      output_[static_cast<std::size_t>(state)] = static_cast<std::int32_t>(id);
    } else {
      extra_[static_cast<std::size_t>(state)].push_back(static_cast<std::int32_t>(id));
    }
  }
  // Breadth first: failure links folded into the transitions, and each state's nearest proper
  // suffix state with an output.
  const std::size_t states = output_.size();
  std::vector<std::int32_t> fail(states, 0);
  more_.assign(states, -1);
  std::vector<std::int32_t> queue;
  for (int s = 0; s < kSymbols; ++s) {
    auto& t = next_[static_cast<std::size_t>(s)];
    if (t < 0) {
      t = 0;
    } else {
      queue.push_back(t);
    }
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const auto state = static_cast<std::size_t>(queue[head]);
    const auto f = static_cast<std::size_t>(fail[state]);
    more_[state] = output_[f] >= 0 ? static_cast<std::int32_t>(f) : more_[f];
    for (int s = 0; s < kSymbols; ++s) {
      auto& t = next_[state * kSymbols + static_cast<std::size_t>(s)];
      const auto via_fail = next_[f * kSymbols + static_cast<std::size_t>(s)];
      if (t < 0) {
        t = via_fail;
      } else {
        fail[static_cast<std::size_t>(t)] = via_fail;
        queue.push_back(t);
      }
    }
  }
}

void LiteralSet::scan(std::string_view text, std::vector<char>& found) const {
  found.assign(literal_count_, 0);
  std::vector<char> seen(output_.size(), 0);
  std::size_t state = 0;
  for (const char c : text) {
    state = static_cast<std::size_t>(
        next_[state * kSymbols + static_cast<std::size_t>(symbol(static_cast<unsigned char>(c)))]);
    for (auto s = static_cast<std::int32_t>(output_[state] >= 0 ? state : more_[state]);
         s >= 0 && !seen[static_cast<std::size_t>(s)]; s = more_[static_cast<std::size_t>(s)]) {
      const auto at = static_cast<std::size_t>(s);
      seen[at] = 1;
      found[static_cast<std::size_t>(output_[at])] = 1;
      for (const auto id : extra_[at]) found[static_cast<std::size_t>(id)] = 1;
    }
  }
}

TermMatcher::TermMatcher(std::vector<std::string> terms) : terms_(std::move(terms)) {
  for (const auto& t : terms_) {
    roots_.emplace_back(relation_root_view(t));
    outside_.push_back(std::any_of(t.begin(), t.end(), [](char c) {
      return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ');
    }));
  }
  if (terms_.size() > 64) set_ = std::make_unique<LiteralSet>(terms_);
}

void TermMatcher::match(const WordText& text, std::vector<char>& matched) const {
  if (!set_) {
    matched.resize(terms_.size());
    for (std::size_t i = 0; i < terms_.size(); ++i) matched[i] = text.term_matches(terms_[i]);
    return;
  }
  set_->scan(text.text(), matched);
  for (std::size_t i = 0; i < terms_.size(); ++i) {
    if (terms_[i].size() < 4) {
      matched[i] = text.has_word(terms_[i]);
    } else if (outside_[i]) {
      matched[i] = text.term_matches(terms_[i]);
    } else if (!matched[i]) {
      matched[i] = text.has_word_with_root(roots_[i]);
    }
  }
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
