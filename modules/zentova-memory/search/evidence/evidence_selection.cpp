#include "modules/zentova-memory/search/evidence/evidence_selection.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "modules/zentova-memory/model/answer_shapes.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/search/reader_query.hpp"

namespace zentova::memory {
namespace {

constexpr double kScoreCeilingRatio = 1.25;
constexpr double kStrongScoreRatio = 0.72;
constexpr double kRedundancyThreshold = 0.72;
constexpr double kRepairMargin = 12;

// The question and its derived properties.
struct Question {
  ReaderQueryProfile q;
  StringSet slots;
  std::uint32_t slot_bits = 0;
  std::vector<std::string> specific_of_tokens;
  bool time_sensitive = false;
  bool count_focused = false;
  bool multi_anchor = false;
  bool focused = false;
  std::size_t non_generic_tokens = 0;
};

Question analyse(const ReaderQueryProfile& profile) {
  Question x;
  x.q = profile;
  const auto& q = x.q;
  x.slots = query_ontology_slots(q.anchor_terms);
  x.slot_bits = ontology_slot_bits(x.slots);
  x.specific_of_tokens = reader_specific_anchor_terms(q.query_terms);
  x.time_sensitive =
      q.asks_current_value || q.asks_sequence || q.asks_frequency || q.asks_date || q.asks_weekday;
  x.count_focused = q.asks_personal_count || (q.asks_count && (q.asks_duration || q.asks_date));
  std::size_t content = 0;
  for (const auto& t : q.query_terms) {
    const bool generic = is_reader_generic_query_term(t);
    x.non_generic_tokens += !generic;
    content += !generic && !is_reader_action_anchor_term(t) && !is_reader_question_verb(t);
  }
  x.multi_anchor = (q.asks_personal_count || q.asks_duration || q.asks_date) && content >= 2;
  x.focused = q.asks_research_recommendation || q.asks_personal_count || q.addresses_assistant;
  return x;
}

bool selector_applies(const ReaderQueryProfile& q, std::string_view n) {
  if (q.asks_sequence || q.asks_personal_count || q.asks_frequency || q.asks_weekday ||
      q.asks_subject_count || q.asks_list_position || q.asks_recommendation ||
      q.addresses_assistant)
    return true;
  const auto has = [&](std::string_view p) { return n.find(p) != std::string_view::npos; };
  return has(" all ") || n.substr(0, 4) == "all " || has("both ") || has("different ") ||
         has("multiple ");
}

constexpr std::uint32_t kLabelBits = (1u << kEvidenceShapeLabels) - 1;
constexpr std::uint32_t kSlotBits =
    kShapeOutdoorTrip | kShapeCommunityEvent | kShapeConstructedArtifact;

std::uint32_t ones(std::uint32_t bits) {
  return static_cast<std::uint32_t>(__builtin_popcount(bits));
}

// A candidate's set entries as numbers, one numbering per kind of entry for the whole call, so
// the unions are flags and a candidate's new entries are counted without hashing.
struct Marks {
  std::vector<std::uint32_t> matched, selectors, numbers, entities;
};

class Numbering {
 public:
  // Items with their memo_word_hash.
  template <typename Items>
  std::vector<std::uint32_t> of(const Items& items, std::span<const std::uint32_t> hashes) {
    std::vector<std::uint32_t> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Key key{std::string_view(items[i]), hashes[i]};
      out.push_back(ids_.try_emplace(key, static_cast<std::uint32_t>(ids_.size())).first->second);
    }
    return out;
  }
  template <typename Items>
  std::vector<std::uint32_t> of(const Items& items) {
    std::vector<std::uint32_t> hashes;
    for (const auto& item : items) hashes.push_back(memo_word_hash(item));
    return of(items, hashes);
  }
  std::size_t size() const { return ids_.size(); }

