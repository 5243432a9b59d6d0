#include "modules/zentova-memory/search/evidence/evidence_profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "modules/zentova-memory/model/answer_shapes.hpp"
#include "modules/zentova-memory/model/memory_workers.hpp"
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

std::uint32_t QuestionMatcher::add(std::string_view text, bool phrase) {
  const auto known = index_.find(std::string(phrase ? "p" : "t").append(text));
  if (known != index_.end()) return known->second;
  Literal l;
  l.text = std::string(text);
  l.phrase = phrase;
  l.root = relation_root_view(text).size();
  l.outside = std::any_of(text.begin(), text.end(), [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ');
  });
  const auto normalized = [](std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
  };
  const std::string_view root = text.substr(0, l.root);
  l.word_ok = normalized(text);
  l.root_ok = normalized(root);
  l.word_hash = memo_word_hash(text);
  l.root_hash = memo_word_hash(root);
  literals_.push_back(std::move(l));
  const auto id = static_cast<std::uint32_t>(literals_.size() - 1);
  index_.emplace(std::string(phrase ? "p" : "t").append(text), id);
  return id;
}

std::vector<std::uint32_t> QuestionMatcher::add_terms(const std::vector<std::string>& terms) {
  std::vector<std::uint32_t> out;
  out.reserve(terms.size());
  for (const auto& t : terms) out.push_back(add(t, false));
  return out;
}

std::vector<std::uint32_t> QuestionMatcher::add_phrases(const std::vector<std::string>& phrases) {
  std::vector<std::uint32_t> out;
  out.reserve(phrases.size());
  for (const auto& p : phrases) out.push_back(add(p, true));
  return out;
}

void QuestionMatcher::finish() {
  if (literals_.size() <= 64) return;
  std::vector<std::string> texts;
  texts.reserve(literals_.size());
  for (const auto& l : literals_) texts.push_back(l.text);
  set_ = std::make_unique<LiteralSet>(texts);
}

namespace {

// The word tests of a term on any text, and on a memo text by the hashes worked out once.
template <typename Literal>
bool word_test(const WordText& t, const Literal& l) {
  return t.has_word(l.text);
}
template <typename Literal>
bool word_test(const MemoText& t, const Literal& l) {
  return l.word_ok && t.has_word_hashed(l.text, l.word_hash);
}
template <typename Literal>
bool root_test(const WordText& t, const Literal& l) {
  return t.has_word_with_root(std::string_view(l.text).substr(0, l.root));
}
template <typename Literal>
bool root_test(const MemoText& t, const Literal& l) {
  return l.root_ok && t.has_root_hashed(std::string_view(l.text).substr(0, l.root), l.root_hash);
}

}  // namespace

template <typename Text>
void QuestionMatcher::match_text(const Text& text, std::vector<char>& found) const {
  // A term: a word test under 4 bytes, else a substring or a word with its root.
  const auto term = [&](const Literal& l) {
    if (l.text.size() < 4) return word_test(text, l);
    return text.contains(l.text) || root_test(text, l);
  };
  if (!set_) {
    found.resize(literals_.size());
    for (std::size_t i = 0; i < literals_.size(); ++i) {
      const auto& l = literals_[i];
      found[i] = l.phrase ? text.contains(l.text) : term(l);
    }
    return;
  }
  set_->scan(text.text(), found);
  for (std::size_t i = 0; i < literals_.size(); ++i) {
    const auto& l = literals_[i];
    if (l.outside) {
      found[i] = l.phrase ? text.contains(l.text) : term(l);
    } else if (l.phrase) {
      continue;
    } else if (l.text.size() < 4) {
      found[i] = word_test(text, l);
    } else if (!found[i]) {
      found[i] = root_test(text, l);
    }
  }
}

void QuestionMatcher::match(const WordText& text, std::vector<char>& found) const {
  match_text(text, found);
}

void QuestionMatcher::match(const MemoText& text, std::vector<char>& found) const {
  match_text(text, found);
}

void QuestionMatcher::complete_over_chunks(const MemoText& whole, std::vector<char>& found) const {
  // With the automaton one pass over the text answers for every literal.
  if (set_) return match_text(whole, found);
  for (std::size_t i = 0; i < literals_.size(); ++i) {
    const auto& l = literals_[i];
    if (found[i] || (!l.text.empty() && l.text.find(' ') == std::string::npos)) continue;
    if (l.phrase) {
      found[i] = whole.contains(l.text);
    } else if (l.text.size() < 4) {
      found[i] = word_test(whole, l);
    } else {
      found[i] = whole.contains(l.text) || root_test(whole, l);
    }
  }
}

std::uint32_t QuestionMatcher::count(const std::vector<std::uint32_t>& literals,
                                     const std::vector<char>& found) {
  std::uint32_t n = 0;
  for (const auto i : literals) n += found[i] != 0;
  return n;
}

