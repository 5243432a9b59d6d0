#include "modules/zentova-memory/search/search_records.hpp"

#include <array>
#include <cmath>
#include <iostream>

#include "modules/zentova-memory/model/records_json.hpp"

namespace zentova::memory {
namespace {

struct LabelMode {
  std::string_view label;
  SignalMode mode;
};

constexpr std::array<LabelMode, 22> kSignalLabels{{
    {"tags", SignalMode::Lexical},
    {"bm25", SignalMode::Lexical},
    {"title", SignalMode::Lexical},
    {"facts", SignalMode::Lexical},
    {"values", SignalMode::Lexical},
    {"aliases", SignalMode::Lexical},
    {"summary", SignalMode::Lexical},
    {"markdown", SignalMode::Lexical},
    {"timeline", SignalMode::Lexical},
    {"relations", SignalMode::Lexical},
    {"text_tokens", SignalMode::Lexical},
    {"exact_query_terms", SignalMode::Lexical},
    {"outgoing_relation", SignalMode::Lexical},
    {"incoming_relation", SignalMode::Lexical},
    {"possible_conflict", SignalMode::Lexical},
    {"negated_query_terms", SignalMode::Lexical},
    {"ingest_semantic_terms", SignalMode::Lexical},
    {"relation_query_anchor", SignalMode::Lexical},
    {"negated_expansion_terms", SignalMode::Lexical},
    {"local_embedding", SignalMode::Vector},
    {"reader_reranker", SignalMode::Reranker},
    {"evidence_selector", SignalMode::Reranker},
}};

core::OrderedJson score_json(double score) {
  if (!std::isfinite(score)) return nullptr;
  return score;
}

}  // namespace

std::string_view signal_mode_name(SignalMode mode) {
  switch (mode) {
    case SignalMode::Vector:
      return "vector";
    case SignalMode::Reranker:
      return "reranker";
    case SignalMode::Lexical:
      break;
  }
  return "lexical";
}

std::string_view search_mode_name(SearchMode mode) {
  return mode == SearchMode::Hybrid ? "hybrid" : "lexical";
}

SignalMode signal_mode(std::string_view label) {
  for (const auto& entry : kSignalLabels) {
    if (entry.label == label) return entry.mode;
  }
  std::cerr
      << "zentova_memory: unregistered search signal label '" << label
      << "' \xE2\x80\x94 defaulting to Lexical; add to zentova_memory::model::signal_mode()\n";
  return SignalMode::Lexical;
}

MemorySearchSignal MemorySearchSignal::make(std::string_view label, std::string detail,
                                            double score) {
  return MemorySearchSignal{std::string(label), score, std::move(detail), signal_mode(label)};
}

int compare_scores_desc(double a, double b) {
  const bool na = std::isnan(a);
  const bool nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  if (a > b) return -1;
  if (a < b) return 1;
  return 0;
}

SearchMode classify_search_mode(const std::vector<MemorySearchResult>& results) {
  for (const auto& result : results) {
    for (const auto& signal : result.signals) {
      if (signal.mode == SignalMode::Vector) return SearchMode::Hybrid;
    }
  }
  return SearchMode::Lexical;
}

core::OrderedJson to_ordered_json(const MemorySearchSignal& signal) {
  core::OrderedJson out = core::OrderedJson::object();
  out["label"] = signal.label;
  out["score"] = score_json(signal.score);
  out["detail"] = signal.detail;
  out["mode"] = signal_mode_name(signal.mode);
  return out;
}

core::OrderedJson to_ordered_json(const MemorySearchResult& result) {
  core::OrderedJson out = core::OrderedJson::object();
  out["page"] = to_ordered_json(result.page);
  out["score"] = score_json(result.score);
  out["matchedOn"] = result.matched_on;
  core::OrderedJson signals = core::OrderedJson::array();
  for (const auto& signal : result.signals) signals.push_back(to_ordered_json(signal));
  out["signals"] = std::move(signals);
  out["excerpt"] = result.excerpt;
  return out;
}

std::string search_results_json(const std::vector<MemorySearchResult>& results) {
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& result : results) out.push_back(to_ordered_json(result));
  return dump_memory_json(out);
}

}  // namespace zentova::memory
