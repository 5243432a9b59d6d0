#pragma once

// What the evidence selector compares for each candidate page: which question words it covers,
// which kinds of answer it holds, which activity slots it belongs to, which instances (dates,
// numbers, names) it names, and how strongly it hits the question's anchors and phrases. Also
// the small activity ontology of questions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/model/temporal_keys.hpp"
#include "modules/zentova-memory/search/reader_query.hpp"

namespace zentova::memory {

// A set of strings, kept sorted and unique.
using StringSet = std::vector<std::string>;
// The size of the intersection of two such sets.
std::size_t common_count(const StringSet& a, const StringSet& b);

struct EvidenceCandidateProfile {
  std::optional<TemporalKey> latest_temporal_key;
  StringSet matched_terms;
  StringSet answer_shapes;
  StringSet ontology_slots;
  StringSet text_terms;
  StringSet temporal_selectors;
  StringSet instance_markers;
  std::uint32_t specific_anchor_hits = 0;
  std::uint32_t action_anchor_hits = 0;
  std::uint32_t phrase_hits = 0;

  bool has_shape(std::string_view label) const;
};

// A question prepared once for profiling many pages.
struct EvidenceQuestion {
  ReaderQueryProfile profile;
  std::shared_ptr<const TermMatcher> specific_anchors;
  std::shared_ptr<const TermMatcher> action_anchors;
  std::shared_ptr<const TermMatcher> tokens;       // the query terms, repeats kept
  std::shared_ptr<const LiteralSet> phrase_set;    // over 64 phrases
  std::unordered_set<std::string> question_forms;  // tokens and all their derivations

  static EvidenceQuestion from(ReaderQueryProfile profile);
};

EvidenceCandidateProfile evidence_candidate_profile(const WikiPage& page,
                                                    const EvidenceQuestion& question);
EvidenceCandidateProfile evidence_candidate_profile(const WikiPage& page,
                                                    const ReaderQueryProfile& query);

// A month or weekday name, "today", "tomorrow", "yesterday" or four ASCII digits, once
// characters other than ASCII letters and digits are trimmed from both ends.
bool is_temporal_selector_token(std::string_view token);
// The word with every character other than an ASCII letter, digit, "'", "-" or "/" trimmed from
// both ends.
std::string_view normalize_instance_marker_token(std::string_view word);

// "constructed_artifact", "outdoor_trip" or "community_event" for a term whose root is in the
// ontology table; empty otherwise.
std::vector<std::string> ontology_slots_for_term(std::string_view term);
StringSet query_ontology_slots(const std::vector<std::string>& terms);
bool candidate_matches_query_ontology(const EvidenceCandidateProfile& profile,
                                      const StringSet& slots);
double ontology_pack_quality(const EvidenceCandidateProfile& profile, const StringSet& slots);

}  // namespace zentova::memory