EvidenceQuestion EvidenceQuestion::from(ReaderQueryProfile profile) {
  EvidenceQuestion q;
  q.matcher = std::make_shared<QuestionMatcher>();
  q.anchors = q.matcher->add_terms(profile.anchor_terms);
  q.tokens = q.matcher->add_terms(profile.query_terms);
  for (std::size_t i = 0; i < profile.query_terms.size(); ++i) {
    if (!is_reader_generic_query_term(profile.query_terms[i])) q.content.push_back(q.tokens[i]);
  }
  q.specific_anchors = q.matcher->add_terms(reader_specific_anchor_terms(profile.query_terms));
  q.action_anchors = q.matcher->add_terms(reader_action_anchor_terms(profile.query_terms));
  q.phrases = q.matcher->add_phrases(profile.phrases);
  std::unordered_map<std::string_view, std::uint32_t> token_literal;
  for (std::size_t i = 0; i < profile.query_terms.size(); ++i)
    token_literal.emplace(profile.query_terms[i], q.tokens[i]);
  for (const auto& phrase : profile.phrases) {
    auto& ids = q.phrase_words.emplace_back();
    for (const auto w : white_space_words(phrase)) {
      const auto found = token_literal.find(w);
      if (found == token_literal.end()) {
        ids.clear();
        break;
      }
      ids.push_back(found->second);
    }
    if (ids.size() < 2) ids.clear();
  }
  q.matcher->finish();
  for (const auto& t : profile.query_terms) {
    q.question_forms.push_back(t);
    for (auto& d : reader_term_derivations(t)) q.question_forms.push_back(std::move(d));
  }
  sort_unique(q.question_forms);
  q.profile = std::move(profile);
  return q;
}

std::optional<TemporalKey> MemoProfile::latest_temporal_key() const {
  if (memo->temporal_keys.empty()) return std::nullopt;
  return memo->temporal_keys.back();
}

std::size_t MemoProfile::instance_marker_count() const {
  return memo->selectors.size() + memo->numbers.size() + entities.size();
}

MemoProfile memo_profile(const PageMemo& memo, const EvidenceQuestion& question) {
  std::vector<char> found;
  question.matcher->match(MemoText(memo), found);
  return memo_profile(memo, question, found);
}

MemoProfile memo_profile(const PageMemo& memo, const EvidenceQuestion& question,
                         const std::vector<char>& found) {
  const ReaderQueryProfile& q = question.profile;
  MemoProfile p;
  p.memo = &memo;
  p.specific_anchor_hits = QuestionMatcher::count(question.specific_anchors, found);
  p.action_anchor_hits = QuestionMatcher::count(question.action_anchors, found);
  // Which query words occur: the matched terms, and the words of the phrases.
  for (std::size_t i = 0; i < q.query_terms.size(); ++i) {
    if (!found[question.tokens[i]]) continue;
    if (!is_reader_generic_query_term(q.query_terms[i]))
      p.matched_terms.push_back(q.query_terms[i]);
  }
  std::sort(p.matched_terms.begin(), p.matched_terms.end());
  p.matched_terms.erase(std::unique(p.matched_terms.begin(), p.matched_terms.end()),
                        p.matched_terms.end());
  for (std::size_t i = 0; i < q.phrases.size(); ++i) {
    // A phrase found as it stands, or by its words, all query words found in the text.
    const auto& words = question.phrase_words[i];
    if (found[question.phrases[i]] ||
        (!words.empty() &&
         std::all_of(words.begin(), words.end(), [&](std::uint32_t w) { return found[w] != 0; })))
      ++p.phrase_hits;
  }
  p.numbers.reserve(memo.numbers.size());
  for (const auto start : memo.numbers) p.numbers.push_back(memo.word_at(start));
  const auto entity_hashes = memo.entity_hashes();
  for (std::size_t i = 0; i < memo.entities.size(); ++i) {
    const auto& key = memo.entities[i];
    if (std::binary_search(question.question_forms.begin(), question.question_forms.end(), key))
      continue;
    p.entities.push_back(key);
    p.entity_hashes.push_back(entity_hashes[i]);
  }
  return p;
}

