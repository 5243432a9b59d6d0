// The reader's text rules: words and term matching, reader chunks, the answer-shape detectors
// and temporal keys.

#include <gtest/gtest.h>

#include <functional>

#include "modules/zentova-memory/model/answer_shapes.hpp"
#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/model/temporal_keys.hpp"

namespace zentova::memory {
namespace {

using Keys = std::vector<TemporalKey>;

TemporalKey day(int y, unsigned m, unsigned d) {
  return temporal_key_of(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
}

Keys keys_of(std::string_view text) {
  Keys keys;
  collect_temporal_keys(text, keys);
  return keys;
}

TEST(ReaderText, TermMatching) {
  struct Case {
    std::string_view text, term;
    bool match;
  };
  const Case cases[] = {
      {"we went to the gym", "gym", true},
      {"gymnastics class", "gym", false},  // short terms match whole words only
      {"boxes of books", "boxed", true},   // both roots are box
      {"she was running late", "runs", false},
      {"we camped by the lake", "camping", true},
      {"a road trip to the lake", "road trip", true},
      {"", "trip", false},
      {"trip\u00a0planner", "trip", true},
      {"x\u2003car y", "car", true},  // words split at Unicode white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader_term_matches_text(c.text, c.term), c.match) << c.text << " / " << c.term;
    EXPECT_EQ(ReaderText(c.text).term_matches(c.term), c.match) << c.text << " / " << c.term;
  }
}

TEST(ReaderText, FindLiteralAgreesWithStringFind) {
  // Needles at every offset around the 16-byte steps, near the end, overlapping and absent.
  std::string text;
  for (int i = 0; i < 70; ++i) text += static_cast<char>('a' + (i * 7) % 26);
  text += "hiking hike hikes xx";
  const std::string_view needles[] = {"",
                                      "a",
                                      "hik",
                                      "hikes",
                                      "es xx",
                                      "xx",
                                      "x",
                                      "zz",
                                      "hikez",
                                      text.substr(0, 40),
                                      text.substr(13, 17),
                                      text,
                                      text + "!"};
  for (const auto needle : needles) {
    for (std::size_t from = 0; from <= text.size() + 1; ++from) {
      ASSERT_EQ(find_literal(text, needle, from),
                from > text.size() ? std::string_view::npos : text.find(needle, from))
          << "'" << needle << "' from " << from;
    }
  }
  EXPECT_EQ(find_literal("", ""), 0u);
  EXPECT_EQ(find_literal("", "a"), std::string_view::npos);
}

TEST(ReaderText, ChunksOfAPage) {
  WikiPage page;
  page.title = "Trips";
  page.summary = "";
  page.body = "The body.";
  EXPECT_EQ(reader_chunks_for_page(page), std::vector<std::string>{"Trips  The body."});
  MemoryValue a;
  a.key = "k1";
  a.summary = "First";
  a.text = "Went hiking.";
  MemoryValue b = a;
  b.key = "k2";
  page.values = {a, b};
  MemoryRelation r;
  r.relation = "visited";
  r.target = "lake";
  page.relations = {r};
  const auto chunks = reader_chunks_for_page(page);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], "Trips  k1 First Went hiking.");  // empty summary: two blanks
  EXPECT_EQ(chunks[1], "Trips  k2 First Went hiking.");
  EXPECT_EQ(chunks[2].rfind("Trips  relationship visited lake", 0), 0u);
  EXPECT_EQ(reader_evidence_text(page), chunks[0] + " " + chunks[1] + " " + chunks[2]);
}

TEST(ReaderText, ManyTermsInOnePassAgreeWithEachTerm) {
  // Over 64 terms the matcher uses one automaton; its answers equal the one-term rule.
  std::vector<std::string> terms{"he",      "she",       "his",  "hers", "boxed", "running", "gym",
                                 "camping", "road trip", "trip", "trip", "Caps",  "x y"};
  for (int i = 0; i < 70; ++i) terms.push_back("filler" + std::to_string(i));
  const TermMatcher many(terms);
  const TermMatcher few(std::vector<std::string>(terms.begin(), terms.begin() + 13));
  for (const std::string_view text :
       {"ushers boxes of books", "we camped on a road trip", "gymnastics she ran", "",
        "filler12 filler7x Caps x y", "hishers his"}) {
    const ReaderText t(text);
    std::vector<char> got;
    many.match(t, got);
    ASSERT_EQ(got.size(), terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i)
      EXPECT_EQ(got[i] != 0, reader_term_matches_text(text, terms[i])) << text << " / " << terms[i];
    few.match(t, got);
    for (std::size_t i = 0; i < 13; ++i)
      EXPECT_EQ(got[i] != 0, reader_term_matches_text(text, terms[i])) << text << " / " << terms[i];
  }
  // Overlapping literals, one ending inside another.
  const LiteralSet set({"he", "she", "his", "hers", "e"});
  std::vector<char> found;
  set.scan("ushers", found);
  EXPECT_EQ(found, (std::vector<char>{1, 1, 0, 1, 1}));
  set.scan("USHERS", found);
  EXPECT_EQ(found, (std::vector<char>{0, 0, 0, 0, 0}));
}

using Detector = std::function<bool(std::string_view)>;

struct DetectorCase {
  const char* name;
  Detector detect;
  std::vector<std::string_view> yes;
  std::vector<std::string_view> no;
};

TEST(AnswerShapes, EveryDetector) {
  const DetectorCase cases[] = {
      {"list",
       contains_list_answer_shape,
       {"best playlist", "13 apples", "a 1 b 2", "a1 b2 c3", "three options", "list"},
       {"x1y b2", "12", "apples"}},
      {"duration",
       contains_duration_answer_shape,
       {"took 2 hours", "3 day", "x 10 minutes", "20 min each way", "twice per day", "per week"},
       {"took 2hours", "5 mins", "2", "hours 2", ""}},
      {"quantity",
       contains_quantity_answer_shape,
       {"i ate one apple", "in 20234", "x2", "a ten b"},
       {"one apple", "ate one", "none"}},
      {"temporal",
       contains_temporal_answer_shape,
       {"in 2023", "see you tomorrow", "today", "on sunday", "met monday", "yesterday"},
       {"monday meeting", "in 20234", "todays", "202a"}},
      {"weekday",
       contains_weekday_answer_shape,
       {"monday meeting", "did we meet on tuesday", "sundays", "mondays x"},
       {"mondayish", "week day", ""}},
      {"frequency",
       contains_frequency_answer_shape,
       {"once a week", "daily", "every day", "twice a week", "three times a week", "per week"},
       {"once a month", "day"}},
      {"example",
       contains_example_answer_shape,
       {"for example", "example", "streaming now", "i used it", "might use", "all seasons"},
       {"i used", "exam"}},
      {"assistant",
       contains_assistant_answer_shape,
       {"the assistant", "suggested x", "answer", "option", "recommended"},
       {"assist", "provide"}},
      {"named count",
       contains_named_count_answer_shape,
       {"12 people came to the party", "a study of 40", "we had 30 participants in total ok"},
       {"people say the party was great and 12 came", "12 people", "study"}},
      {"usage",
       contains_usage_action_shape,
       {"using", "running", "i used", "reading a book", "managing"},
       {"use", "run"}},
      {"current",
       contains_current_or_lifecycle_shape,
       {"current", "right now", "valid until", "superseded", "updated", "still"},
       {"now", "valid"}},
      {"work item",
       contains_project_or_work_item_shape,
       {"project", "poster", "case competition", "studied", "projected", "researched"},
       {"proj", "case", ""}},
      {"work item progress",
       contains_work_item_progress_shape,
       {"i led the project", "my research project", "presented a poster", "i developed a study"},
       {"i led the team", "a project"}},
      {"preference",
       contains_preference_or_advice_memory_shape,
       {"i prefer tea", "budget", "did not work", "worked well", "i like it"},
       {"prefer", "i li"}},
      {"personal interest",
       contains_personal_interest_or_expertise_shape,
       {"my field", "i work in", "skip the basics", "i m interested in ai"},
       {"field", "i work"}},
      {"research resource",
       contains_research_resource_recommendation_shape,
       {"recommend a paper", "papers to read to learn", "suggest resources", "studies recommend"},
       {"a paper", "recommend it"}},
      {"outdoor trip",
       contains_outdoor_trip_shape,
       {"we went hiking", "road trip to the lake", "campground desert", "camped on a trail"},
       {"we went on a trip", "lake", ""}},
      {"community event",
       contains_community_event_shape,
       {"raised money for the food bank at the charity walk", "events community",
        "outreach volunteered"},
       {"charity", "walk in the park"}},
      {"constructed artifact",
       contains_constructed_artifact_shape,
       {"a scale model kit", "painted a scale model", "diorama wires", "photo etched ship"},
       {"a scale model", "kit", "photo etch ship"}},
  };
  for (const auto& c : cases) {
    for (const auto text : c.yes) EXPECT_TRUE(c.detect(text)) << c.name << ": " << text;
    for (const auto text : c.no) EXPECT_FALSE(c.detect(text)) << c.name << ": " << text;
    EXPECT_FALSE(c.detect("")) << c.name;
  }
}

TEST(AnswerShapes, FirstAndLastLiteralOfEachList) {
  // Each detector's first and last literal on its own (paired with a literal of the other list
  // where the rule needs two).
  const std::pair<Detector, std::vector<std::string_view>> cases[] = {
      {contains_duration_answer_shape, {"1 day", "1 minutes", "each way", "per week"}},
      {contains_quantity_answer_shape, {"a one b", "a ten b"}},
      {contains_weekday_answer_shape, {"monday", "sundays"}},
      {contains_frequency_answer_shape, {"once a week", "daily"}},
      {contains_example_answer_shape, {"for example", "might use"}},
      {contains_assistant_answer_shape, {"assistant", "answer"}},
      {contains_usage_action_shape, {"using", "running"}},
      {contains_current_or_lifecycle_shape, {"current", "updated"}},
      {contains_project_or_work_item_shape, {"project", "poster"}},
      {contains_work_item_progress_shape, {"project working on a project", "project i developed"}},
      {contains_preference_or_advice_memory_shape, {"i prefer", "did not work"}},
      {contains_personal_interest_or_expertise_shape, {"working in the field", "i work in"}},
      {contains_research_resource_recommendation_shape,
       {"paper recommend", "resources read to learn"}},
      {contains_outdoor_trip_shape, {"trip camp", "campground desert"}},
      {contains_community_event_shape, {"event charity", "outreach community"}},
      {contains_constructed_artifact_shape, {"model finished", "photo etching wires"}},
      {contains_named_count_answer_shape, {"we saw 5 people at x", "participants a b c d 5"}},
  };
  for (const auto& [detect, texts] : cases) {
    for (const auto text : texts) EXPECT_TRUE(detect(text)) << text;
  }
}

TEST(AnswerShapes, AllAtOnceAgreesWithEachDetector) {
  const std::vector<std::pair<AnswerShape, Detector>> each{
      {kShapeDuration, contains_duration_answer_shape},
      {kShapeQuantity, contains_quantity_answer_shape},
      {kShapeWeekday, contains_weekday_answer_shape},
      {kShapeExample, contains_example_answer_shape},
      {kShapeNamedCount, contains_named_count_answer_shape},
      {kShapeList, contains_list_answer_shape},
      {kShapeFrequency, contains_frequency_answer_shape},
      {kShapeTemporal, contains_temporal_answer_shape},
      {kShapeCurrentness, contains_current_or_lifecycle_shape},
      {kShapeAssistant, contains_assistant_answer_shape},
      {kShapePersonalInterest, contains_personal_interest_or_expertise_shape},
      {kShapeResourceRecommendation, contains_research_resource_recommendation_shape},
      {kShapeWorkItem, contains_project_or_work_item_shape},
      {kShapeWorkItemProgress, contains_work_item_progress_shape},
      {kShapeUsageAction, contains_usage_action_shape},
      {kShapePreferenceOrAdvice, contains_preference_or_advice_memory_shape},
      {kShapeOutdoorTrip, contains_outdoor_trip_shape},
      {kShapeCommunityEvent, contains_community_event_shape},
      {kShapeConstructedArtifact, contains_constructed_artifact_shape},
  };
  for (const std::string_view text :
       {"we went hiking on monday for 3 hours with 12 people in 2023",
        "i led the research project and presented a poster",
        "i prefer the assistant suggested option daily", "", "a scale model kit"}) {
    const auto bits = answer_shapes_of(ReaderText(text));
    for (const auto& [bit, detect] : each)
      EXPECT_EQ((bits & bit) != 0, detect(text)) << text << " bit " << bit;
  }
  EXPECT_EQ(evidence_shape_label(0), "duration");
  EXPECT_EQ(evidence_shape_label(13), "work_item_progress");
}

TEST(TemporalKeys, DayNumbers) {
  EXPECT_EQ(day(2024, 1, 1), 738886);
  EXPECT_EQ(day(2024, 3, 5), 738950);
  EXPECT_EQ(day(1, 1, 1), 1);
}

TEST(TemporalKeys, DatesInText) {
  const std::pair<std::string_view, Keys> cases[] = {
      {"2024-03-05", {day(2024, 3, 5), day(2024, 1, 1)}},
      {"03/05/2024", {day(2024, 3, 5), day(2024, 1, 1)}},
      {"31/12/2024", {day(2024, 1, 1)}},
      {"March 5, 2024", {day(2024, 1, 1)}},
      {"03/05/2024 10:30", {day(2024, 3, 5), day(2024, 10, 30), day(2024, 1, 1)}},
      {"1899-12-31", {}},
      {"2301-01-01", {}},
      {"1900-01-01", {day(1900, 1, 1), day(1900, 1, 1)}},
      {"2300-12-31", {day(2300, 12, 31), day(2300, 1, 1)}},
      {"2023-02-29", {day(2023, 1, 1)}},
      {"2024-02-29", {day(2024, 2, 29), day(2024, 1, 1)}},
      {"12/31/1999", {day(1999, 12, 31), day(1999, 1, 1)}},
      {"20240305", {}},
      {"", {}},
      {"2024-13-01 x", {day(2024, 1, 1)}},
      {"2024-0a-01", {day(2024, 1, 1)}},
      {"2024-00000000000000000000003-05", {day(2024, 3, 5), day(2024, 1, 1)}},
      {"2024-18446744073709551619-05", {day(2024, 1, 1)}},  // an overflow reads as no month
      // A "T" between digits separates: a date-time gives what its date gives.
      {"2024-03-05T10:30:00+00:00", {day(2024, 3, 5), day(2024, 1, 1)}},
      {"2024-03-05t10:30:00z", {day(2024, 3, 5), day(2024, 1, 1)}},
      {"2024-03-05Tx", {day(2024, 1, 1)}},  // "05Tx" stays one token
      {"é2024-03-05é", {day(2024, 3, 5), day(2024, 1, 1)}},
  };
  for (const auto& [text, keys] : cases) EXPECT_EQ(keys_of(text), keys) << text;
  Keys appended{7};
  collect_temporal_keys("in 2020", appended);
  EXPECT_EQ(appended, (Keys{7, day(2020, 1, 1)}));
}

TEST(TemporalKeys, LongRunsOfDigitsAndDashes) {
  std::string run;
  while (run.size() < 1000000) run += "2024-03-05-";
  const auto keys = keys_of(run);
  ASSERT_FALSE(keys.empty());
  EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [](TemporalKey k) {
    return k == day(2024, 3, 5) || k == day(2024, 1, 1);
  }));
  EXPECT_TRUE(keys_of(std::string(1000000, '9')).empty());
}

