#pragma once

// The records a memory search returns: the scored signals of a hit with their modes, the hit
// itself, and their JSON forms.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "modules/zentova-memory/model/page_summary.hpp"

namespace zentova::memory {

enum class SignalMode { Lexical, Vector, Reranker };
enum class SearchMode { Lexical, Hybrid };

std::string_view signal_mode_name(SignalMode mode);
std::string_view search_mode_name(SearchMode mode);

// The mode of a registered label. An unregistered label is lexical and writes a warning line to
// the error output on every call.
SignalMode signal_mode(std::string_view label);

struct MemorySearchSignal {
  std::string label;
  double score = 0;
  std::string detail;
  SignalMode mode = SignalMode::Lexical;

  // The only way a signal is made: the mode comes from the label.
  static MemorySearchSignal make(std::string_view label, std::string detail, double score);
};

struct MemorySearchResult {
  WikiPageSummary page;
  double score = 0;
  std::vector<std::string> matched_on;
  std::vector<MemorySearchSignal> signals;
  std::string excerpt;
};

// Scores greater first; a NaN after every number and equal to another NaN (a strict weak order,
// unlike plain comparison).
int compare_scores_desc(double a, double b);

// Hybrid when any signal of any result is a vector signal.
SearchMode classify_search_mode(const std::vector<MemorySearchResult>& results);

// Keys in declared order; a score that is not finite is null.
core::OrderedJson to_ordered_json(const MemorySearchSignal& signal);
core::OrderedJson to_ordered_json(const MemorySearchResult& result);
// The compact JSON array the window and the probe print.
std::string search_results_json(const std::vector<MemorySearchResult>& results);

}  // namespace zentova::memory
