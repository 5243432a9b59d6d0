#pragma once

// The analysis of a recall question that the retrieval pack and the working-memory brief share:
// its normalised text, content words, the pages it names, its temporal words and its intents.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

struct MemoryQueryFrame {
  std::string query;                        // trimmed
  std::string normalized_query;             // normalize_query_text of the question
  std::vector<std::string> terms;           // words of 3+ bytes, no stopwords; sorted, unique
  std::vector<std::string> entities;        // stored titles of the pages named; sorted, first 8
  std::vector<std::string> temporal_terms;  // the temporal words among `terms`, in their order
  // Any of "current_value", "relation_lookup", "temporal_reasoning", "count_or_collection", in
  // that order.
  std::vector<std::string> intents;

  bool operator==(const MemoryQueryFrame&) const = default;
};

// One of the 32 temporal words (weekdays, months but May, "today", "latest", ...).
bool is_temporal_word(std::string_view word);

MemoryQueryFrame build_memory_query_frame(std::string_view question,
                                          const std::vector<WikiPage>& pages);
// The same frame with the relation vocabulary of `pages` already built
// (relation_term_vocabulary).
MemoryQueryFrame build_memory_query_frame(std::string_view question,
                                          const std::vector<WikiPage>& pages,
                                          const std::unordered_set<std::string>& vocabulary);

}  // namespace zentova::memory