 private:
  struct Key {
    std::string_view text;
    std::uint32_t hash;
    bool operator==(const Key& other) const { return text == other.text; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return k.hash; }
  };
  std::unordered_map<Key, std::uint32_t, KeyHash> ids_;
};

std::size_t count_new(const std::vector<std::uint32_t>& ids, const std::vector<char>& seen) {
  std::size_t n = 0;
  for (const auto id : ids) n += seen[id] == 0;
  return n;
}

// Jaccard similarity of two memos' text terms.
double jaccard(const PageMemo& a, const PageMemo& b) {
  if (a.text_terms.empty() || b.text_terms.empty()) return 0;
  std::size_t common = 0;
  auto i = a.text_terms.begin();
  auto j = b.text_terms.begin();
  while (i != a.text_terms.end() && j != b.text_terms.end()) {
    // Hashes first; the words only where they are equal.
    if ((*i >> 32) != (*j >> 32)) {
      if ((*i >> 32) < (*j >> 32)) {
        ++i;
      } else {
        ++j;
      }
      continue;
    }
    const int c = a.compare_text_terms(*i, b, *j);
    if (c < 0) {
      ++i;
    } else if (c > 0) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  return static_cast<double>(common) /
         static_cast<double>(a.text_terms.size() + b.text_terms.size() - common);
}

// The unions of the selected profiles' sets, grown with every pick. Instance markers are the
// temporal selectors, the numbers and the names, kept apart: the three never share an entry.
struct Unions {
  std::vector<char> matched, selectors, numbers, entities;
  std::uint32_t shapes = 0;  // answer shapes and ontology slots
  std::size_t profiles = 0;

  void add(const MemoProfile& p, const Marks& m) {
    for (const auto id : m.matched) matched[id] = 1;
    for (const auto id : m.selectors) selectors[id] = 1;
    for (const auto id : m.numbers) numbers[id] = 1;
    for (const auto id : m.entities) entities[id] = 1;
    shapes |= p.memo->shapes;
    ++profiles;
  }
};

double selection_score(const Question& x, const MemoProfile& p, const Marks& marks, std::size_t i,
                       double sc, double top, std::size_t k, const Unions& u,
                       double largest_jaccard) {
  const auto& q = x.q;
  const PageMemo& memo = *p.memo;
  const double line = kStrongScoreRatio * top;
  const double newM = static_cast<double>(count_new(marks.matched, u.matched));
  const double newA = ones(memo.shapes & kLabelBits & ~u.shapes);
  const double newT = static_cast<double>(count_new(marks.selectors, u.selectors));
  const double newI = newT + static_cast<double>(count_new(marks.numbers, u.numbers)) +
                      static_cast<double>(count_new(marks.entities, u.entities));
  const double newO = ones(memo.shapes & kSlotBits & ~u.shapes);
  const double slot_hits = ones(memo.shapes & x.slot_bits);
  const double ph = p.phrase_hits;
  const double sah = p.specific_anchor_hits;
  const double aah = p.action_anchor_hits;
  const auto has = [&](AnswerShape label) { return (memo.shapes & label) != 0; };
  const bool anchored = ph > 0 || sah >= 2;

  double s = 34.0 * std::fmin(kScoreCeilingRatio, std::fmax(0.0, sc / top)) +
             10.0 / static_cast<double>(i + 1) + 15.0 * newM + 8.0 * newA;
  if (x.time_sensitive) s += 7.0 * newT;
  if (q.asks_current_value && has(kShapeCurrentness)) s += 9;
  if (q.addresses_assistant && has(kShapeAssistant)) s += 9;
  if (q.asks_list_position && has(kShapeList)) s += 10;
  if (!q.phrases.empty()) {
    if (q.asks_personal_count) {
      if (ph > 0) {
        s += std::fmin(12.0 * ph, 30.0);
      } else if (!has(kShapeWorkItemProgress)) {
        s -= 18;
      }
    } else if (q.asks_duration || q.asks_date || q.asks_frequency) {
      s += ph > 0 ? std::fmin(12.0 * ph, 30.0) : -18.0;
    }
  }
  if (q.asks_frequency) s += has(kShapeFrequency) ? 18 : -8;
  if (q.asks_count || q.asks_personal_count)
    s += std::fmin(1.5 * static_cast<double>(ones(memo.shapes & kLabelBits)), 6.0);
  if (x.count_focused) {
    const double markers = std::fmin(5.0 * newI, 24.0);
    const auto anchored_bonus = [&] { return 26.0 + (newI > 0 ? 14.0 : 0.0); };
    if (slot_hits > 0) {
      s += std::fmin(30.0 * slot_hits, 62.0) + std::fmin(8.0 * newO, 24.0) + markers;
      if (x.multi_anchor) s += anchored ? anchored_bonus() : (sah == 1 ? -10.0 : -72.0);
    } else if (x.multi_anchor && !x.slots.empty()) {
      s += -58.0 + markers;
      s += anchored ? anchored_bonus() : (sah == 1 ? -58.0 : -72.0);
    } else if (x.multi_anchor) {
      s += markers;
      s += anchored ? anchored_bonus() : (sah == 1 ? -36.0 : -42.0);
    } else {
      s += markers;
    }
  }
  if (q.asks_research_recommendation && has(kShapeResourceRecommendation))
    s += 34.0 + (has(kShapePersonalInterest) ? 14.0 : 0.0);
  if (q.asks_personal_count) {
    s += has(kShapeWorkItem) ? 18 : -12;
    s += has(kShapeWorkItemProgress) ? 30 : (aah > 0 ? 6 : -10);
  }
  if (q.asks_personal_count || q.asks_duration || q.asks_date || q.asks_frequency ||
      q.asks_recommendation || q.asks_subject_count) {
    if (sah > 0) {
      s += std::fmin(8.0 * sah, 28.0);
    } else if (q.asks_recommendation && !has(kShapePersonalInterest)) {
      s -= q.asks_research_recommendation ? 30 : 18;
    } else if (q.asks_personal_count || q.asks_subject_count) {
      s -= 14;
    } else if (q.asks_frequency || q.asks_duration || q.asks_date) {
      s -= 24;
    }
  }
  if (q.asks_duration || q.asks_date) {
    s += aah == 0 ? -26.0 : (sah == 0 ? 8.0 : 18.0);
  } else if (q.asks_personal_count) {
    if (aah == 0) {
      s += sah > 0 ? 7 : 0;
    } else if (sah > 0) {
      s += 16;
    } else {
      s += 7;
      if (!x.specific_of_tokens.empty()) s -= 24;
    }
  }
  if (q.asks_recommendation && has(kShapePersonalInterest)) s += 14.0 + (sah > 0 ? 10.0 : 0.0);
  double v = 0;
  if (u.profiles > 0 && !memo.text_terms.empty())
    v = std::fmin(1.0, std::fmax(0.0, 1.0 - largest_jaccard));
  if (x.focused) {
    s += 20.0 * v;
    if (1.0 - v >= kRedundancyThreshold && !(x.count_focused && sah > 0 && newI > 0))
      s -= 34.0 * (1.0 - v);
  } else {
    s += 8.0 * v;
  }
  if (x.non_generic_tokens > 0 && sah == 0 && p.matched_terms.empty()) {
    if (q.asks_count || q.asks_personal_count) {
      s += sc >= line ? -24 : -44;
    } else {
      s -= 14;
    }
  }
  if (i >= 2 * k && sc < line && newM == 0 && newA == 0 && newT == 0 && newI == 0) s -= 35;
  return s;
}

// What the pack's steps read of a profile, for both kinds of profile.
struct PackTraits {
  static std::optional<TemporalKey> key(const EvidenceCandidateProfile& p) {
    return p.latest_temporal_key;
  }
  static std::optional<TemporalKey> key(const MemoProfile& p) { return p.latest_temporal_key(); }
  static std::uint32_t slot_bits(const EvidenceCandidateProfile& p) {
    return ontology_slot_bits(p.ontology_slots);
  }
  static std::uint32_t slot_bits(const MemoProfile& p) { return p.memo->shapes & kSlotBits; }
  static double quality(const EvidenceCandidateProfile& p, const StringSet& slots) {
    return ontology_pack_quality(p, slots);
  }
  static double quality(const MemoProfile& p, const StringSet& slots) {
    return ontology_pack_quality_of(ones(p.memo->shapes & ontology_slot_bits(slots)), p.phrase_hits,
                                    p.specific_anchor_hits, p.action_anchor_hits,
                                    p.instance_marker_count(),
                                    (p.memo->shapes & (kShapeDuration | kShapeQuantity)) != 0);
  }
};

// The candidates that serve the question's slots replace the last off-slot picks while they
// beat them by more than the margin.
template <typename Profile>
void repair_by_slots(std::vector<std::size_t>& selected,
                     const std::vector<std::optional<Profile>>& profiles, const StringSet& slots) {
  if (slots.empty()) return;
  const std::uint32_t slot_bits = ontology_slot_bits(slots);
  const auto matches = [&](const Profile& p) {
    return (PackTraits::slot_bits(p) & slot_bits) != 0;
  };
  std::vector<std::pair<double, std::size_t>> candidates;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (!profiles[i] || !matches(*profiles[i])) continue;
    if (std::find(selected.begin(), selected.end(), i) != selected.end()) continue;
    candidates.emplace_back(PackTraits::quality(*profiles[i], slots), i);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (const int c = compare_scores_desc(a.first, b.first); c != 0) return c < 0;
    return a.second < b.second;
  });
  for (const auto& [quality, index] : candidates) {
    std::optional<std::size_t> weakest;
    for (std::size_t pos = selected.size(); pos-- > 0;) {
      const auto& p = profiles[selected[pos]];
      if (p && !matches(*p)) {
        weakest = pos;
        break;
      }
    }
    if (!weakest) return;
    if (quality > kRepairMargin) selected[*weakest] = index;
  }
}

