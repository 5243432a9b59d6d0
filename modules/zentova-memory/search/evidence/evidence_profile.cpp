#include "modules/zentova-memory/search/evidence/evidence_profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "modules/zentova-memory/model/answer_shapes.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/search/query_terms.hpp"

namespace zentova::memory {
namespace {

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void sort_unique(StringSet& set) {
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
}

bool in_set(const StringSet& set, std::string_view s) {
  return std::binary_search(set.begin(), set.end(), s);
}

bool is_marker_noise(std::string_view key) {
  static constexpr std::array<std::string_view, 19> kNoise{
      "user",  "also",   "what",   "when",   "here",     "this",  "that",
      "thank", "where",  "which",  "could",  "would",    "there", "these",
      "those", "thanks", "should", "please", "assistant"};
  return std::find(kNoise.begin(), kNoise.end(), key) != kNoise.end();
}

}  // namespace

std::size_t common_count(const StringSet& a, const StringSet& b) {
  std::size_t n = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

bool EvidenceCandidateProfile::has_shape(std::string_view label) const {
  return in_set(answer_shapes, label);
}

EvidenceQuestion EvidenceQuestion::from(ReaderQueryProfile profile) {
  EvidenceQuestion q;
  q.specific_anchors =
      std::make_shared<TermMatcher>(reader_specific_anchor_terms(profile.query_terms));
  q.action_anchors = std::make_shared<TermMatcher>(reader_action_anchor_terms(profile.query_terms));
  q.tokens = std::make_shared<TermMatcher>(profile.query_terms);
  if (profile.phrases.size() > 64) q.phrase_set = std::make_shared<LiteralSet>(profile.phrases);
  for (const auto& t : profile.query_terms) {
    q.question_forms.insert(t);
    for (auto& d : reader_term_derivations(t)) q.question_forms.insert(std::move(d));
  }
  q.profile = std::move(profile);
  return q;
}

bool is_temporal_selector_token(std::string_view token) {
  while (!token.empty() && !ascii_alnum(token.front())) token.remove_prefix(1);
  while (!token.empty() && !ascii_alnum(token.back())) token.remove_suffix(1);
  static constexpr std::array<std::string_view, 22> kNames{
      "january", "february", "march",     "april",    "may",      "june",
      "july",    "august",   "september", "october",  "november", "december",
      "monday",  "tuesday",  "wednesday", "thursday", "friday",   "saturday",
      "sunday",  "today",    "tomorrow",  "yesterday"};
  if (std::find(kNames.begin(), kNames.end(), token) != kNames.end()) return true;
  return token.size() == 4 &&
         std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view normalize_instance_marker_token(std::string_view word) {
  const auto keep = [](char c) { return ascii_alnum(c) || c == '\'' || c == '-' || c == '/'; };
  while (!word.empty() && !keep(word.front())) word.remove_prefix(1);
  while (!word.empty() && !keep(word.back())) word.remove_suffix(1);
  return word;
}

EvidenceCandidateProfile evidence_candidate_profile(const WikiPage& page,
                                                    const ReaderQueryProfile& query) {
  return evidence_candidate_profile(page, EvidenceQuestion::from(query));
}

EvidenceCandidateProfile evidence_candidate_profile(const WikiPage& page,
                                                    const EvidenceQuestion& question) {
  const ReaderQueryProfile& q = question.profile;
  EvidenceCandidateProfile p;
  const std::string raw = reader_evidence_text(page);
  const std::string normalized = normalize_query_text(raw);
  const ReaderText text(normalized);

  std::vector<char> hits;
  question.specific_anchors->match(text, hits);
  p.specific_anchor_hits = static_cast<std::uint32_t>(std::count(hits.begin(), hits.end(), 1));
  question.action_anchors->match(text, hits);
  p.action_anchor_hits = static_cast<std::uint32_t>(std::count(hits.begin(), hits.end(), 1));
  // Which query words occur: the matched terms, and the words of the phrases.
  std::vector<char> token_hits;
  question.tokens->match(text, token_hits);
  std::unordered_set<std::string_view> occurring;
  for (std::size_t i = 0; i < q.query_terms.size(); ++i) {
    if (!token_hits[i]) continue;
    occurring.insert(q.query_terms[i]);
    if (!is_reader_generic_query_term(q.query_terms[i]))
      p.matched_terms.push_back(q.query_terms[i]);
  }
  sort_unique(p.matched_terms);
  std::vector<char> phrase_found;
  if (question.phrase_set) question.phrase_set->scan(normalized, phrase_found);
  for (std::size_t i = 0; i < q.phrases.size(); ++i) {
    const auto& phrase = q.phrases[i];
    if (question.phrase_set ? phrase_found[i] != 0 : text.contains(phrase)) {
      ++p.phrase_hits;
      continue;
    }
    // Phrase words are query words, already tested.
    const auto words = white_space_words(phrase);
    if (words.size() >= 2 && std::all_of(words.begin(), words.end(), [&](std::string_view w) {
          return occurring.count(w) != 0;
        }))
      ++p.phrase_hits;
  }

  const std::uint32_t shapes = answer_shapes_of(text);
  for (int i = 0; i < kEvidenceShapeLabels; ++i) {
    if ((shapes & (1u << i)) != 0) p.answer_shapes.emplace_back(evidence_shape_label(i));
  }
  sort_unique(p.answer_shapes);
  if ((shapes & kShapeOutdoorTrip) != 0) p.ontology_slots.emplace_back("outdoor_trip");
  if ((shapes & kShapeCommunityEvent) != 0) p.ontology_slots.emplace_back("community_event");
  if ((shapes & kShapeConstructedArtifact) != 0)
    p.ontology_slots.emplace_back("constructed_artifact");
  sort_unique(p.ontology_slots);

  for (const auto w : text.words()) {
    if (w.size() >= 4 && !is_query_stopword(w)) p.text_terms.emplace_back(w);
    if (is_temporal_selector_token(w)) p.temporal_selectors.emplace_back(w);
  }
  sort_unique(p.text_terms);
  const auto keys = explicit_temporal_keys_for_page(page, raw);
  for (const auto key : keys) p.temporal_selectors.push_back("date:" + std::to_string(key));
  if (!keys.empty()) p.latest_temporal_key = keys.back();
  sort_unique(p.temporal_selectors);

  p.instance_markers = p.temporal_selectors;
  for (const auto w : text.words()) {
    if (w.size() >= 2 &&
        std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
      p.instance_markers.push_back("num:" + std::string(w));
  }
  for (const auto raw_word : white_space_words(raw)) {
    const auto word = normalize_instance_marker_token(raw_word);
    if (word.size() < 3) continue;
    if (std::none_of(word.begin(), word.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
      continue;
    std::string key = normalize_query_text(word);
    std::replace(key.begin(), key.end(), ' ', '-');
    if (key.size() <= 2 || question.question_forms.count(key) != 0 || is_query_stopword(key) ||
        is_reader_generic_query_term(key) || is_marker_noise(key))
      continue;
    p.instance_markers.push_back("entity:" + key);
  }
  sort_unique(p.instance_markers);
  return p;
}

std::vector<std::string> ontology_slots_for_term(std::string_view term) {
  const std::string_view root = relation_root_view(term);
  const auto in = [&](std::initializer_list<std::string_view> roots) {
    return std::find(roots.begin(), roots.end(), root) != roots.end();
  };
  if (in({"kit", "model", "build", "craft", "building"})) return {"constructed_artifact"};
  if (in({"camp", "hike", "trip", "trail", "hiking", "camping", "backpack"}))
    return {"outdoor_trip"};
  if (in({"event", "charity", "volunteer", "fundraiser", "fundraising"}))
    return {"community_event"};
  return {};
}

StringSet query_ontology_slots(const std::vector<std::string>& terms) {
  StringSet slots;
  for (const auto& t : terms) {
    for (auto& s : ontology_slots_for_term(t)) slots.push_back(std::move(s));
  }
  sort_unique(slots);
  return slots;
}

bool candidate_matches_query_ontology(const EvidenceCandidateProfile& profile,
                                      const StringSet& slots) {
  return common_count(profile.ontology_slots, slots) > 0;
}

double ontology_pack_quality(const EvidenceCandidateProfile& p, const StringSet& slots) {
  const double m = static_cast<double>(common_count(p.ontology_slots, slots));
  double score = 100.0 * m + std::fmin(18.0 * p.phrase_hits, 36.0) +
                 std::fmin(12.0 * p.specific_anchor_hits, 36.0) +
                 std::fmin(8.0 * p.action_anchor_hits, 24.0) +
                 std::fmin(2.0 * static_cast<double>(p.instance_markers.size()), 18.0);
  if (p.has_shape("duration") || p.has_shape("quantity")) score += 10.0;
  return score;
}

}  // namespace zentova::memory
