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
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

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
  // The lists of `old` with each page moved to old_to_new[page] (dropped when kNoPage), merged
  // with `added` (the same form: ascending pages by id).
  static constexpr std::uint32_t kNoPage = static_cast<std::uint32_t>(-1);
  void merge(const PageLists& old, const std::vector<std::uint32_t>& old_to_new, PageLists added,
             std::size_t terms);
  // Lists from pages given in ascending order: ids_of(k, f) calls f(id) for each id of the k-th
  // of `count` pages, whose position is page_of(k); counted and placed on the search workers.
  template <class IdsOf, class PageOf>
  static PageLists gathered(std::size_t count, std::size_t terms, IdsOf&& ids_of, PageOf&& page_of);
  std::span<const std::uint32_t> of(TermId id) const {
    if (id == kNoTerm || id + 1 >= starts_.size()) return {};
    return {pages_.data() + starts_[id], pages_.data() + starts_[id + 1]};
  }
  // Where the term's list starts among all lists.
  std::size_t start_of(TermId id) const { return starts_[id]; }
  std::size_t total() const { return pages_.size(); }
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

class TermVocabulary;

// Everything a search reads, immutable once built and shared between concurrent searches.
class SearchCorpus {
 public:
  // The next snapshot of a workspace beside `previous`: page i of `pages` equals page
  // unchanged_from[i] of the previous snapshot's pages when that is not kNoPreviousPage (as the
  // load cache reports it), and keeps its derived data and term ids; the vocabulary only grows.
  // Searches give the same results as over build(pages).
  static std::shared_ptr<const SearchCorpus> build_next(
      std::shared_ptr<const std::vector<WikiPage>> pages, const SearchCorpus& previous,
      const std::vector<std::size_t>& unchanged_from);
  // Page i's position among the pages of the snapshot this one was built beside, when the page
  // is the same there in every field; kNoPreviousPage otherwise (and for a first build).
  std::size_t previous_position(std::size_t page) const {
    return page < unchanged_from_.size() ? unchanged_from_[page] : kNoPreviousPage;
  }
  // previous_position of every page (empty for a first build), and the previous snapshot's pages
  // while something else keeps them.
  const std::vector<std::size_t>& unchanged_from() const { return unchanged_from_; }
  std::shared_ptr<const std::vector<WikiPage>> previous_pages() const {
    return previous_pages_.lock();
  }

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
  const PageSearchData& data(std::size_t page) const { return data_[page]->data; }
  std::size_t size() const { return pages_->size(); }
  double average_length() const { return average_length_; }

  TermId id_of(std::string_view token) const;
  const std::string& term(TermId id) const;
  std::size_t vocabulary_size() const;
  std::size_t longest_token() const;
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
  // Sets counts[page] = count_on(page, id) for every page of the term's postings.
  void fill_counts(TermId id, std::vector<std::uint32_t>& counts) const;
  bool page_has_term(std::size_t page, TermId id) const { return count_on(page, id) > 0; }
  // Every token that contains `part` (the substring index over the vocabulary), ascending.
  std::vector<TermId> tokens_containing(std::string_view part) const;
  // Whether some word of the page's searchable text (split at Unicode white space), normalised,
  // equals `word`; for words of at most kWholeWordBytes bytes.
  bool whole_word_on_page(std::size_t page, std::string_view word) const;
  static constexpr std::size_t kWholeWordBytes = 3;
  // Ascending pages where whole_word_on_page holds for the token.
  std::span<const std::uint32_t> whole_word_pages(TermId id) const { return whole_words_.of(id); }
  // Ascending pages where a field of the group, lower-cased, holds the token as a word of its
  // normalised form.
  std::span<const std::uint32_t> field_postings(FieldGroup group, TermId id) const {
    return field_postings_[static_cast<std::size_t>(group)].of(id);
  }

  // The corpus terms by falling smoothed idf times df (made on first use).
  const std::vector<TermId>& terms_by_weight() const;

  const std::unordered_set<std::string>& relation_vocabulary() const { return relation_vocab_; }

  // Related-term rankings already worked out over this snapshot, by query word.
  std::optional<std::vector<TermId>> remembered_related_terms(std::string_view word) const;
  void remember_related_terms(std::string_view word, std::vector<TermId> ranked) const;
  // find_seed_page over the pages, through the index of page names by their first word.
  const WikiPage* find_seed_page(std::string_view query) const;
  // Ascending positions of the pages loaded with the id and of the pages holding a relation whose
  // resolved target is the id (made on first use).
  std::span<const std::uint32_t> pages_relating_to(std::string_view id) const;
  // Page id to the position of the last page loaded with it.
  const WikiPage* page_by_id(std::string_view id) const;
  std::size_t memory_bytes() const;
  // The reader passes' memos of this snapshot's pages, built as searches read them.
  const ReaderMemos& reader_memos() const { return reader_memos_; }

 private:
  // What a page adds to the index besides its data.
  struct PageEntry {
    PageSearchData data;
    std::vector<std::string> seed_names;  // normalised, 3 bytes or more; none when archived
  };
  static std::shared_ptr<const SearchCorpus> assemble(
      std::shared_ptr<const std::vector<WikiPage>> pages, bool keep_texts,
      const SearchCorpus* previous, std::vector<std::size_t> unchanged_from);

  std::shared_ptr<const std::vector<WikiPage>> pages_;
  bool keeps_texts_ = true;
  std::vector<std::shared_ptr<const PageEntry>> data_;
  std::vector<std::size_t> unchanged_from_;
  std::weak_ptr<const std::vector<WikiPage>> previous_pages_;
  std::shared_ptr<const TermVocabulary> vocabulary_;  // shared by the snapshots of a workspace
  std::vector<std::uint64_t> df_;
  std::vector<double> smoothed_idf_;
  PageLists postings_;
  // Beside each posting, the term's count on the page (0 for a token that is no corpus term),
  // kSaturatedCount standing for that many or more.
  std::vector<std::uint8_t> posting_counts_;
  static constexpr std::uint8_t kSaturatedCount = 255;
  void fill_posting_counts();
  // Short tokens standing as whole words of a page's text: the pages, ascending.
  PageLists whole_words_;
  std::array<PageLists, kFieldGroups> field_postings_;
  double average_length_ = 1.0;
  std::unordered_set<std::string> relation_vocab_;
  struct SeedName {
    std::uint32_t page = 0;
    std::string_view name;  // in the page's entry
  };
  std::unordered_map<std::string_view, std::vector<SeedName>> seed_names_;  // by first word
  mutable std::once_flag relating_once_;
  mutable std::unordered_map<std::string_view, std::vector<std::uint32_t>> relating_;
  mutable std::once_flag by_weight_once_;
  mutable std::vector<TermId> by_weight_;
  mutable std::mutex related_mutex_;
  mutable std::unordered_map<std::string, std::vector<TermId>> related_;
  std::unordered_map<std::string_view, std::size_t> by_id_;
  ReaderMemos reader_memos_;
};

}  // namespace zentova::memory
