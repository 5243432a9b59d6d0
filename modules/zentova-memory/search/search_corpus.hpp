#pragma once

// Corpus statistics of the loaded pages (term sets, term counts, document frequencies) and the
// per-revision search index built on them: every page's searchable text and term counts, the
// vocabulary of every normalised token with its postings, and a substring index over it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/search/evidence/page_memo.hpp"

namespace zentova::memory {

// Corpus terms: words of normalised text of at least 3 bytes that are not stopwords, taken from
// the searchable text, the title and the summary.
std::unordered_set<std::string> corpus_terms_for_page(const WikiPage& page);
std::unordered_map<std::string, std::uint64_t> corpus_term_counts_for_page(const WikiPage& page);
std::unordered_map<std::string, std::uint64_t> page_term_document_frequency(
    const std::vector<std::unordered_set<std::string>>& term_sets);

// Fields of a page grouped as the field signals read them: the title; the aliases; the summary;
// the facts, relations, timeline, tags and ingest terms.
enum class FieldGroup { Title, Aliases, Summary, Structured };
inline constexpr std::size_t kFieldGroups = 4;

using TermId = std::uint32_t;
inline constexpr TermId kNoTerm = static_cast<TermId>(-1);

struct PageSearchData {
  std::string text;  // searchable_page_text, when the corpus keeps texts
  std::vector<std::pair<TermId, std::uint32_t>> terms;  // corpus terms with counts, by id
  std::uint64_t length = 0;                             // sum of the counts
  // The stretches of the normalised text around "no ", "not ", " not" and " tracking intent",
  // `kNegationReach` bytes either side, overlapping stretches merged, joined with "\n": every
  // negation phrase of a term of at most kNegationTermBytes lies inside one of them.
  std::string negation_context;
  // The title and aliases lower-cased, and the first word of the lower-cased title.
  std::string lower_title;
  std::vector<std::string> lower_aliases;
  std::string first_title_word;
};

inline constexpr std::size_t kNegationReach = 96;
inline constexpr std::size_t kNegationTermBytes = 64;

// Ascending page positions by term id, packed into two arrays once every pair is added.
class PageLists {
 public:
  // Pages in ascending order, each (id, page) once.
  void add(TermId id, std::uint32_t page) {
    pairs_.push_back(static_cast<std::uint64_t>(id) << 32 | page);
  }
  void pack(std::size_t terms);
  std::span<const std::uint32_t> of(TermId id) const {
    if (id == kNoTerm || id + 1 >= starts_.size()) return {};
    return {pages_.data() + starts_[id], pages_.data() + starts_[id + 1]};
  }
  bool holds(TermId id, std::uint32_t page) const {
    const auto list = of(id);
    return std::binary_search(list.begin(), list.end(), page);
  }
  std::size_t memory_bytes() const { return starts_.capacity() * 4 + pages_.capacity() * 4; }

 private:
  std::vector<std::uint64_t> pairs_;  // while building: id << 32 | page
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> pages_;
};

// Everything a search reads, immutable once built and shared between concurrent searches.
class SearchCorpus {
 public:
  // `keep_texts` holds every page's searchable text (for scans of every page); without it the
  // text is made again where a search needs it.
  static std::shared_ptr<const SearchCorpus> build(std::vector<WikiPage> pages,
                                                   bool keep_texts = true);
  // Over pages shared with their owner (the load cache), not copied.
  static std::shared_ptr<const SearchCorpus> build(
      std::shared_ptr<const std::vector<WikiPage>> pages, bool keep_texts = true);

  bool keeps_texts() const { return keeps_texts_; }
  // The page's searchable text, held or made.
  std::string page_text(std::size_t page) const;

  const std::vector<WikiPage>& pages() const { return *pages_; }
  const PageSearchData& data(std::size_t page) const { return data_[page]; }
  std::size_t size() const { return pages_->size(); }
  double average_length() const { return average_length_; }