template <typename Profile>
std::optional<TemporalKey> key_of(const std::vector<std::optional<Profile>>& profiles,
                                  std::size_t index) {
  return profiles[index] ? PackTraits::key(*profiles[index]) : std::nullopt;
}

// Keyed results by key (newest or oldest first), keyless ones after or before them; ties by
// result index.
template <typename Profile>
void sort_by_key(std::vector<std::size_t>& selected,
                 const std::vector<std::optional<Profile>>& profiles, bool newest_first) {
  std::stable_sort(selected.begin(), selected.end(), [&](std::size_t a, std::size_t b) {
    const auto ka = key_of(profiles, a);
    const auto kb = key_of(profiles, b);
    if (ka.has_value() != kb.has_value()) return ka.has_value() == newest_first;
    if (ka && *ka != *kb) return newest_first ? *ka > *kb : *ka < *kb;
    return a < b;
  });
}

template <typename Profile>
void reorder_by_key(std::vector<std::size_t>& selected,
                    const std::vector<std::optional<Profile>>& profiles) {
  const bool keyed = std::any_of(selected.begin(), selected.end(),
                                 [&](std::size_t i) { return key_of(profiles, i).has_value(); });
  if (selected.size() >= 2 && keyed) sort_by_key(selected, profiles, false);
}

}  // namespace

