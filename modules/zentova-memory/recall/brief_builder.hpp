#pragma once

// The brief built over pages whose searchable texts are already known, shared by the brief, the
// retrieval pack and the prompt context of this library.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "modules/zentova-memory/recall/working_brief.hpp"
#include "modules/zentova-memory/search/search_corpus.hpp"

namespace zentova::memory {

// A yes-or-no test of relation names, remembered per name: the names repeat across the pages.
// The names must outlive it.
class RelationNameTest {
 public:
  explicit RelationNameTest(bool (*test)(std::string_view)) : test_(test) {}
  bool operator()(const std::string& name) {
    const auto [it, inserted] = memo_.try_emplace(name, false);
    if (inserted) it->second = test_(name);
    return it->second;
  }

 private:
  bool (*test_)(std::string_view);
  std::unordered_map<std::string_view, bool> memo_;
};

// `overlap`, when given, holds query_overlap_counts of the pages for the frame's terms.
MemoryWorkingBrief build_brief(const std::vector<WikiPage>& pages,
                               const std::vector<std::uint8_t>* overlap, MemoryQueryFrame frame,
                               std::size_t max_entries, std::size_t max_chars,
                               std::chrono::system_clock::time_point now);

// How many of `terms` (at most four) occur in a page's normalised searchable text: a term of
// four bytes or more as a substring or through a word of the same root, a shorter one as a word.
std::size_t query_overlap_count(std::string_view normalized_text,
                                const std::vector<std::string>& terms);
// The same count for every page of the corpus, read from its token index.
std::vector<std::uint8_t> query_overlap_counts(const SearchCorpus& corpus,
                                               const std::vector<std::string>& terms);

// The brief over the pages of a search snapshot, reusing its searchable texts.
MemoryWorkingBrief build_brief_from_corpus(const SearchCorpus& corpus, MemoryQueryFrame frame,
                                           std::size_t max_entries, std::size_t max_chars,
                                           std::chrono::system_clock::time_point now);

}  // namespace zentova::memory