  TermId id_of(std::string_view token) const;
  const std::string& term(TermId id) const { return vocabulary_[id]; }
  std::size_t vocabulary_size() const { return vocabulary_.size(); }
  std::size_t longest_token() const { return longest_token_; }
  // Pages whose term set holds the term (0 for a token that is no corpus term).
  std::uint64_t df(TermId id) const { return id == kNoTerm ? 0 : df_[id]; }
  std::uint64_t df(std::string_view token) const { return df(id_of(token)); }
  // ln((N + 1) / (df + 1)) + 1 of a corpus term.
  double smoothed_idf(TermId id) const { return smoothed_idf_[id]; }
  bool is_corpus_term(TermId id) const { return id != kNoTerm && df_[id] > 0; }
  // Ascending page positions holding the token anywhere in their normalised texts.
  std::span<const std::uint32_t> postings(TermId id) const { return postings_.of(id); }
  // The count of a corpus term on a page, 0 when absent.
  std::uint32_t count_on(std::size_t page, TermId id) const;
  bool page_has_term(std::size_t page, TermId id) const { return count_on(page, id) > 0; }
  // Every token that contains `part` (the substring index over the vocabulary), ascending.
  std::vector<TermId> tokens_containing(std::string_view part) const;
  // Whether some word of the page's searchable text (split at Unicode white space), normalised,
  // equals `word`; for words of at most kWholeWordBytes bytes.
  bool whole_word_on_page(std::size_t page, std::string_view word) const;
  static constexpr std::size_t kWholeWordBytes = 3;
  // Ascending pages where a field of the group, lower-cased, holds the token as a word of its
  // normalised form.
  std::span<const std::uint32_t> field_postings(FieldGroup group, TermId id) const {
    return field_postings_[static_cast<std::size_t>(group)].of(id);
  }

  const std::unordered_set<std::string>& relation_vocabulary() const { return relation_vocab_; }

  // Related-term rankings already worked out over this snapshot, by query word.
  std::optional<std::vector<TermId>> remembered_related_terms(std::string_view word) const;
  void remember_related_terms(std::string_view word, std::vector<TermId> ranked) const;
  // find_seed_page over the pages, through the index of page names by their first word.
  const WikiPage* find_seed_page(std::string_view query) const;
  // Page id to the position of the last page loaded with it.
  const WikiPage* page_by_id(std::string_view id) const;
  std::size_t memory_bytes() const;
  // The reader passes' memos of this snapshot's pages, built as searches read them.
  const ReaderMemos& reader_memos() const { return reader_memos_; }

 private:
  std::shared_ptr<const std::vector<WikiPage>> pages_;
  bool keeps_texts_ = true;
  std::vector<PageSearchData> data_;
  std::deque<std::string> vocabulary_;  // stable addresses for the views of ids_
  std::unordered_map<std::string_view, TermId> ids_;
  std::vector<std::uint64_t> df_;
  std::vector<double> smoothed_idf_;
  PageLists postings_;
  std::string blob_;                      // "\n" + every token + "\n"
  std::vector<std::uint32_t> blob_ends_;  // end offset of each token in the blob, by id
  // Trigrams of the vocabulary: the ids of the tokens holding each, ascending (CSR form).
  std::vector<std::uint32_t> trigram_keys_;    // sorted
  std::vector<std::uint32_t> trigram_starts_;  // size keys + 1
  std::vector<TermId> trigram_ids_;
  // Short tokens standing as whole words of a page's text: the pages, ascending.
  PageLists whole_words_;
  std::array<PageLists, kFieldGroups> field_postings_;
  double average_length_ = 1.0;
  std::size_t longest_token_ = 0;
  std::unordered_set<std::string> relation_vocab_;
  struct SeedName {
    std::uint32_t page = 0;
    std::string name;  // normalised, 3 bytes or more
  };
  std::unordered_map<std::string, std::vector<SeedName>> seed_names_;  // by first word
  mutable std::mutex related_mutex_;
  mutable std::unordered_map<std::string, std::vector<TermId>> related_;
  std::unordered_map<std::string_view, std::size_t> by_id_;
  ReaderMemos reader_memos_;
};

}  // namespace zentova::memory
