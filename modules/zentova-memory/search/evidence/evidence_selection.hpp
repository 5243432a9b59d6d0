#pragma once

// Evidence selection: for questions that count, order, list or recommend, a small pack of
// results that together cover different facts is picked greedily from the ranked list and moved
// to its head. No result is dropped and no score changes; moved results carry a marker.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/search/evidence/evidence_profile.hpp"
#include "modules/zentova-memory/search/evidence/reader_passes.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::memory {

// `question` is the trimmed, lower-cased question; `limit` the caller's own result limit. The
// pack holds min(pack_limit, max(limit, 1)) results and the selector acts only from 3.
std::vector<MemorySearchResult> select_diverse_evidence_results(
    std::vector<MemorySearchResult> results, const PageLookup& pages, std::string_view question,
    std::size_t limit, bool enabled, std::size_t pack_limit);
// The same, reading pages through memos: the snapshot's, or built for this call.
std::vector<MemorySearchResult> select_diverse_evidence_results(
    std::vector<MemorySearchResult> results, const PageLookup& pages, const MemoSource& memos,
    std::string_view question, std::size_t limit, bool enabled, std::size_t pack_limit);

// The pack's own steps, over result indexes and the results' profiles (none for a result whose
// page is missing). The repair lets candidates that serve the question's activity slots replace
// the last off-slot picks while they weigh more than 12; the reorder puts keyless picks first and
// the others oldest first, when some pick has a date.
using EvidenceProfiles = std::vector<std::optional<EvidenceCandidateProfile>>;
void repair_selected_evidence_by_ontology(std::vector<std::size_t>& selected,
                                          const EvidenceProfiles& profiles,
                                          const ReaderQueryProfile& query);
void reorder_selected_evidence_by_answer_shape(std::vector<std::size_t>& selected,
                                               const EvidenceProfiles& profiles);

}  // namespace zentova::memory
