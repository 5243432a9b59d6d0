// The reader profile of a question and the reader's anchor lists.

#include "modules/zentova-memory/search/reader_query.hpp"

#include <gtest/gtest.h>

namespace zentova::memory {
namespace {

using Words = std::vector<std::string>;

// The names of the flags that hold, in declaration order.
std::string flags(const ReaderQueryProfile& q) {
  std::string out;
  const std::pair<bool, const char*> all[] = {
      {q.asks_current_value, "current"},
      {q.asks_sequence, "sequence"},
      {q.mentions_service, "service"},
      {q.asks_recent_service, "recent_service"},
      {q.asks_duration, "duration"},
      {q.asks_count, "count"},
      {q.asks_personal_count, "personal_count"},
      {q.asks_frequency, "frequency"},
      {q.asks_date, "date"},
      {q.asks_weekday, "weekday"},
      {q.asks_example, "example"},
      {q.asks_subject_count, "subject_count"},
      {q.asks_list_position, "list_position"},
      {q.asks_recommendation, "recommendation"},
      {q.asks_research_recommendation, "research"},
      {q.addresses_assistant, "assistant"},
      {q.first_person, "first_person"},
  };
  for (const auto& [on, name] : all) {
    if (!on) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

TEST(ReaderQueryProfile, WorkedQuestions) {
  const auto coffee = reader_query_profile("What is my current favourite coffee shop right now?");
  EXPECT_EQ(coffee.query_terms, (Words{"current", "favourite", "coffee", "shop", "right", "now"}));
  EXPECT_EQ(coffee.anchor_terms,
            (Words{"active", "valid", "latest", "recent", "updated", "favourite", "coffee", "shop",
                   "shoping", "shops", "right"}));
  EXPECT_EQ(coffee.phrases, (Words{"coffee shop", "coffee shop right", "favourite coffee",
                                   "favourite coffee shop", "shop right"}));
  EXPECT_EQ(flags(coffee), "current first_person");

  const auto papers =
      reader_query_profile("Can you recommend some research papers I might find interesting?");
  EXPECT_EQ(papers.anchor_terms, (Words{"interest", "interested", "field", "preference", "research",
                                        "papers", "paper", "might"}));
  EXPECT_EQ(flags(papers), "recommendation research assistant first_person");

  const auto trip = reader_query_profile("What did you suggest for my 3rd trip?");
  ASSERT_GE(trip.anchor_terms.size(), 3u);
  EXPECT_EQ(Words(trip.anchor_terms.begin(), trip.anchor_terms.begin() + 3),
            (Words{"suggest", "3rd", "3"}));
  EXPECT_EQ(flags(trip), "list_position recommendation assistant first_person");

  const auto empty = reader_query_profile("what is it");
  EXPECT_TRUE(empty.anchor_terms.empty() && empty.query_terms.empty() && empty.phrases.empty());
  EXPECT_EQ(flags(empty), "");
  EXPECT_EQ(flags(reader_query_profile("")), "");
}

TEST(ReaderQueryProfile, Flags) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"How many conferences did I attend last year?",
       "count personal_count list_position first_person"},
      {"Which streaming service have I used lately?", "service recent_service first_person"},
      {"Which streaming have I used lately?", "first_person"},
      {"What day of the week did the project review happen?", "weekday"},
      {"did we meet on tuesday", "weekday first_person"},
      {"What is the latest advice on sleep?", "current recommendation"},
      {"Tell me the latest advice on sleep", "recommendation first_person"},
      {"now", ""},
      {"what happened first", "sequence list_position"},
      {"how long ago did I start", "duration first_person"},
      {"how many days since the move", "duration count date"},
      {"how often do I swim", "frequency first_person"},
      {"when did the store open", "date"},
      {"how many participants were in the study", "count subject_count"},
      {"how many current projects am I currently leading",
       "count personal_count first_person"},  // a count never asks for a current value
      {"what is still open", "current"},
      {"which movie did we see", "example first_person"},
      {"the other four items", "list_position"},
      {"my 21st birthday", "list_position first_person"},
      {"what app do I use", "service first_person"},
      {"know more", "current"},  // "now " inside "know "
  };
  for (const auto& [question, expected] : cases)
    EXPECT_EQ(flags(reader_query_profile(question)), expected) << question;
}

TEST(ReaderQueryProfile, WordListsAndPhrases) {
  for (const auto* w :
       {"now", "tip", "chat", "idea", "chats", "ideas", "remind", "number", "current", "weekend",
        "previous", "provided", "recommend", "mentioned", "interesting", "conversation",
        "conversations", "recommendation", "recommendations"})
    EXPECT_TRUE(is_reader_generic_query_term(w)) << w;
  for (const auto* w : {"", "nows", "Now", "trip"}) EXPECT_FALSE(is_reader_generic_query_term(w));
  for (const auto* w : {"am", "can", "was", "does", "were", "could", "might", "should"})
    EXPECT_TRUE(is_reader_question_verb(w)) << w;
  EXPECT_FALSE(is_reader_question_verb("do"));
  for (const auto* w :
       {"led", "buy", "lead", "order", "spent", "manage", "attend", "leading", "receive",
        "managing", "attended", "purchased", "participate", "participated"})
    EXPECT_TRUE(is_reader_action_anchor_term(w)) << w;
  EXPECT_FALSE(is_reader_action_anchor_term("buys"));
  // Pairs over 7 characters, triples over 11, generic words left out.
  EXPECT_EQ(reader_query_phrases({"red", "car", "now", "big", "van", "parked"}),
            (Words{"big van parked", "van parked"}));
  EXPECT_EQ(reader_query_phrases({"road", "trip", "plans", "road", "trip"}),
            (Words{"plans road", "plans road trip", "road trip", "road trip plans", "trip plans",
                   "trip plans road"}));  // sorted, the repeated "road trip" once
}

TEST(ReaderAnchors, ActionAndSpecificTerms) {
  EXPECT_EQ(reader_action_anchor_terms({"bought", "tickets", "attended", "concert"}),
            (Words{"bought", "buy", "purchased", "attended", "attend"}));
  EXPECT_EQ(reader_specific_anchor_terms(
                {"bought", "tickets", "attended", "concert", "have", "recently"}),
            (Words{"tickets", "ticket", "concert"}));
  EXPECT_EQ(reader_specific_anchor_terms({"running", "shoes"}),
            (Words{"running", "runn", "shoes", "sho", "shoe"}));
  EXPECT_TRUE(reader_action_anchor_terms({}).empty());
}

TEST(ReaderQueryProfile, LongQuestion) {
  std::string question;
  for (int i = 0; i < 2000; ++i) question += "word" + std::to_string(i % 300) + " ";
  const auto q = reader_query_profile(question);
  EXPECT_EQ(q.query_terms.size(), 2000u);
  EXPECT_EQ(q.anchor_terms.size(), 300u);
}

}  // namespace
}  // namespace zentova::memory
