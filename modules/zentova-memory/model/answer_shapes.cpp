#include "modules/zentova-memory/model/answer_shapes.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

#include "modules/zentova-memory/model/query_text.hpp"

namespace zentova::memory {
namespace {

using Literals = std::initializer_list<std::string_view>;

bool has_digit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool one_of(std::string_view word, Literals literals) {
  return std::find(literals.begin(), literals.end(), word) != literals.end();
}

// One list of a detector, its literals numbered in the shared automaton.
struct List {
  std::vector<std::string_view> literals;
  std::vector<std::uint32_t> ids;
};

// Every phrase and term literal of the detectors, found in one pass over a text.
struct Lexicon {
  std::vector<std::string> all;
  List list, duration, quantity, weekday_phrases, frequency, example, assistant, usage, current,
      work_item, progress, preference, interest, research_a, research_b, outdoor_a, outdoor_b,
      community_a, community_b, artifact_a, artifact_b, artifact_c;
  std::unique_ptr<LiteralSet> set;

  List make(Literals literals) {
    List l;
    for (const auto lit : literals) {
      l.literals.push_back(lit);
      l.ids.push_back(static_cast<std::uint32_t>(all.size()));
      all.emplace_back(lit);
    }
    return l;
  }

  Lexicon() {
    list = make({"1 ", "2 ", "3 ", "options", "list"});
    duration = make({"each way", "per day", "per week"});
    quantity = make({" one ", " two ", " three ", " four ", " five ", " six ", " seven ", " eight ",
                     " nine ", " ten "});
    weekday_phrases =
        make({" monday", " tuesday", " wednesday", " thursday", " friday", " saturday", " sunday"});
    frequency = make({"once a week", "twice a week", "three times a week", "four times a week",
                      "times a week", "per week", "weekly", "every week", "every day", "daily"});
    example = make({"for example", "example", "last season", "all seasons", "available",
                    "streaming", "used ", "might use"});
    assistant = make({"assistant", "recommended", "suggested", "provided", "option", "answer"});
    usage = make({"using", "used", "listening", "writing", "watching", "reading", "tracking",
                  "editing", "organizing", "managing", "running"});
    current = make({"current", "currently", "latest", "most recent", "recently", "lately",
                    "right now", "these days", "still", "active", "valid from", "valid until",
                    "resolved", "superseded", "updated"});
    work_item =
        make({"project", "projects", "research", "study", "studies", "analysis", "initiative",
              "initiatives", "campaign", "experiment", "case competition", "poster"});
    progress =
        make({"working on a project", "working on my project", "working on the project",
              "solo project", "my research", "our research", "presented a poster", "presented my",
              "participated in", "i led", "i lead", "led the", "leading the", "currently leading",
              "launch a new", "launched", "i built", "i created", "i developed"});
    preference = make({"i prefer",    "i like",  "i liked",    "i love",        "i hate",
                       "i avoid",     "i want",  "i need",     "my preference", "would prefer",
                       "do not want", "avoid",   "constraint", "constraints",   "budget",
                       "recommend",   "suggest", "advice",     "best option",   "worked well",
                       "did not work"});
    interest = make({"working in the field", "work in the field", "skip the basics", "my research",
                     "my field", "my project on", "i am interested in", "i m interested in",
                     "i am working in", "i m working in", "i work in"});
    research_a =
        make({"paper", "papers", "publication", "publications", "article", "articles", "conference",
              "conferences", "workshop", "workshops", "symposium", "symposia", "dataset",
              "datasets", "study", "studies", "resource", "resources"});
    research_b = make({"recommend", "suggest", "recent advancements", "latest trends",
                       "learn more about", "read to learn"});
    outdoor_a = make({"trip", "travel", "road trip", "camping", "backpacking", "hiking", "trail",
                      "trails", "national park", "state park", "campground"});
    outdoor_b =
        make({"camp", "camping", "hike", "hiking", "trail", "trails", "park", "mountain",
              "mountains", "canyon", "river", "forest", "lake", "beach", "coast", "desert"});
    community_a = make({"event", "events", "drive", "walk", "ride", "sale", "outreach"});
    community_b =
        make({"charity", "volunteer", "volunteered", "fundraiser", "fundraising", "raise money",
              "food bank", "shelter", "library", "donation", "donations", "community"});
    artifact_a = make({"model", "models", "modeling", "scale", "miniature", "diorama", "craft",
                       "weathering", "photo etched", "photo etching"});
    artifact_b = make({"finished", "worked on", "working on", "assembled", "built", "paint",
                       "painting", "wire", "wiring"});
    artifact_c =
        make({"kit",   "kits",    "aircraft", "plane",   "planes",   "tank", "tanks", "car",
              "cars",  "vehicle", "vehicles", "bomber",  "bombers",  "boat", "boats", "ship",
              "ships", "engine",  "engines",  "surface", "surfaces", "wire", "wires"});
    set = std::make_unique<LiteralSet>(all);
  }
};

const Lexicon& lexicon() {
  static const Lexicon lex;
  return lex;
}

// A text with every detector literal looked up once.
class Scan {
 public:
  explicit Scan(const ReaderText& t) : t_(t) { lexicon().set->scan(t.text(), found_); }

