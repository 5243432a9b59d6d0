// The analysis of a recall question: its words, the pages it names, its temporal words and the
// intents read from it.

#include "modules/zentova-memory/recall/query_frame.hpp"

#include <gtest/gtest.h>

#include "modules/zentova-memory/recall/tests/recall_fixture.hpp"

namespace zentova::memory {
namespace {

using test::bare_page;
using Words = std::vector<std::string>;

TEST(QueryFrame, WordsAreNormalisedSortedAndUnique) {
  const auto frame =
      build_memory_query_frame("  What's the LATEST on Kitchen-Renovation, kitchen?  ", {});
  EXPECT_EQ(frame.query, "What's the LATEST on Kitchen-Renovation, kitchen?");
  EXPECT_EQ(frame.normalized_query, "what s the latest on kitchen renovation kitchen");
  // Words under 3 bytes and stopwords go; the rest sorted by bytes, repeats dropped.
  EXPECT_EQ(frame.terms, (Words{"kitchen", "latest", "renovation"}));
  EXPECT_EQ(frame.temporal_terms, (Words{"latest"}));
}

TEST(QueryFrame, BlankQuestionGivesAnEmptyFrame) {
  const auto frame = build_memory_query_frame(" \t ", {bare_page("p::a", "Anything")});
  EXPECT_EQ(frame.query, "");
  EXPECT_EQ(frame.normalized_query, "");
  EXPECT_TRUE(frame.terms.empty());
  EXPECT_TRUE(frame.entities.empty());
  EXPECT_TRUE(frame.intents.empty());
}

TEST(QueryFrame, EntitiesByTitleOrAliasLongerThanThreeBytes) {
  std::vector<WikiPage> pages{bare_page("p::1", "Permit Request"), bare_page("p::2", "Ann"),
                              bare_page("p::3", "Zeta Project"), bare_page("p::4", "Boat")};
  pages[2].aliases = {"ZP", "the-zeta"};
  pages.push_back(bare_page("p::5", "Permit Request"));  // same title: listed once
  const auto frame =
      build_memory_query_frame("Did Ann file the permit request for the zeta boat?", pages);
  // "ann" is too short; the alias "the zeta" names page 3 (a substring test, not whole words).
  EXPECT_EQ(frame.entities, (Words{"Boat", "Permit Request", "Zeta Project"}));
}

TEST(QueryFrame, AtMostEightEntitiesInByteOrder) {
  std::vector<WikiPage> pages;
  std::string question = "compare";
  for (const char c : std::string("jihgfedcba")) {
    const std::string title = std::string("Topic ") + static_cast<char>(c - 32);
    pages.push_back(bare_page("p::" + title, title));
    question += " topic " + std::string(1, c) + ",";
  }
  const auto frame = build_memory_query_frame(question, pages);
  EXPECT_EQ(frame.entities, (Words{"Topic A", "Topic B", "Topic C", "Topic D", "Topic E", "Topic F",
                                   "Topic G", "Topic H"}));
}

TEST(QueryFrame, IntentsInTheirFixedOrder) {
  const std::vector<WikiPage> pages{bare_page("p::a", "Alpha")};
  const struct {
    const char* question;
    Words intents;
  } cases[] = {
      {"what is the current budget", {"current_value", "relation_lookup", "temporal_reasoning"}},
      {"when did the move happen and how many boxes",
       {"relation_lookup", "temporal_reasoning", "count_or_collection"}},
      // A count question never asks for the current value.
      {"what is the current count, how many",
       {"relation_lookup", "temporal_reasoning", "count_or_collection"}},
      {"budget", {}},
      {"budget yesterday", {"temporal_reasoning"}},
      {"budget timeline", {"temporal_reasoning"}},
      {"trips in september", {"temporal_reasoning"}},
      {"number of trips", {"count_or_collection"}},
      {"who is my dentist now", {"current_value", "relation_lookup"}},
      {"current plan", {"temporal_reasoning"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_memory_query_frame(c.question, pages).intents, c.intents) << c.question;
  }
}

TEST(QueryFrame, RelationLookupFromTheRelationVocabulary) {
  std::vector<WikiPage> pages{bare_page("p::a", "Alpha")};
  pages[0].relations.push_back(test::link("depends_on", "Beta"));
  EXPECT_EQ(build_memory_query_frame("alpha dependencies", pages).intents, Words{});
  EXPECT_EQ(build_memory_query_frame("alpha depends", pages).intents, Words{"relation_lookup"});
}

TEST(QueryFrame, TemporalWords) {
  for (const char* word : {"week", "may", "monday", "september", "currently", "yesterday"}) {
    EXPECT_EQ(is_temporal_word(word), std::string_view(word) != "may") << word;
  }
  EXPECT_FALSE(is_temporal_word("Monday"));
  EXPECT_FALSE(is_temporal_word("weeks"));
}

}  // namespace
}  // namespace zentova::memory
