#pragma once

// The working-memory brief: the live pages that matter most right now, scored by importance,
// horizon, kind, links and overlap with the question, and held to an entry limit and a
// character budget. It feeds the retrieval pack and the memory section of the chat prompt.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"
#include "modules/zentova-memory/model/page_summary.hpp"
#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/recall/query_frame.hpp"

namespace zentova::memory {

class MemoryWorkspace;

struct MemoryBriefEntry {
  WikiPageSummary page;
  double score = 0;  // at least 12
  std::string why;   // the first four reasons joined with ", "
  std::string text;  // working_brief_summary of the page

  bool operator==(const MemoryBriefEntry&) const = default;
};

struct MemoryWorkingBrief {
  std::string generated_at;  // RFC 3339, UTC, "+00:00"
  MemoryQueryFrame query_frame;
  std::vector<MemoryBriefEntry> entries;  // best first
  std::size_t max_chars = 0;
};

// "low" 1, "medium" 2, "high" 3, "critical" 4 (any letter case); anything else 0.
unsigned importance_weight(std::string_view importance);

// The page's summary (else its first value's summary, else its excerpt) compacted to 260
// characters, then ". Links: " and up to two active relations.
std::string working_brief_summary(const WikiPage& page);
std::string working_brief_summary(const WikiPage& page, std::chrono::system_clock::time_point now);

// Never fails; takes over `frame`. The clock is read once.
MemoryWorkingBrief build_working_memory_brief(const std::vector<WikiPage>& pages,
                                              MemoryQueryFrame frame, std::size_t max_entries,
                                              std::size_t max_chars);
// The same at a given time.
MemoryWorkingBrief build_working_memory_brief(const std::vector<WikiPage>& pages,
                                              MemoryQueryFrame frame, std::size_t max_entries,
                                              std::size_t max_chars,
                                              std::chrono::system_clock::time_point now);

// Loads the pages (through the search's snapshot of the workspace, equal to load_all_pages) and
// builds the brief of `question` (none: the empty question). Only loading fails.
//
// A brief with fewer entries is a prefix of one with more at the same `max_chars`: the first n
// entries of the brief built with `max_entries` N >= n are the brief built with n.
Result<MemoryWorkingBrief, MemoryError> working_memory_brief(
    const MemoryWorkspace& workspace, const std::optional<std::string>& question,
    std::size_t max_entries, std::size_t max_chars);

}  // namespace zentova::memory
