#include "modules/zentova-memory/model/answer_shapes.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace zentova::memory {
namespace {

using Literals = std::initializer_list<std::string_view>;

bool has_digit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool any_phrase(const ReaderText& t, Literals literals) {
  return std::any_of(literals.begin(), literals.end(),
                     [&](std::string_view l) { return t.contains(l); });
}
bool any_term(const ReaderText& t, Literals literals) {
  return std::any_of(literals.begin(), literals.end(),
                     [&](std::string_view l) { return t.term_matches(l); });
}
bool one_of(std::string_view word, Literals literals) {
  return std::find(literals.begin(), literals.end(), word) != literals.end();
}
bool any_word(const ReaderText& t, Literals literals) {
  return std::any_of(t.words().begin(), t.words().end(),
                     [&](std::string_view w) { return one_of(w, literals); });
}

bool list_shape(const ReaderText& t) {
  std::size_t digit_words = 0;
  for (const auto w : t.words()) {
    if (has_digit(w) && ++digit_words >= 3) return true;
  }
  return any_phrase(t, {"1 ", "2 ", "3 ", "options", "list"});
}

bool duration_shape(const ReaderText& t) {
  const auto& w = t.words();
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (has_digit(w[i]) &&
        one_of(w[i + 1], {"day", "days", "hour", "hours", "week", "weeks", "month", "months",
                          "year", "years", "minute", "minutes"}))
      return true;
  }
  return any_phrase(t, {"each way", "per day", "per week"});
}

bool quantity_shape(const ReaderText& t) {
  return t.any_word_has_digit() ||
         any_phrase(t, {" one ", " two ", " three ", " four ", " five ", " six ", " seven ",
                        " eight ", " nine ", " ten "});
}

bool temporal_shape(const ReaderText& t) {
  if (any_word(t, {"today", "tomorrow", "yesterday"})) return true;
  if (any_phrase(
          t, {" monday", " tuesday", " wednesday", " thursday", " friday", " saturday", " sunday"}))
    return true;
  return std::any_of(t.words().begin(), t.words().end(), [](std::string_view w) {
    return w.size() == 4 &&
           std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

bool weekday_shape(const ReaderText& t) {
  return any_word(
      t, {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "mondays",
          "tuesdays", "wednesdays", "thursdays", "fridays", "saturdays", "sundays"});
}

bool frequency_shape(const ReaderText& t) {
  return any_phrase(t, {"once a week", "twice a week", "three times a week", "four times a week",
                        "times a week", "per week", "weekly", "every week", "every day", "daily"});
}

bool example_shape(const ReaderText& t) {
  return any_phrase(t, {"for example", "example", "last season", "all seasons", "available",
                        "streaming", "used ", "might use"});
}

bool assistant_shape(const ReaderText& t) {
  return any_phrase(t, {"assistant", "recommended", "suggested", "provided", "option", "answer"});
}

bool named_count_shape(const ReaderText& t) {
  const auto& w = t.words();
  if (w.size() >= 6) {
    for (std::size_t start = 0; start + 6 <= w.size(); ++start) {
      bool people = false;
      bool digit = false;
      for (std::size_t i = start; i < start + 6; ++i) {
        people = people || one_of(w[i], {"people", "subject", "subjects", "patients", "participant",
                                         "participants"});
        digit = digit || has_digit(w[i]);
      }
      if (people && digit) return true;
    }
  }
  return t.contains("study") && t.any_word_has_digit();
}

bool usage_shape(const ReaderText& t) {
  return any_phrase(t, {"using", "used", "listening", "writing", "watching", "reading", "tracking",
                        "editing", "organizing", "managing", "running"});
}

bool current_shape(const ReaderText& t) {
  return any_phrase(t, {"current", "currently", "latest", "most recent", "recently", "lately",
                        "right now", "these days", "still", "active", "valid from", "valid until",
                        "resolved", "superseded", "updated"});
}

bool work_item_shape(const ReaderText& t) {
  return any_term(t,
                  {"project", "projects", "research", "study", "studies", "analysis", "initiative",
                   "initiatives", "campaign", "experiment", "case competition", "poster"});
}

bool work_item_progress_shape(const ReaderText& t, bool work_item) {
  return work_item &&
         any_phrase(t, {"working on a project", "working on my project", "working on the project",
                        "solo project", "my research", "our research", "presented a poster",
                        "presented my", "participated in", "i led", "i lead", "led the",
                        "leading the", "currently leading", "launch a new", "launched", "i built",
                        "i created", "i developed"});
}

bool preference_shape(const ReaderText& t) {
  return any_phrase(
      t, {"i prefer",    "i like",      "i liked",       "i love",       "i hate",      "i avoid",
          "i want",      "i need",      "my preference", "would prefer", "do not want", "avoid",
          "constraint",  "constraints", "budget",        "recommend",    "suggest",     "advice",
          "best option", "worked well", "did not work"});
}

bool personal_interest_shape(const ReaderText& t) {
  return any_phrase(t, {"working in the field", "work in the field", "skip the basics",
                        "my research", "my field", "my project on", "i am interested in",
                        "i m interested in", "i am working in", "i m working in", "i work in"});
}

bool research_resource_shape(const ReaderText& t) {
  return any_term(t, {"paper", "papers", "publication", "publications", "article", "articles",
                      "conference", "conferences", "workshop", "workshops", "symposium", "symposia",
                      "dataset", "datasets", "study", "studies", "resource", "resources"}) &&
         any_phrase(t, {"recommend", "suggest", "recent advancements", "latest trends",
                        "learn more about", "read to learn"});
}

bool outdoor_trip_shape(const ReaderText& t) {
  return any_term(t, {"trip", "travel", "road trip", "camping", "backpacking", "hiking", "trail",
                      "trails", "national park", "state park", "campground"}) &&
         any_term(t,
                  {"camp", "camping", "hike", "hiking", "trail", "trails", "park", "mountain",
                   "mountains", "canyon", "river", "forest", "lake", "beach", "coast", "desert"});
}

bool community_event_shape(const ReaderText& t) {
  return any_term(t, {"event", "events", "drive", "walk", "ride", "sale", "outreach"}) &&
         any_term(
             t, {"charity", "volunteer", "volunteered", "fundraiser", "fundraising", "raise money",
                 "food bank", "shelter", "library", "donation", "donations", "community"});
}

bool constructed_artifact_shape(const ReaderText& t) {
  return any_term(t, {"model", "models", "modeling", "scale", "miniature", "diorama", "craft",
                      "weathering", "photo etched", "photo etching"}) &&
         (any_term(t, {"finished", "worked on", "working on", "assembled", "built", "paint",
                       "painting", "wire", "wiring"}) ||
          any_term(t,
                   {"kit",   "kits",    "aircraft", "plane",   "planes",   "tank", "tanks", "car",
                    "cars",  "vehicle", "vehicles", "bomber",  "bombers",  "boat", "boats", "ship",
                    "ships", "engine",  "engines",  "surface", "surfaces", "wire", "wires"}));
}

template <bool (*Rule)(const ReaderText&)>
bool on_text(std::string_view text) {
  return Rule(ReaderText(text));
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
  return work_item_progress_shape(t, work_item_shape(t));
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

std::uint32_t answer_shapes_of(const ReaderText& t) {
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