EvidenceCandidateProfile profile_from_memo(const MemoProfile& m) {
  const PageMemo& memo = *m.memo;
  EvidenceCandidateProfile p;
  p.latest_temporal_key = m.latest_temporal_key();
  p.matched_terms.assign(m.matched_terms.begin(), m.matched_terms.end());
  for (int i = 0; i < kEvidenceShapeLabels; ++i) {
    if ((memo.shapes & (1u << i)) != 0) p.answer_shapes.emplace_back(evidence_shape_label(i));
  }
  sort_unique(p.answer_shapes);
  if ((memo.shapes & kShapeOutdoorTrip) != 0) p.ontology_slots.emplace_back("outdoor_trip");
  if ((memo.shapes & kShapeCommunityEvent) != 0) p.ontology_slots.emplace_back("community_event");
  if ((memo.shapes & kShapeConstructedArtifact) != 0)
    p.ontology_slots.emplace_back("constructed_artifact");
  sort_unique(p.ontology_slots);
  for (const auto entry : memo.text_terms) p.text_terms.emplace_back(memo.text_term(entry));
  std::sort(p.text_terms.begin(), p.text_terms.end());
  p.temporal_selectors = memo.selectors;
  p.instance_markers = memo.selectors;
  for (const auto number : m.numbers) p.instance_markers.push_back("num:" + std::string(number));
  for (const auto key : m.entities) p.instance_markers.push_back("entity:" + std::string(key));
  sort_unique(p.instance_markers);
  p.specific_anchor_hits = m.specific_anchor_hits;
  p.action_anchor_hits = m.action_anchor_hits;
  p.phrase_hits = m.phrase_hits;
  return p;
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
  const auto memo = build_page_memo(page);
  return profile_from_memo(memo_profile(*memo, question));
}

const PageMemo& MemoSource::of(const WikiPage& page) const {
  if (memos_ != nullptr && !pages_->empty() && &page >= pages_->data() &&
      &page < pages_->data() + pages_->size())
    return memos_->of(*pages_, static_cast<std::size_t>(&page - pages_->data()));
  auto& memo = own_[&page];
  if (!memo) memo = build_page_memo(page);
  return *memo;
}

void MemoSource::prepare(const std::vector<const WikiPage*>& pages) const {
  std::vector<const WikiPage*> missing;
  std::vector<std::size_t> positions;
  for (const WikiPage* page : pages) {
    if (page == nullptr) continue;
    if (memos_ != nullptr && !pages_->empty() && page >= pages_->data() &&
        page < pages_->data() + pages_->size()) {
      const auto position = static_cast<std::size_t>(page - pages_->data());
      if (!memos_->built(position)) positions.push_back(position);
    } else if (own_.count(page) == 0) {
      own_[page];
      missing.push_back(page);
    }
  }
  if (positions.size() + missing.size() < 2) return;  // built as they are read
  std::vector<std::shared_ptr<const PageMemo>> built(missing.size());
  run_in_stretches(positions.size() + missing.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (i < positions.size()) {
        (void)memos_->of(*pages_, positions[i]);
      } else {
        built[i - positions.size()] = build_page_memo(*missing[i - positions.size()]);
      }
    }
  });
  for (std::size_t i = 0; i < missing.size(); ++i) own_[missing[i]] = std::move(built[i]);
}

const EvidenceQuestion& MemoSource::question(std::string_view text) const {
  if (!question_ || question_text_ != text) {
    question_ =
        std::make_unique<EvidenceQuestion>(EvidenceQuestion::from(reader_query_profile(text)));
    question_text_ = std::string(text);
    page_matches_.clear();
  }
  return *question_;
}

const std::vector<char>& MemoSource::page_matches(const PageMemo& memo,
                                                  const EvidenceQuestion& question) const {
  if (&question != question_.get()) {
    question.matcher->match(MemoText(memo), scratch_);
    return scratch_;
  }
  const auto [at, added] = page_matches_.try_emplace(&memo);
  if (added) question.matcher->match(MemoText(memo), at->second);
  return at->second;
}

void MemoSource::note_page_matches(const PageMemo& memo, const EvidenceQuestion& question,
                                   const std::vector<char>& found) const {
  if (&question == question_.get()) page_matches_.try_emplace(&memo, found);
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
  return ontology_pack_quality_of(static_cast<std::uint32_t>(common_count(p.ontology_slots, slots)),
                                  p.phrase_hits, p.specific_anchor_hits, p.action_anchor_hits,
                                  p.instance_markers.size(),
                                  p.has_shape("duration") || p.has_shape("quantity"));
}

double ontology_pack_quality_of(std::uint32_t slots_in_common, std::uint32_t phrase_hits,
                                std::uint32_t specific_anchor_hits,
                                std::uint32_t action_anchor_hits, std::size_t instance_markers,
                                bool duration_or_quantity) {
  double score =
      100.0 * static_cast<double>(slots_in_common) + std::fmin(18.0 * phrase_hits, 36.0) +
      std::fmin(12.0 * specific_anchor_hits, 36.0) + std::fmin(8.0 * action_anchor_hits, 24.0) +
      std::fmin(2.0 * static_cast<double>(instance_markers), 18.0);
  if (duration_or_quantity) score += 10.0;
  return score;
}

std::uint32_t ontology_slot_bits(const StringSet& slots) {
  std::uint32_t bits = 0;
  for (const auto& s : slots) {
    if (s == "outdoor_trip") bits |= kShapeOutdoorTrip;
    if (s == "community_event") bits |= kShapeCommunityEvent;
    if (s == "constructed_artifact") bits |= kShapeConstructedArtifact;
  }
  return bits;
}

}  // namespace zentova::memory
