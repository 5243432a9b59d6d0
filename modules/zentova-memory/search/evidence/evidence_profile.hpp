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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/model/temporal_keys.hpp"
#include "modules/zentova-memory/search/evidence/page_memo.hpp"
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

// The terms and phrases of a question tested against many texts, each distinct one once per
// text. Over 64 of them, one automaton finds their literal occurrences in a single pass.
class QuestionMatcher {
 public:
  // The literal of each entry (repeats kept): a term, matched as reader_term_matches_text does,
  // or a phrase, matched as a byte substring.
  std::vector<std::uint32_t> add_terms(const std::vector<std::string>& terms);
  std::vector<std::uint32_t> add_phrases(const std::vector<std::string>& phrases);
  // After the last add.
  void finish();
  // found[i] becomes 1 when literal i matches `text`.
  void match(const WordText& text, std::vector<char>& found) const;
  void match(const MemoText& text, std::vector<char>& found) const;
  // Completes `found`, the literals matched in some chunk of a memo, into the matches of its
  // whole text: a literal without a blank lies in one chunk when it lies in the text (the chunks
  // are joined with blanks); only the others that no chunk holds are looked for in the text (or,
  // over 64 literals, every literal in one pass).
  void complete_over_chunks(const MemoText& whole, std::vector<char>& found) const;
  // How many of `literals` matched.
  static std::uint32_t count(const std::vector<std::uint32_t>& literals,
                             const std::vector<char>& found);

 private:
  struct Literal {
    std::string text;
    bool phrase = false;
    std::size_t root = 0;  // length of the term's root, a prefix of it
    bool outside = false;  // a byte the automaton doesn't tell apart
    // For memo texts: whether the word and the root can stand as words, and their hashes.
    bool word_ok = false;
    bool root_ok = false;
    std::uint32_t word_hash = 0;
    std::uint32_t root_hash = 0;
  };
  std::uint32_t add(std::string_view text, bool phrase);
  template <typename Text>
  void match_text(const Text& text, std::vector<char>& found) const;
  std::vector<Literal> literals_;
  std::unordered_map<std::string, std::uint32_t> index_;  // "t" or "p", then the literal
  std::unique_ptr<LiteralSet> set_;
};

// A question prepared once for reading many pages, by both reader passes.
struct EvidenceQuestion {
  ReaderQueryProfile profile;
  std::shared_ptr<QuestionMatcher> matcher;
  // Literals of the matcher: the anchor terms; the query terms (repeats kept) and those of them
  // that aren't generic; the specific and action anchors; the phrases.
  std::vector<std::uint32_t> anchors, tokens, content, specific_anchors, action_anchors, phrases;
  // By phrase: the literals of its words when it has two or more, all query terms; else none.
  std::vector<std::vector<std::uint32_t>> phrase_words;
  std::vector<std::string> question_forms;  // tokens and all their derivations, sorted

  static EvidenceQuestion from(ReaderQueryProfile profile);
};

// A candidate's profile read from its page memo: the parts that depend on the question worked
// out, the others left in the memo. Views into the memo and the question.
struct MemoProfile {
  const PageMemo* memo = nullptr;
  std::vector<std::string_view> matched_terms;  // sorted, unique
  std::vector<std::string_view> entities;       // the memo's keys that aren't question forms
  std::vector<std::uint32_t> entity_hashes;     // of `entities`
  std::vector<std::string_view> numbers;        // the memo's words holding digits
  std::uint32_t specific_anchor_hits = 0;
  std::uint32_t action_anchor_hits = 0;
  std::uint32_t phrase_hits = 0;

  std::optional<TemporalKey> latest_temporal_key() const;
  // |temporal selectors| + |"num:" markers| + |"entity:" markers|: the sets are disjoint.
  std::size_t instance_marker_count() const;
};

MemoProfile memo_profile(const PageMemo& memo, const EvidenceQuestion& question);
// With the question's literals already matched against the memo's whole text.
MemoProfile memo_profile(const PageMemo& memo, const EvidenceQuestion& question,
                         const std::vector<char>& found);
EvidenceCandidateProfile profile_from_memo(const MemoProfile& profile);

EvidenceCandidateProfile evidence_candidate_profile(const WikiPage& page,
                                                    const EvidenceQuestion& question);

// Where the reader passes of one search find page memos (the snapshot's, or, for a search
// without a snapshot and for the exhaustive walk, memos built for this search alone), the
// prepared question, and which of its literals each page's whole text matches, worked out once
// for both passes. Used by one thread at a time.
class MemoSource {
 public:
  MemoSource() = default;
  MemoSource(const ReaderMemos& memos, const std::vector<WikiPage>& pages)
      : memos_(&memos), pages_(&pages) {}
  const PageMemo& of(const WikiPage& page) const;
  // Builds the memos of these pages (null entries skipped) that aren't built yet, on the shared
  // search threads.
  void prepare(const std::vector<const WikiPage*>& pages) const;
  // `text` prepared (reader_query_profile), kept while the same text is asked for.
  const EvidenceQuestion& question(std::string_view text) const;
  // found[i]: literal i of `question` matches the memo's whole normalised text.
  const std::vector<char>& page_matches(const PageMemo& memo,
                                        const EvidenceQuestion& question) const;
  // Records the matches of the whole text worked out by a caller.
  void note_page_matches(const PageMemo& memo, const EvidenceQuestion& question,
                         const std::vector<char>& found) const;

 private:
  const ReaderMemos* memos_ = nullptr;
  const std::vector<WikiPage>* pages_ = nullptr;
  mutable std::unordered_map<const WikiPage*, std::shared_ptr<const PageMemo>> own_;
  mutable std::string question_text_;
  mutable std::unique_ptr<EvidenceQuestion> question_;
  mutable std::unordered_map<const PageMemo*, std::vector<char>> page_matches_;  // for question_
  mutable std::vector<char> scratch_;
};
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

// The ontology slots as AnswerShape bits (kShapeOutdoorTrip, kShapeCommunityEvent,
// kShapeConstructedArtifact).
std::uint32_t ontology_slot_bits(const StringSet& slots);
// ontology_pack_quality from the profile's parts: m slots in common, the counters, the number
// of instance markers and whether it holds a duration or quantity shape.
double ontology_pack_quality_of(std::uint32_t slots_in_common, std::uint32_t phrase_hits,
                                std::uint32_t specific_anchor_hits,
                                std::uint32_t action_anchor_hits, std::size_t instance_markers,
                                bool duration_or_quantity);

}  // namespace zentova::memory
