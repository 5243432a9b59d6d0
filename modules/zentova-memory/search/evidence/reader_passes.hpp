#pragma once

// What the two reader passes of a search (the reader reranker and the evidence selector) share:
// their switches, read from the environment once per search, the page lookup and the order of
// reranked results.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::memory {

inline constexpr std::size_t kDefaultEvidencePackLimit = 5;

struct ReaderPassSwitches {
  bool reranker_enabled = true;
  bool selector_enabled = true;
  std::size_t pack_limit = kDefaultEvidencePackLimit;

  // ZENTOVA_MEMORY_DISABLE_READER_RERANKER, ZENTOVA_MEMORY_DISABLE_EVIDENCE_SELECTOR and
  // ZENTOVA_MEMORY_EVIDENCE_PACK_LIMIT.
  static ReaderPassSwitches from_environment();
};

// A disable switch: "1", "true" or "yes" once trimmed and ASCII-lower-cased. Unset, any other
// value and text that isn't UTF-8 leave the pass on.
bool reader_pass_disabled_by(std::optional<std::string_view> value);
// The pack size: a trimmed unsigned decimal with an optional "+"; anything else, 0, an overflow
// and text that isn't UTF-8 give 5.
std::size_t evidence_pack_limit_from(std::optional<std::string_view> value);

// The page a result stands for; null when no loaded page has its id. With repeated ids the page
// loaded last is the one found.
using PageLookup = std::function<const WikiPage*(std::string_view id)>;
// A lookup over a list of pages, for callers without a search snapshot.
class PageListLookup {
 public:
  explicit PageListLookup(const std::vector<WikiPage>& pages);
  const WikiPage* operator()(std::string_view id) const;

 private:
  std::vector<std::pair<std::string_view, const WikiPage*>> sorted_;
};

// Score descending, then updatedAt descending, title and id ascending (byte order).
bool reader_result_before(const MemorySearchResult& a, const MemorySearchResult& b);

}  // namespace zentova::memory
