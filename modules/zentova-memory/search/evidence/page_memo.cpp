#include "modules/zentova-memory/search/evidence/page_memo.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/answer_shapes.hpp"
#include "modules/zentova-memory/model/memory_workers.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/search_text.hpp"
#include "modules/zentova-memory/search/evidence/evidence_profile.hpp"
#include "modules/zentova-memory/search/reader_query.hpp"

namespace zentova::memory {
namespace {

constexpr std::size_t kExcerptChars = 260;

bool normalized_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool all_normalized(std::string_view s) { return std::all_of(s.begin(), s.end(), normalized_byte); }

bool has_digit(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool first_person_word(const ReaderText& text) {
  for (const auto w : text.words()) {
    if (w == "i" || w == "me" || w == "my" || w == "we" || w == "our" || w == "mine" || w == "ours")
      return true;
  }
  return false;
}

bool product_test(const ReaderText& t, std::uint32_t shapes) {
  for (const auto p : {" app", " platform", " service", " provider", " subscription", " software"})
    if (t.contains(p)) return true;
  if ((shapes & kShapeUsageAction) == 0) return false;
  if (t.contains("lately")) return true;
  for (const auto p : {" on ", " in ", " with ", " via ", " through ", " inside ", " using "})
    if (t.contains(p)) return true;
  return false;
}

bool is_marker_noise(std::string_view key) {
  static constexpr std::array<std::string_view, 19> kNoise{
      "user",  "also",   "what",   "when",   "here",     "this",  "that",
      "thank", "where",  "which",  "could",  "would",    "there", "these",
      "those", "thanks", "should", "please", "assistant"};
  return std::find(kNoise.begin(), kNoise.end(), key) != kNoise.end();
}

// The entity key of a raw word, or empty when the word names nothing.
std::string entity_key(std::string_view raw_word) {
  const auto word = normalize_instance_marker_token(raw_word);
  if (word.size() < 3) return {};
  if (std::none_of(word.begin(), word.end(),
                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
    return {};
  std::string key = normalize_query_text(word);
  std::replace(key.begin(), key.end(), ' ', '-');
  if (key.size() <= 2 || is_query_stopword(key) || is_reader_generic_query_term(key) ||
      is_marker_noise(key))
    return {};
  return key;
}

// Sorts word starts by their words and keeps one start per word.
void sort_unique_words(const PageMemo& memo, std::vector<std::uint32_t>& starts) {
  std::unordered_set<std::string_view> seen;
  std::erase_if(starts, [&](std::uint32_t at) { return !seen.insert(memo.word_at(at)).second; });
  std::sort(starts.begin(), starts.end(),
            [&](std::uint32_t a, std::uint32_t b) { return memo.word_at(a) < memo.word_at(b); });
  starts.shrink_to_fit();
}

// Orders text term entries by hash and word, one entry per word: ordered by their numbers first
// (hash, then position), each run of one hash keeps one entry per word, in word order.
void sort_unique_terms(const PageMemo& memo, std::vector<std::uint64_t>& terms) {
  std::sort(terms.begin(), terms.end());
  std::size_t kept = 0;
  for (std::size_t run = 0; run < terms.size();) {
    std::size_t end = run;
    while (end < terms.size() && (terms[end] >> 32) == (terms[run] >> 32)) ++end;
    const auto first = static_cast<std::ptrdiff_t>(kept);
    for (std::size_t i = run; i < end; ++i) {
      const auto word = memo.text_term(terms[i]);
      if (std::none_of(terms.begin() + first, terms.begin() + static_cast<std::ptrdiff_t>(kept),
                       [&](std::uint64_t k) { return memo.text_term(k) == word; }))
        terms[kept++] = terms[i];
    }
    std::sort(
        terms.begin() + first, terms.begin() + static_cast<std::ptrdiff_t>(kept),
        [&](std::uint64_t a, std::uint64_t b) { return memo.text_term(a) < memo.text_term(b); });
    run = end;
  }
  terms.resize(kept);
  terms.shrink_to_fit();
}

template <typename T>
void sort_unique(std::vector<T>& set) {
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  set.shrink_to_fit();
}

void word_hashes_of(const ReaderText& text, std::vector<std::uint32_t>& roots,
                    std::vector<std::uint32_t>& short_words) {
  roots.reserve(text.words().size());
  for (const auto w : text.words()) {
    roots.push_back(memo_word_hash(relation_root_view(w)));
    if (w.size() <= 3) short_words.push_back(memo_word_hash(w));
  }
  sort_unique(roots);
  sort_unique(short_words);
}

// Collapses white-space runs of the pieces, read as one text, into single blanks, dropping them
// at both ends, until 260 characters are written.
class ExcerptWriter {
 public:
  bool full() const { return chars_ >= kExcerptChars; }
  void feed(std::string_view piece) {
    std::size_t pos = 0;
    while (pos < piece.size() && !full()) {
      const std::size_t at = pos;
      const char32_t c = core::decode_utf8_at(piece, pos);
      if (core::is_unicode_white_space(c)) {
        pending_blank_ = !out_.empty();
        continue;
      }
      if (pending_blank_) {
        out_ += ' ';
        pending_blank_ = false;
        if (++chars_ == kExcerptChars) break;
      }
      out_.append(piece, at, pos - at);
      ++chars_;
    }
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::size_t chars_ = 0;
  bool pending_blank_ = false;
};

}  // namespace

std::uint32_t memo_word_hash(std::string_view w) {
  std::uint32_t h = 2166136261u;
  for (const char c : w) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

std::string_view PageMemo::word_at(std::uint32_t start) const {
  const std::string_view rest = std::string_view(normalized).substr(start);
  return rest.substr(0, rest.find(' '));
}

int PageMemo::compare_text_terms(std::uint64_t a, const PageMemo& other, std::uint64_t b) const {
  if ((a >> 32) != (b >> 32)) return (a >> 32) < (b >> 32) ? -1 : 1;
  // The words end at a blank or at the end of their texts.
  const char* x = normalized.data() + static_cast<std::uint32_t>(a);
  const char* x_end = normalized.data() + normalized.size();
  const char* y = other.normalized.data() + static_cast<std::uint32_t>(b);
  const char* y_end = other.normalized.data() + other.normalized.size();
  for (;; ++x, ++y) {
    const int cx = x == x_end || *x == ' ' ? -1 : static_cast<unsigned char>(*x);
    const int cy = y == y_end || *y == ' ' ? -1 : static_cast<unsigned char>(*y);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx < 0) return 0;
  }
}

std::size_t PageMemo::memory_bytes() const {
  std::size_t bytes = sizeof(PageMemo) + normalized.capacity() + chunks.capacity() * sizeof(Chunk) +
                      text_terms.capacity() * sizeof(std::uint64_t) +
                      numbers.capacity() * sizeof(std::uint32_t) +
                      temporal_keys.capacity() * sizeof(TemporalKey) +
                      (word_hashes.capacity() + marker_hashes.capacity()) * sizeof(std::uint32_t);
  for (const auto* set : {&selectors, &entities}) {
    bytes += set->capacity() * sizeof(std::string);
    for (const auto& s : *set) bytes += s.capacity() > 15 ? s.capacity() + 1 : 0;
  }
  return bytes;
}

std::shared_ptr<const PageMemo> build_page_memo(const WikiPage& page) {
  auto memo = std::make_shared<PageMemo>();
  const auto raw_chunks = reader_chunks_for_page(page);
  std::vector<std::string> normalized(raw_chunks.size());
  std::vector<std::vector<std::uint32_t>> roots(raw_chunks.size());
  std::vector<std::vector<std::uint32_t>> short_words(raw_chunks.size());
  memo->chunks.resize(raw_chunks.size());
  const auto read_chunks = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      normalized[i] = normalize_query_text(raw_chunks[i]);
      if (normalized[i].empty()) continue;
      auto& c = memo->chunks[i];
      const ReaderText text(normalized[i]);
      c.shapes = answer_shapes_of(text);
      c.product = product_test(text, c.shapes);
      c.first_person = first_person_word(text);
      word_hashes_of(text, roots[i], short_words[i]);
    }
  };
  // A page of many values reads its chunks on the shared search threads.
  constexpr std::size_t kChunksPerStretch = 256;
  if (raw_chunks.size() > kChunksPerStretch) {
    run_in_stretches(raw_chunks.size(), kChunksPerStretch, read_chunks);
  } else {
    read_chunks(0, raw_chunks.size());
  }
  std::string raw;  // the evidence text
  std::size_t raw_bytes = 0;
  std::size_t normalized_bytes = 0;
  for (std::size_t i = 0; i < raw_chunks.size(); ++i) {
    raw_bytes += raw_chunks[i].size() + 1;
    normalized_bytes += normalized[i].size() + 1;
  }
  raw.reserve(raw_bytes);
  memo->normalized.reserve(normalized_bytes);
  for (std::size_t i = 0; i < raw_chunks.size(); ++i) {
    if (i > 0) raw += ' ';
    raw += raw_chunks[i];
    if (normalized[i].empty()) continue;
    if (!memo->normalized.empty()) memo->normalized += ' ';
    memo->chunks[i].begin = static_cast<std::uint32_t>(memo->normalized.size());
    memo->chunks[i].size = static_cast<std::uint32_t>(normalized[i].size());
    memo->normalized += normalized[i];
  }
  memo->normalized.shrink_to_fit();
  std::size_t hash_count = 0;
  for (std::size_t i = 0; i < raw_chunks.size(); ++i)
    hash_count += roots[i].size() + short_words[i].size();
  const auto append = [&](const std::vector<std::uint32_t>& hashes) {
    PageMemo::Hashes h;
    h.begin = static_cast<std::uint32_t>(memo->word_hashes.size());
    memo->word_hashes.insert(memo->word_hashes.end(), hashes.begin(), hashes.end());
    h.end = static_cast<std::uint32_t>(memo->word_hashes.size());
    return h;
  };
  const bool one_chunk = std::count_if(memo->chunks.begin(), memo->chunks.end(),
                                       [](const auto& c) { return c.size > 0; }) <= 1;
  memo->word_hashes.reserve(hash_count);
  for (std::size_t i = 0; i < raw_chunks.size(); ++i) {
    auto& c = memo->chunks[i];
    c.roots = append(roots[i]);
    c.short_words = append(short_words[i]);
    if (c.size > 0 && one_chunk) {
      memo->page_roots = c.roots;
      memo->page_short_words = c.short_words;
    }
  }
  memo->one_chunk = one_chunk;
  memo->word_hashes.shrink_to_fit();

  const ReaderText whole(memo->normalized);
  // A page of one chunk (or one that isn't empty) reads the same text as its chunk.
  const auto same = std::find_if(memo->chunks.begin(), memo->chunks.end(),
                                 [&](const auto& c) { return c.size == memo->normalized.size(); });
  const auto read_shapes = [&] {
    memo->shapes = memo->normalized.empty()
                       ? 0
                       : (same != memo->chunks.end() ? same->shapes : answer_shapes_of(whole));
  };
  std::vector<std::string> selector_words;
  const auto read_words = [&] {
    for (const auto w : whole.words()) {
      const auto start = static_cast<std::uint32_t>(w.data() - memo->normalized.data());
      if (w.size() >= 4 && !is_query_stopword(w))
        memo->text_terms.push_back(static_cast<std::uint64_t>(memo_word_hash(w)) << 32 | start);
      if (w.size() >= 2 && has_digit(w)) memo->numbers.push_back(start);
      if (is_temporal_selector_token(w)) selector_words.emplace_back(w);
    }
    sort_unique_terms(*memo, memo->text_terms);
    sort_unique_words(*memo, memo->numbers);
  };
  const auto read_dates = [&] { memo->temporal_keys = explicit_temporal_keys_for_page(page, raw); };
  const auto read_names = [&] {
    for (const auto raw_word : white_space_words(raw)) {
      if (auto key = entity_key(raw_word); !key.empty()) memo->entities.push_back(std::move(key));
    }
    sort_unique(memo->entities);
  };
  // A large page reads its whole text four ways at once.
  constexpr std::size_t kLargePage = 64 * 1024;
  if (memo->normalized.size() > kLargePage) {
    run_in_stretches(4, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (i == 0) read_shapes();
        if (i == 1) read_words();
        if (i == 2) read_dates();
        if (i == 3) read_names();
      }
    });
  } else {
    read_shapes();
    read_words();
    read_dates();
    read_names();
  }
  memo->temporal_keys.shrink_to_fit();
  memo->selectors = std::move(selector_words);
  for (const auto key : memo->temporal_keys)
    memo->selectors.push_back("date:" + std::to_string(key));
  sort_unique(memo->selectors);
  memo->marker_hashes.reserve(memo->selectors.size() + memo->numbers.size() +
                              memo->entities.size());
  for (const auto& selector : memo->selectors)
    memo->marker_hashes.push_back(memo_word_hash(selector));
  for (const auto start : memo->numbers)
    memo->marker_hashes.push_back(memo_word_hash(memo->word_at(start)));
  for (const auto& key : memo->entities) memo->marker_hashes.push_back(memo_word_hash(key));
  return memo;
}

std::string reader_chunk_excerpt(const WikiPage& page, std::size_t chunk) {
  ExcerptWriter out;
  const auto feed = [&](std::initializer_list<std::string_view> pieces) {
    for (const auto piece : pieces) {
      if (out.full()) return;
      out.feed(piece);
    }
  };
  feed({page.title, " ", page.summary, " "});
  if (chunk < page.values.size()) {
    const auto& v = page.values[chunk];
    feed({v.key, " ", v.summary, " ", v.text});
  } else if (chunk - page.values.size() < page.relations.size()) {
    if (!out.full())
      feed({"relationship ",
            memory_relation_search_text(page.relations[chunk - page.values.size()])});
  } else if (page.values.empty() && page.relations.empty()) {
    feed({page.body});
  }
  return out.take();
}

// ---- Word tests by search

namespace {

// Calls `found(at)` for every occurrence of `needle` in `text` until it returns true.
template <typename Found>
bool each_occurrence(std::string_view text, std::string_view needle, Found found) {
  std::size_t from = 0;
  while (from + needle.size() <= text.size()) {
    const std::size_t at = find_literal(text, needle, from);
    if (at == std::string_view::npos) return false;
    if (found(at)) return true;
    from = at + 1;
  }
  return false;
}

bool word_start(std::string_view text, std::size_t at) { return at == 0 || text[at - 1] == ' '; }

std::string_view word_from(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  return rest.substr(0, rest.find(' '));
}

}  // namespace

bool MemoText::has_word(std::string_view word) const {
  return !word.empty() && all_normalized(word) && has_word_hashed(word, memo_word_hash(word));
}

bool MemoText::has_word_with_root(std::string_view root) const {
  return !root.empty() && all_normalized(root) && has_root_hashed(root, memo_word_hash(root));
}

bool MemoText::holds(bool root, std::uint32_t hash) const {
  const auto in = [&](std::span<const std::uint32_t> hashes) {
    return std::binary_search(hashes.begin(), hashes.end(), hash);
  };
  if (chunks_ == nullptr) return in(root ? roots_ : short_words_);
  return std::any_of(chunks_->chunks.begin(), chunks_->chunks.end(), [&](const auto& c) {
    return in(chunks_->hashes(root ? c.roots : c.short_words));
  });
}

bool MemoText::has_word_hashed(std::string_view word, std::uint32_t hash) const {
  if (word.size() <= 3 && !holds(false, hash)) return false;
  return each_occurrence(text_, word, [&](std::size_t at) {
    return word_start(text_, at) &&
           (at + word.size() == text_.size() || text_[at + word.size()] == ' ');
  });
}

bool MemoText::has_root_hashed(std::string_view root, std::uint32_t hash) const {
  if (!holds(true, hash)) return false;
  // A root is a prefix of its word: look at the words starting with it.
  return each_occurrence(text_, root, [&](std::size_t at) {
    return word_start(text_, at) && relation_root_view(word_from(text_, at)).size() == root.size();
  });
}

// ---- The snapshot's memos

ReaderMemos::~ReaderMemos() {
  for (std::size_t i = 0; slots_ && i < size_; ++i) delete slots_[i].load();
}

void ReaderMemos::size_for(std::size_t pages) const {
  std::call_once(sized_, [&] {
    size_ = pages;
    slots_ = std::make_unique<std::atomic<const Slot*>[]>(pages);
    for (std::size_t i = 0; i < pages; ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
    ready_.store(true, std::memory_order_release);
  });
}

const PageMemo& ReaderMemos::publish(std::size_t position,
                                     std::shared_ptr<const PageMemo> memo) const {
  auto* slot = new Slot{std::move(memo)};
  const Slot* expected = nullptr;
  if (slots_[position].compare_exchange_strong(expected, slot, std::memory_order_acq_rel)) {
    return *slot->memo;
  }
  delete slot;
  return *expected->memo;
}

const PageMemo& ReaderMemos::of(const std::vector<WikiPage>& pages, std::size_t position) const {
  size_for(pages.size());
  if (const Slot* slot = slots_[position].load(std::memory_order_acquire)) return *slot->memo;
  return publish(position, build_page_memo(pages[position]));
}

void ReaderMemos::carry_from(const ReaderMemos& previous,
                             std::span<const std::size_t> previous_position,
                             std::size_t pages) const {
  size_for(pages);
  for (std::size_t i = 0; i < previous_position.size() && i < size_; ++i) {
    if (previous_position[i] == kNoPosition) continue;
    if (slots_[i].load(std::memory_order_acquire) != nullptr) continue;
    if (auto memo = previous.built(previous_position[i])) publish(i, std::move(memo));
  }
}

std::shared_ptr<const PageMemo> ReaderMemos::built(std::size_t position) const {
  if (!ready_.load(std::memory_order_acquire) || position >= size_) return nullptr;
  const Slot* slot = slots_[position].load(std::memory_order_acquire);
  return slot ? slot->memo : nullptr;
}

std::size_t ReaderMemos::built_count() const {
  std::size_t n = 0;
  if (!ready_.load(std::memory_order_acquire)) return 0;
  for (std::size_t i = 0; i < size_; ++i) n += slots_[i].load() != nullptr;
  return n;
}

std::size_t ReaderMemos::memory_bytes() const {
  if (!ready_.load(std::memory_order_acquire)) return 0;
  std::size_t bytes = size_ * sizeof(std::atomic<const Slot*>);
  for (std::size_t i = 0; i < size_; ++i) {
    if (const Slot* slot = slots_[i].load()) bytes += sizeof(Slot) + slot->memo->memory_bytes();
  }
  return bytes;
}

}  // namespace zentova::memory
