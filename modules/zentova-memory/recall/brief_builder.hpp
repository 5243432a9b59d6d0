#pragma once

// The brief built over pages whose searchable texts are already known, shared by the brief, the
// retrieval pack and the prompt context of this library.

#include <chrono>
#include <functional>
#include <string_view>

#include "modules/zentova-memory/recall/working_brief.hpp"
#include "modules/zentova-memory/search/search_corpus.hpp"

namespace zentova::memory {

// `page_text(i)`, when given, is searchable_page_text of pages[i].
MemoryWorkingBrief build_brief(const std::vector<WikiPage>& pages,
                               const std::function<std::string_view(std::size_t)>* page_text,
                               MemoryQueryFrame frame, std::size_t max_entries,
                               std::size_t max_chars, std::chrono::system_clock::time_point now);

// The brief over the pages of a search snapshot, reusing its searchable texts.
MemoryWorkingBrief build_brief_from_corpus(const SearchCorpus& corpus, MemoryQueryFrame frame,
                                           std::size_t max_entries, std::size_t max_chars,
                                           std::chrono::system_clock::time_point now);

}  // namespace zentova::memory