TEST(TemporalKeys, OfAPage) {
  WikiPage page;
  page.created_at = "2023-01-10T08:00:00+00:00";
  page.updated_at = "2024-06-01T08:00:00+00:00";
  EXPECT_EQ(explicit_temporal_keys_for_page(page, "no dates"),
            (Keys{day(2023, 1, 1), day(2023, 1, 10), day(2024, 1, 1), day(2024, 6, 1)}));
  MemoryValue v;
  v.text = "hiked on 2021-07-04";
  page.values = {v};
  EXPECT_EQ(explicit_temporal_keys_for_page(page, "again 2021-07-04"),
            (Keys{day(2021, 1, 1), day(2021, 7, 4)}));
  page.values.clear();
  page.expires_at = "2025-02-03";
  MemoryRelation r;
  r.valid_from = "2022-05-06T00:00:00+00:00";
  page.relations = {r};
  TimelineEntry t;
  t.at = "2020-01-02";
  page.timeline = {t};
  EXPECT_EQ(explicit_temporal_keys_for_page(page, ""),
            (Keys{day(2020, 1, 1), day(2020, 1, 2), day(2022, 1, 1), day(2022, 5, 6),
                  day(2025, 1, 1), day(2025, 2, 3)}));
  EXPECT_TRUE(explicit_temporal_keys_for_page(WikiPage{}, "").empty());
}

TEST(TemporalKeys, PageDates) {
  using namespace std::chrono;
  EXPECT_EQ(parse_page_date("2024-03-05"), sys_days(2024y / March / 5));
  EXPECT_EQ(parse_page_date("2024-03-05T10:00:00+00:00"), sys_days(2024y / March / 5) + 10h);
  for (const auto bad : {"2024-02-30", "tomorrow", "", "2024-3-5", "+024-03-05"})
    EXPECT_FALSE(parse_page_date(bad)) << bad;
}

}  // namespace
}  // namespace zentova::memory
