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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/model/temporal_keys.hpp"

namespace zentova::memory {

struct PageMemo {
  struct Chunk {
    std::uint32_t begin = 0;   // in `normalized`
    std::uint32_t size = 0;    // 0: the chunk normalises to nothing
    std::uint32_t shapes = 0;  // AnswerShape bits
    bool product = false;      // names a product, or a use of one
    bool first_person = false;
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
  std::vector<TemporalKey> temporal_keys;  // ascending, unique

  std::string_view chunk_text(const Chunk& c) const {
    return std::string_view(normalized).substr(c.begin, c.size);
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

// Word tests over a normalised text (lower-case ASCII letters and digits, single blanks) without
// splitting it: a word or a root is found by searching its bytes. A text asked many times splits
// itself once and answers from its word and root sets.
class MemoText final : public WordText {
 public:
  explicit MemoText(std::string_view text) : text_(text) {}
  std::string_view text() const override { return text_; }
  bool has_word(std::string_view word) const override;
  bool has_word_with_root(std::string_view root) const override;
  bool term_matches(std::string_view term) const override;

 private:
  const ReaderText* indexed() const;
  std::string_view text_;
  mutable unsigned asked_ = 0;
  mutable std::unique_ptr<ReaderText> indexed_;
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
