#include <gtest/gtest.h>

#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/search_text.hpp"

namespace zentova::memory {
namespace {

TEST(QueryText, Normalization) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"  What's the 2nd-best caf\xC3\xA9?!  ", "what s the 2nd best caf"},
      {"HELLO,world", "hello world"},
      {"na\xC3\xAFve", "na ve"},                                 // a diaeresis splits the word
      {"?!  ...", ""},                                           // punctuation only
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", ""},  // Cyrillic only
      {"don't", "don t"},
      {"2024-05 3rd", "2024 05 3rd"},
      {"a\tb\nc", "a b c"},
      {"already normal", "already normal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_query_text(c.in), c.out) << c.in;
    EXPECT_EQ(normalize_query_text(c.out), c.out) << "idempotent: " << c.out;
  }
}

TEST(QueryText, StopwordsAndTokens) {
  for (const auto word : {"is", "my", "the", "you", "what", "into", "about", "should"})
    EXPECT_TRUE(is_query_stopword(word)) << word;
  for (const auto word : {"The", "which", "a", "an", "of", "we", "me", "shoulds", ""})
    EXPECT_FALSE(is_query_stopword(word)) << word;
  EXPECT_EQ(query_tokens("what is my favourite tv show 2"),
            (std::vector<std::string>{"favourite", "show"}));
  EXPECT_EQ(query_tokens("which meeting which meeting"),
            (std::vector<std::string>{"which", "meeting", "which", "meeting"}));
  EXPECT_EQ(query_token_views("the 2024 plan").size(), 2u);
}

TEST(QueryText, PushUniqueToken) {
  std::vector<std::string> tokens;
  std::unordered_set<std::string> seen;
  push_unique_token(tokens, seen, "  alpha ");
  push_unique_token(tokens, seen, "alpha");
  push_unique_token(tokens, seen, "");
  push_unique_token(tokens, seen, "   ");
  push_unique_token(tokens, seen, "Alpha");
  EXPECT_EQ(tokens, (std::vector<std::string>{"alpha", "Alpha"}));
}

TEST(QueryText, ContainsNormalizedPhrase) {
  struct Case {
    std::string_view text;
    std::string_view phrase;
    bool expected;
  };
  const Case cases[] = {
      {"what did the team sync decide", "team sync", true},
      {"team sync", "team sync", true},
      {"what did the team syncs decide", "team sync", false},  // whole words only
      {"steam sync", "team sync", false},
      {"team  sync", "team sync", true},  // runs of blanks count as one separator
      {"sync team", "team sync", false},
      {"team", "team sync", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contains_normalized_phrase(c.text, c.phrase), c.expected)
        << c.text << " / " << c.phrase;
}

WikiPage bare_page() {
  WikiPage page;
  page.title = "Caf\xC3\x89 Plan";  // É
  page.summary = "Summary";
  page.body = "Body";
  page.area = "work";
  page.category = "general";
  return page;
}

TEST(SearchText, SearchablePageTextLinesAndCase) {
  WikiPage page = bare_page();
  const std::string empty_lists = searchable_page_text(page);
  EXPECT_EQ(empty_lists, "caf\xC3\xA9 plan\nsummary\nbody\nwork\ngeneral\n\n\n\n\n\n\n");
  EXPECT_EQ(std::count(empty_lists.begin(), empty_lists.end(), '\n'), 11);

  page.tags = {"a", "b"};
  page.aliases = {"Alias One"};
  page.facts = {MemoryFact{"Role", "Lead", std::string("ignored source")}};
  MemoryValue value;
  value.key = "k";
  value.text = "T";
  page.values = {value};
  MemoryRelation relation;
  relation.relation = "works_at";
  relation.target = "Acme";
  relation.target_page_id = "org::acme";  // not part of the text
  relation.target_title = "Acme Corp";
  page.relations = {relation};
  page.timeline = {TimelineEntry{"2024-01-01", "Kickoff", {"x"}, {}, {}}};
  page.ingest = MemoryIngestMetadata{};
  page.ingest->semantic_terms = {"Graph", "wiki"};
  EXPECT_EQ(searchable_page_text(page),
            "caf\xC3\xA9 plan\nsummary\nbody\nwork\ngeneral\na b\nalias one\nrole lead\nk  t\n"
            "works_at acme acme corp        "
            " confidence  source confidence  user correction false derived inference false\n"
            "kickoff\ngraph wiki");
}

TEST(SearchText, RelationAndValueTexts) {
  MemoryRelation bare;
  bare.relation = "r";
  bare.target = "t";
  EXPECT_EQ(memory_relation_search_text(bare),
            "r t          confidence  source confidence  user correction false derived "
            "inference false");
  bare.confidence = 7;
  bare.source_confidence = 0;
  bare.user_correction = true;
  EXPECT_EQ(memory_relation_search_text(bare),
            "r t          confidence 7 source confidence 0 user correction true derived "
            "inference false");
  EXPECT_EQ(memory_value_search_text(MemoryValue{}), "  ");
}

TEST(SearchText, EntityTerms) {
  WikiPage page;
  page.title = "AI";
  page.slug = "ai-lab";
  page.aliases = {"  AI LAB  "};
  EXPECT_EQ(entity_terms(page), std::vector<std::string>{"ai lab"});

  std::vector<std::string> terms;
  push_entity_term(terms, "\xD0\xAF\xD0\xAF");  // two Cyrillic letters: 4 bytes
  push_entity_term(terms, "ab");
  push_entity_term(terms, "\xD0\xAF\xD0\xAF");
  EXPECT_EQ(terms, std::vector<std::string>{"\xD1\x8F\xD1\x8F"});
}

}  // namespace
}  // namespace zentova::memory
