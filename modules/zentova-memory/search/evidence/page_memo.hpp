#pragma once

// What the reader passes learn from a page whatever the question: its reader chunks normalised,
// each chunk's answer shapes and word tests, and the page's evidence shapes, words, numbers,
// names and dates. A memo belongs to one revision of a page; the search snapshot keeps one per
// page, built the first time a search reads the page and shared by every later search.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/model/temporal_keys.hpp"

namespace zentova::memory {

struct PageMemo {
  // A stretch of `word_hashes`.
  struct Hashes {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  struct Chunk {
    std::uint32_t begin = 0;   // in `normalized`
    std::uint32_t size = 0;    // 0: the chunk normalises to nothing
    std::uint32_t shapes = 0;  // AnswerShape bits
    bool product = false;      // names a product, or a use of one
    bool first_person = false;
    Hashes roots;        // of the roots of its words
    Hashes short_words;  // of its words of at most 3 bytes
  };

  // The normalised chunks that aren't empty, joined with single blanks: the normalised evidence
  // text of the page.
  std::string normalized;
  std::vector<Chunk> chunks;  // one per reader chunk, in order
  std::uint32_t shapes = 0;   // AnswerShape bits of the whole evidence text
  // The distinct words of 4 bytes or more that aren't stopwords, each as a 32-bit hash of the
  // word (high half) and its start in `normalized` (low half), ordered by hash and then word:
  // two such lists merge by comparing numbers, and words only where the hashes are equal.
  std::vector<std::uint64_t> text_terms;
  // The starts of the distinct words of 2 bytes or more holding a digit, ordered by the word.
  std::vector<std::uint32_t> numbers;
  // Month and weekday names, relative days and years among the words, and "date:" with every
  // temporal key of the page; sorted, unique.
  std::vector<std::string> selectors;
  // Name-like raw words (capitalised or holding a digit) as hyphen-joined keys, before the
  // question's own words are taken out; sorted, unique.
  std::vector<std::string> entities;
  // memo_word_hash of the selectors, the numbers' words and the entities, in that order.
  std::vector<std::uint32_t> marker_hashes;
  std::vector<TemporalKey> temporal_keys;  // ascending, unique
  // Sorted, distinct 32-bit hashes of word roots and of short words, by chunk and for the whole
  // text: a word test whose hash is absent fails without reading the text.
  std::vector<std::uint32_t> word_hashes;
  // The whole text's, when at most one chunk isn't empty; else the chunks' answer for it.
  bool one_chunk = true;
  Hashes page_roots;
  Hashes page_short_words;

  std::string_view chunk_text(const Chunk& c) const {
    return std::string_view(normalized).substr(c.begin, c.size);
  }
  std::span<const std::uint32_t> selector_hashes() const {
    return std::span<const std::uint32_t>(marker_hashes).first(selectors.size());
  }
  std::span<const std::uint32_t> number_hashes() const {
    return std::span<const std::uint32_t>(marker_hashes).subspan(selectors.size(), numbers.size());
  }
  std::span<const std::uint32_t> entity_hashes() const {
    return std::span<const std::uint32_t>(marker_hashes).subspan(selectors.size() + numbers.size());
  }
  std::span<const std::uint32_t> hashes(Hashes h) const {
    return std::span<const std::uint32_t>(word_hashes).subspan(h.begin, h.end - h.begin);
  }
  // The word starting at `start` in `normalized`.
  std::string_view word_at(std::uint32_t start) const;
  std::string_view text_term(std::uint64_t entry) const {
    return word_at(static_cast<std::uint32_t>(entry));
  }
  // Orders text term entries: by hash, then by word.
  int compare_text_terms(std::uint64_t a, const PageMemo& other, std::uint64_t b) const;
  std::size_t memory_bytes() const;
};

std::shared_ptr<const PageMemo> build_page_memo(const WikiPage& page);

// The raw text of reader chunk `chunk` of the page (reader_chunks_for_page), white-space runs
// made one blank, trimmed and cut at 260 characters, without building the whole chunk.
std::string reader_chunk_excerpt(const WikiPage& page, std::size_t chunk);

// 32-bit FNV-1a of a word.
std::uint32_t memo_word_hash(std::string_view word);

// Word tests over a normalised text (lower-case ASCII letters and digits, single blanks) without
// splitting it: a root or a short word whose hash the memo doesn't hold is absent; else its bytes
// are searched for.
class MemoText final : public WordText {
 public:
  // A chunk, or the whole text of the memo.
  MemoText(const PageMemo& memo, const PageMemo::Chunk& chunk)
      : text_(memo.chunk_text(chunk)),
        roots_(memo.hashes(chunk.roots)),
        short_words_(memo.hashes(chunk.short_words)) {}
  explicit MemoText(const PageMemo& memo)
      : text_(memo.normalized),
        roots_(memo.hashes(memo.page_roots)),
        short_words_(memo.hashes(memo.page_short_words)),
        chunks_(memo.one_chunk ? nullptr : &memo) {}
  std::string_view text() const override { return text_; }
  bool has_word(std::string_view word) const override;
  bool has_word_with_root(std::string_view root) const override;
  // The same for a word or root of lower-case ASCII letters and digits only, not empty, with
  // its memo_word_hash.
  bool has_word_hashed(std::string_view word, std::uint32_t hash) const;
  bool has_root_hashed(std::string_view root, std::uint32_t hash) const;

 private:
  std::string_view text_;
  std::span<const std::uint32_t> roots_;
  std::span<const std::uint32_t> short_words_;
  const PageMemo* chunks_ = nullptr;  // a text of several chunks: their hashes
  bool holds(bool root, std::uint32_t hash) const;
};

// The memos of one snapshot's pages, by page position. Each is built on first use and published
// once; concurrent readers of one page may both build it, one copy wins.
class ReaderMemos {
 public:
  static constexpr std::size_t kNoPosition = std::numeric_limits<std::size_t>::max();

  ReaderMemos() = default;
  ReaderMemos(const ReaderMemos&) = delete;
  ReaderMemos& operator=(const ReaderMemos&) = delete;
  ~ReaderMemos();

  // `pages` are the snapshot's pages, the same list on every call.
  const PageMemo& of(const std::vector<WikiPage>& pages, std::size_t position) const;
  // Takes over the memos `previous` has built for pages a refresh left unchanged:
  // previous_position[i] is the position in the previous snapshot of this snapshot's page i, or
  // kNoPosition for a page that is new or changed. Memos already built here are kept.
  void carry_from(const ReaderMemos& previous, std::span<const std::size_t> previous_position,
                  std::size_t pages) const;
  // The memo of a page when it is built, else null.
  std::shared_ptr<const PageMemo> built(std::size_t position) const;
  std::size_t built_count() const;
  std::size_t memory_bytes() const;

 private:
  struct Slot {
    std::shared_ptr<const PageMemo> memo;
  };
  void size_for(std::size_t pages) const;
  const PageMemo& publish(std::size_t position, std::shared_ptr<const PageMemo> memo) const;

  mutable std::once_flag sized_;
  mutable std::atomic<bool> ready_{false};  // the slots exist
  mutable std::size_t size_ = 0;
  mutable std::unique_ptr<std::atomic<const Slot*>[]> slots_;
};

}  // namespace zentova::memory