void repair_selected_evidence_by_ontology(std::vector<std::size_t>& selected,
                                          const EvidenceProfiles& profiles,
                                          const ReaderQueryProfile& query) {
  repair_by_slots(selected, profiles, query_ontology_slots(query.anchor_terms));
}

void reorder_selected_evidence_by_answer_shape(std::vector<std::size_t>& selected,
                                               const EvidenceProfiles& profiles) {
  reorder_by_key(selected, profiles);
}

std::vector<MemorySearchResult> select_diverse_evidence_results(
    std::vector<MemorySearchResult> results, const PageLookup& pages, std::string_view question,
    std::size_t limit, bool enabled, std::size_t pack_limit) {
  const MemoSource memos;
  return select_diverse_evidence_results(std::move(results), pages, memos, question, limit, enabled,
                                         pack_limit);
}

std::vector<MemorySearchResult> select_diverse_evidence_results(
    std::vector<MemorySearchResult> results, const PageLookup& pages, const MemoSource& memos,
    std::string_view question, std::size_t limit, bool enabled, std::size_t pack_limit) {
  const std::size_t k = std::min(pack_limit, std::max<std::size_t>(limit, 1));
  if (results.size() < 2 || k < 3 || !enabled) return results;
  const EvidenceQuestion& evidence = memos.question(question);
  const Question x = analyse(evidence.profile);
  if (!selector_applies(x.q, normalize_query_text(question))) return results;

  std::vector<const WikiPage*> found;
  found.reserve(results.size());
  for (const auto& result : results) found.push_back(pages(result.page.id));
  memos.prepare(found);
  std::vector<std::optional<MemoProfile>> profiles(results.size());
  bool any = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (const WikiPage* page = found[i]) {
      const PageMemo& memo = memos.of(*page);
      profiles[i] = memo_profile(memo, evidence, memos.page_matches(memo, evidence));
      any = true;
    }
  }
  if (!any) return results;

  std::vector<std::size_t> selected{0};
  std::vector<Marks> marks(results.size());
  Numbering matched_ids, selector_ids, number_ids, entity_ids;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!profiles[i]) continue;
    marks[i].matched = matched_ids.of(profiles[i]->matched_terms);
    const PageMemo& memo = *profiles[i]->memo;
    marks[i].selectors = selector_ids.of(memo.selectors, memo.selector_hashes());
    marks[i].numbers = number_ids.of(profiles[i]->numbers, memo.number_hashes());
    marks[i].entities = entity_ids.of(profiles[i]->entities, profiles[i]->entity_hashes);
  }
  Unions unions;
  unions.matched.assign(matched_ids.size(), 0);
  unions.selectors.assign(selector_ids.size(), 0);
  unions.numbers.assign(number_ids.size(), 0);
  unions.entities.assign(entity_ids.size(), 0);
  if (profiles[0]) unions.add(*profiles[0], marks[0]);
  std::vector<std::size_t> remaining;
  for (std::size_t i = 1; i < results.size(); ++i) remaining.push_back(i);
  // Each candidate's largest Jaccard similarity to a selected profile, kept up to date per pick.
  std::vector<double> largest(results.size(), 0.0);
  const auto note_pick = [&](std::size_t picked) {
    if (!profiles[picked]) return;
    for (const auto i : remaining) {
      if (profiles[i])
        largest[i] = std::fmax(largest[i], jaccard(*profiles[i]->memo, *profiles[picked]->memo));
    }
  };
  note_pick(0);
  const double top = std::fmax(results[0].score, 1.0);
  while (selected.size() < k && !remaining.empty()) {
    std::optional<std::size_t> best_at;
    double best = 0;
    for (std::size_t r = 0; r < remaining.size(); ++r) {
      const std::size_t i = remaining[r];
      if (!profiles[i]) continue;
      const double s = selection_score(x, *profiles[i], marks[i], i, results[i].score, top, k,
                                       unions, largest[i]);
      if (std::isnan(s)) continue;
      if (!best_at || s > best) {
        best_at = r;
        best = s;
      }
    }
    if (!best_at) break;
    const std::size_t picked = remaining[*best_at];
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(*best_at));
    selected.push_back(picked);
    unions.add(*profiles[picked], marks[picked]);
    note_pick(picked);
  }
  for (std::size_t r = 0; selected.size() < k && r < remaining.size(); ++r)
    selected.push_back(remaining[r]);

  const auto& q = x.q;
  if (q.asks_current_value) {
    sort_by_key(selected, profiles, true);
  } else {
    if (selected.size() >= 2 && x.count_focused) repair_by_slots(selected, profiles, x.slots);
    if (q.asks_sequence || q.asks_date) reorder_by_key(selected, profiles);
  }

  bool unchanged = true;
  for (std::size_t p = 0; p < selected.size(); ++p) unchanged = unchanged && selected[p] == p;
  if (unchanged) return results;
  std::vector<char> in_pack(results.size(), 0);
  for (const auto i : selected) in_pack[i] = 1;
  std::vector<MemorySearchResult> out;
  out.reserve(results.size());
  for (std::size_t p = 0; p < selected.size(); ++p) {
    MemorySearchResult r = std::move(results[selected[p]]);
    if (selected[p] != p) {
      if (std::find(r.matched_on.begin(), r.matched_on.end(), "evidence_selector") ==
          r.matched_on.end())
        r.matched_on.emplace_back("evidence_selector");
      r.signals.push_back(MemorySearchSignal::make(
          "evidence_selector", "promoted for marginal evidence coverage in top-k selection", 0.0));
    }
    out.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!in_pack[i]) out.push_back(std::move(results[i]));
  }
  return out;
}

}  // namespace zentova::memory
