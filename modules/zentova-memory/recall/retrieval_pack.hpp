#pragma once

// The retrieval pack: everything the agent's recall and glance tools are shown for one
// question: the ranked hits, the query frame, the working-memory brief, the relation edges
// around the hits and, among them, the repair hints that say which memory supersedes which.
// The pack is a value: nothing in it refers back into the loaded pages.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"
#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/recall/query_frame.hpp"
#include "modules/zentova-memory/recall/working_brief.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::memory {

class MemoryWorkspace;

struct MemoryRetrievalOptions {
  std::size_t limit = 10;             // hits asked of the search
  std::size_t brief_max_entries = 5;  // most brief entries
  std::size_t brief_max_chars = 900;  // the brief's character budget
  std::size_t graph_edge_limit = 12;  // most graph edges; 0 switches the graph context off
};

struct MemoryGraphContextEdge {
  std::string source_page_id;
  std::string source_title;
  std::string relation;  // as stored
  std::optional<std::string> target_page_id;
  std::optional<std::string> target_title;
  std::optional<std::string> context;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;
  std::optional<std::string> resolved_at;
  std::optional<std::string> evidence;
  std::optional<std::string> source;
  std::optional<std::string> updated_at;
  std::optional<std::uint8_t> confidence;
  std::optional<std::uint8_t> source_confidence;
  bool user_correction = false;
  bool derived_inference = false;

  bool operator==(const MemoryGraphContextEdge&) const = default;
};

struct MemoryRepairHint {
  std::string source_page_id;
  std::string source_title;
  std::string relation;
  std::string hint;  // "<source> <relation words> <target>; prefer this lifecycle edge ..."
  std::optional<std::string> target_page_id;
  std::optional<std::string> target_title;
  std::optional<std::string> evidence;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;
  std::optional<std::string> resolved_at;
  std::optional<std::string> source;
  bool user_correction = false;
  bool derived_inference = false;

  bool operator==(const MemoryRepairHint&) const = default;
};

struct MemoryRetrievalPack {
  std::string generated_at;  // RFC 3339, UTC, "+00:00"
  MemoryQueryFrame query_frame;
  MemoryWorkingBrief brief;
  std::vector<MemorySearchResult> results;  // in the search's order
  std::vector<MemoryGraphContextEdge> graph_context;
  std::vector<MemoryRepairHint> repair_hints;  // one per repair edge, in edge order
  std::size_t limit = 0;
};

// The recall entry of the workspace: loads the pages once (for the frame, the brief and the
// graph context), then searches `question` as given. A failed load or search is returned
// unchanged; no partial pack.
Result<MemoryRetrievalPack, MemoryError> retrieval_pack(const MemoryWorkspace& workspace,
                                                        std::string_view question,
                                                        const MemoryRetrievalOptions& options);

// One relation of `page` as the agent sees it; `target` is the loaded target page, if any.
MemoryGraphContextEdge memory_graph_context_edge(const WikiPage& page,
                                                 const MemoryRelation& relation,
                                                 const WikiPage* target);

// The relations around the hits: outgoing from hit pages, incoming to them with substance;
// repair edges first, then by newest `updated_at`, then source title; cut to `edge_limit`.
std::vector<MemoryGraphContextEdge> build_retrieval_graph_context(
    const std::vector<WikiPage>& pages, const std::vector<MemorySearchResult>& hits,
    std::chrono::system_clock::time_point now, std::size_t edge_limit);

std::vector<MemoryRepairHint> build_retrieval_repair_hints(
    const std::vector<MemoryGraphContextEdge>& edges);

}  // namespace zentova::memory