  const ReaderText& text() const { return t_; }
  // Phrase rule: a byte substring.
  bool phrase(const List& l) const {
    return std::any_of(l.ids.begin(), l.ids.end(), [&](std::uint32_t id) { return found_[id]; });
  }
  // Term rule: reader_term_matches_text of each literal.
  bool term(const List& l) const {
    for (std::size_t i = 0; i < l.ids.size(); ++i) {
      const auto lit = l.literals[i];
      if (lit.size() < 4) {
        if (t_.has_word(lit)) return true;
      } else if (found_[l.ids[i]] || t_.has_word_with_root(relation_root_view(lit))) {
        return true;
      }
    }
    return false;
  }
  bool any_word(Literals literals) const {
    return std::any_of(literals.begin(), literals.end(),
                       [&](std::string_view l) { return t_.has_word(l); });
  }

 private:
  const ReaderText& t_;
  std::vector<char> found_;
};

bool list_shape(const Scan& s) {
  return s.text().words_with_digits() >= 3 || s.phrase(lexicon().list);
}

bool duration_shape(const Scan& s) {
  const auto& w = s.text().words();
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (has_digit(w[i]) &&
        one_of(w[i + 1], {"day", "days", "hour", "hours", "week", "weeks", "month", "months",
                          "year", "years", "minute", "minutes"}))
      return true;
  }
  return s.phrase(lexicon().duration);
}

bool quantity_shape(const Scan& s) {
  return s.text().any_word_has_digit() || s.phrase(lexicon().quantity);
}

bool temporal_shape(const Scan& s) {
  if (s.any_word({"today", "tomorrow", "yesterday"})) return true;
  if (s.phrase(lexicon().weekday_phrases)) return true;
  const auto& w = s.text().words();
  return std::any_of(w.begin(), w.end(), [](std::string_view x) {
    return x.size() == 4 &&
           std::all_of(x.begin(), x.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

bool weekday_shape(const Scan& s) {
  return s.any_word({"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
                     "mondays", "tuesdays", "wednesdays", "thursdays", "fridays", "saturdays",
                     "sundays"});
}

bool frequency_shape(const Scan& s) { return s.phrase(lexicon().frequency); }
bool example_shape(const Scan& s) { return s.phrase(lexicon().example); }
bool assistant_shape(const Scan& s) { return s.phrase(lexicon().assistant); }

bool named_count_shape(const Scan& s) {
  const ReaderText& t = s.text();
  const auto& w = t.words();
  if (w.size() >= 6 && t.any_word_has_digit()) {
    // Some window of six words holds a people word and a word with a digit: a pair of them at
    // most five apart that a window starting within the text can cover.
    std::vector<std::size_t> digits;
    std::vector<std::size_t> people;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (has_digit(w[i])) digits.push_back(i);
      if (one_of(w[i],
                 {"people", "subject", "subjects", "patients", "participant", "participants"}))
        people.push_back(i);
    }
    const std::size_t last_start = w.size() - 6;
    for (const auto p : people) {
      auto d = std::lower_bound(digits.begin(), digits.end(), p >= 5 ? p - 5 : 0);
      for (; d != digits.end() && *d <= p + 5; ++d) {
        const std::size_t lo = std::min(p, *d);
        const std::size_t hi = std::max(p, *d);
        if (std::min(lo, last_start) + 5 >= hi) return true;
      }
    }
  }
  return t.contains("study") && t.any_word_has_digit();
}

bool usage_shape(const Scan& s) { return s.phrase(lexicon().usage); }
bool current_shape(const Scan& s) { return s.phrase(lexicon().current); }
bool work_item_shape(const Scan& s) { return s.term(lexicon().work_item); }
bool work_item_progress_shape(const Scan& s, bool work_item) {
  return work_item && s.phrase(lexicon().progress);
}
bool preference_shape(const Scan& s) { return s.phrase(lexicon().preference); }
bool personal_interest_shape(const Scan& s) { return s.phrase(lexicon().interest); }
bool research_resource_shape(const Scan& s) {
  return s.term(lexicon().research_a) && s.phrase(lexicon().research_b);
}
bool outdoor_trip_shape(const Scan& s) {
  return s.term(lexicon().outdoor_a) && s.term(lexicon().outdoor_b);
}
bool community_event_shape(const Scan& s) {
  return s.term(lexicon().community_a) && s.term(lexicon().community_b);
}
bool constructed_artifact_shape(const Scan& s) {
  return s.term(lexicon().artifact_a) &&
         (s.term(lexicon().artifact_b) || s.term(lexicon().artifact_c));
}

template <bool (*Rule)(const Scan&)>
bool on_text(std::string_view text) {
  const ReaderText t(text);
  return Rule(Scan(t));
}

}  // namespace

bool contains_list_answer_shape(std::string_view text) { return on_text<list_shape>(text); }
bool contains_duration_answer_shape(std::string_view text) { return on_text<duration_shape>(text); }
bool contains_quantity_answer_shape(std::string_view text) { return on_text<quantity_shape>(text); }
bool contains_temporal_answer_shape(std::string_view text) { return on_text<temporal_shape>(text); }
bool contains_weekday_answer_shape(std::string_view text) { return on_text<weekday_shape>(text); }
bool contains_frequency_answer_shape(std::string_view text) {
  return on_text<frequency_shape>(text);
}
bool contains_example_answer_shape(std::string_view text) { return on_text<example_shape>(text); }
bool contains_assistant_answer_shape(std::string_view text) {
  return on_text<assistant_shape>(text);
}
bool contains_named_count_answer_shape(std::string_view text) {
  return on_text<named_count_shape>(text);
}
bool contains_usage_action_shape(std::string_view text) { return on_text<usage_shape>(text); }
bool contains_current_or_lifecycle_shape(std::string_view text) {
  return on_text<current_shape>(text);
}
bool contains_project_or_work_item_shape(std::string_view text) {
  return on_text<work_item_shape>(text);
}
bool contains_work_item_progress_shape(std::string_view text) {
  const ReaderText t(text);
  const Scan s(t);
  return work_item_progress_shape(s, work_item_shape(s));
}
bool contains_preference_or_advice_memory_shape(std::string_view text) {
  return on_text<preference_shape>(text);
}
bool contains_personal_interest_or_expertise_shape(std::string_view text) {
  return on_text<personal_interest_shape>(text);
}
bool contains_research_resource_recommendation_shape(std::string_view text) {
  return on_text<research_resource_shape>(text);
}
bool contains_outdoor_trip_shape(std::string_view text) {
  return on_text<outdoor_trip_shape>(text);
}
bool contains_community_event_shape(std::string_view text) {
  return on_text<community_event_shape>(text);
}
bool contains_constructed_artifact_shape(std::string_view text) {
  return on_text<constructed_artifact_shape>(text);
}

std::string_view evidence_shape_label(int index) {
  static constexpr std::array<std::string_view, kEvidenceShapeLabels> kLabels{
      "duration",  "quantity",          "weekday",
      "example",   "named_count",       "list",
      "frequency", "temporal",          "currentness",
      "assistant", "personal_interest", "resource_recommendation",
      "work_item", "work_item_progress"};
  return index >= 0 && index < kEvidenceShapeLabels ? kLabels[static_cast<std::size_t>(index)]
                                                    : std::string_view();
}

std::uint32_t answer_shapes_of(const ReaderText& text) {
  const Scan t(text);
  std::uint32_t bits = 0;
  const auto set = [&](bool on, AnswerShape bit) {
    if (on) bits |= bit;
  };
  set(duration_shape(t), kShapeDuration);
  set(quantity_shape(t), kShapeQuantity);
  set(weekday_shape(t), kShapeWeekday);
  set(example_shape(t), kShapeExample);
  set(named_count_shape(t), kShapeNamedCount);
  set(list_shape(t), kShapeList);
  set(frequency_shape(t), kShapeFrequency);
  set(temporal_shape(t), kShapeTemporal);
  set(current_shape(t), kShapeCurrentness);
  set(assistant_shape(t), kShapeAssistant);
  set(personal_interest_shape(t), kShapePersonalInterest);
  set(research_resource_shape(t), kShapeResourceRecommendation);
  const bool work_item = work_item_shape(t);
  set(work_item, kShapeWorkItem);
  set(work_item_progress_shape(t, work_item), kShapeWorkItemProgress);
  set(usage_shape(t), kShapeUsageAction);
  set(preference_shape(t), kShapePreferenceOrAdvice);
  set(outdoor_trip_shape(t), kShapeOutdoorTrip);
  set(community_event_shape(t), kShapeCommunityEvent);
  set(constructed_artifact_shape(t), kShapeConstructedArtifact);
  return bits;
}

}  // namespace zentova::memory
