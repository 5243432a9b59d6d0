#include <gtest/gtest.h>

#include "modules/zentova-memory/search/query_matching.hpp"
#include "modules/zentova-memory/search/query_terms.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::memory {
namespace {

using Words = std::vector<std::string>;

WikiPage page_with_relations(std::vector<std::string> names) {
  WikiPage page;
  for (auto& name : names) {
    MemoryRelation r;
    r.relation = std::move(name);
    r.target = "x";
    page.relations.push_back(std::move(r));
  }
  return page;
}

TEST(QueryTerms, RelationRoot) {
  const std::pair<std::string_view, std::string_view> cases[] = {{"running", "runn"},
                                                                 {"boxes", "box"},
                                                                 {"used", "us"},
                                                                 {"boss", "bos"},
                                                                 {"meetings", "meeting"},
                                                                 {"sing", "sing"},
                                                                 {"ring", "ring"},
                                                                 {"bed", "bed"},
                                                                 {"is", "is"},
                                                                 {"", ""},
                                                                 {"s", "s"},
                                                                 {"reports to", "reports to"}};
  for (const auto& [word, root] : cases) EXPECT_EQ(derive_relation_root(word), root) << word;
}

TEST(QueryTerms, Derivations) {
  const std::pair<std::string_view, Words> query_cases[] = {
      {"wife", {"partner", "relationship", "romantic", "wifeing", "wifes"}},
      {"naps", {"nap", "napping", "napsing", "recovery", "rest", "sleep"}},
      {"meetings", {"meeting"}},
      {"seeded", {"se", "seed"}},
      {"singing", {"s", "sing"}},
      {"bought", {}},
      {"ssssss", {"", "sssss"}},  // an empty stripped form is kept
  };
  for (const auto& [word, expected] : query_cases)
    EXPECT_EQ(query_term_derivations(word), expected) << word;
  const std::pair<std::string_view, Words> reader_cases[] = {
      {"3rd", {"3", "3rding", "3rds"}},
      {"bought", {"buy", "purchased"}},
      {"projects",
       {"analysis", "campaign", "experiment", "initiative", "initiatives", "project", "research",
        "studies", "study"}},
  };
  for (const auto& [word, expected] : reader_cases)
    EXPECT_EQ(reader_term_derivations(word), expected) << word;
  EXPECT_EQ(query_term_derivations("Wife"), (Words{"Wifeing", "Wifes"}));  // no table row
  EXPECT_TRUE(wellbeing_query_derivations("bed ").empty());
}

TEST(QueryTerms, RelationLikeQueries) {
  struct Case {
    std::string_view query;
    std::vector<std::string> relations;
    bool expected;
  };
  const Case cases[] = {
      {"Who is my manager?", {}, true},
      {"manager", {"reports_to", "manages"}, false},
      {"siblings", {"sibling_of"}, true},
      {"mentors", {"mentor"}, true},
      {"workshop notes", {"works_with"}, true},
      {"often", {"part-of"}, true},
      {"tell about that", {"works_with", "part-of", "about"}, false},
      {"jam", {"jam"}, false},
      {"who jam", {}, true},
      {"why is it", {}, false},
      {"reports", {"Reports_To"}, false},
      {"reports", {"reports_to"}, true},
      {"who", {}, false},  // one word
  };
  for (const auto& c : cases) {
    const std::vector<WikiPage> pages{page_with_relations(c.relations)};
    EXPECT_EQ(query_is_relation_like(c.query, pages), c.expected) << c.query;
  }
  EXPECT_EQ(relation_term_vocabulary({page_with_relations({"part-of", "reports_to", "__x"})}),
            (std::unordered_set<std::string>{"part", "of", "reports", "to", "x"}));
}

TEST(QueryMatching, FieldAndTokenTests) {
  struct Case {
    std::string_view text;
    std::string_view query;
    bool field;
    bool token;
  };
  const Case cases[] = {
      {"My Category list", "cat", false, false},  // short: whole normalised words only
      {"the cat, sleeping", "cat", true, true},   // punctuation stripped from the word
      {"concatenate", "cate", false, true},       // 4 bytes: field whole-word, token substring
      {"Sleep Hygiene notes", "sleep hygiene", true, false},   // lower-cased field substring
      {"SLEEP", "sleep", true, false},                         // token test keeps the text's case
      {"M\xC3\xBCller family", "m\xC3\xBCller", true, false},  // token test: case as given
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_field_matches_query(c.text, c.query), c.field) << c.text << " / " << c.query;
    EXPECT_EQ(text_matches_query_token(c.text, c.query), c.token) << c.text << " / " << c.query;
  }
  EXPECT_FALSE(any_term_matches_query_signal("a", "b", {"Kayak Club"}, {}));
  EXPECT_TRUE(any_term_matches_query_signal("a", "b", {"Kayak Club"}, {"kayak"}));
  EXPECT_TRUE(any_term_matches_query_signal("a", "b", {"THE Elm"}, {"elm"}));
  EXPECT_FALSE(any_term_matches_query_signal("a", "b", {}, {"elm"}));
}

TEST(QueryMatching, Excerpts) {
  WikiPage page;
  page.summary = std::string(230, 'x');
  std::string cut_summary(220, 'x');
  cut_summary += "...";
  page.body = "# Heading\nFirst line about Kayaks.\nSecond line";
  MemoryValue keyed;
  keyed.key = "kayak rental";
  keyed.summary = "  Rented twice  ";
  keyed.text = "line one\nline two";
  MemoryValue two_words;
  two_words.key = "k";
  two_words.text = "Weekly swim and bike sessions\nother";
  // The query only in the key: the trimmed summary.
  page.values = {keyed};
  EXPECT_EQ(best_excerpt(page, "kayak"), "Rented twice");
  // Two query words in a value, not the whole query: that value, its matching line or summary.
  page.values = {two_words};
  EXPECT_EQ(best_excerpt(page, "swim bike plan"), "Weekly swim and bike sessions\nother");
  // One query word only: the body line that holds the query.
  EXPECT_EQ(best_excerpt(page, "kayaks"), "First line about Kayaks.");
  // Nothing: the summary cut to 220 characters.
  EXPECT_EQ(best_excerpt(page, "zebra"), cut_summary);
  // A 3-byte word matches a value only as a whole word.
  MemoryValue cats;
  cats.text = "category catalog";
  page.values = {cats};
  EXPECT_EQ(best_excerpt(page, "cat category"), cut_summary);
}

TEST(QueryMatching, Negations) {
  WikiPage page;
  page.body = "Sleeping metrics are not tracked. Casino meals. not mood";
  const auto one = negated_query_context_penalty(page, {"sleep"});
  EXPECT_EQ(one.penalty, 28);
  EXPECT_EQ(one.terms, (Words{"sleep"}));
  // "casino meals" holds "no meals" inside a longer word.
  const auto three = negated_query_context_penalty(page, {"sleep", "mood", "meals", "meals"});
  EXPECT_EQ(three.penalty, 40);
  EXPECT_EQ(three.terms, (Words{"meals", "mood", "sleep"}));
  page.body = "no cat here. no what";
  EXPECT_EQ(negated_query_context_penalty(page, {"cat", "what"}).penalty, 0);
  EXPECT_EQ(negated_query_context_penalty(page, {}).penalty, 0);
}

TEST(RelationalHits, DetailsAndAccumulation) {
  RelationalHitMap map;
  MemoryRelation r;
  r.relation = "reports_to";
  r.target = "dana";
  r.context = "   ";
  add_inferred_relational_hit(map, "a", r, "incoming_relation", 2.5);
  r.target_title = "Dana";
  r.context = std::string(200, 'c');
  add_inferred_relational_hit(map, "a", r, "outgoing_relation", 2.0);
  ASSERT_EQ(map.order, (Words{"a"}));
  const auto& hit = map.hits["a"];
  EXPECT_EQ(hit.score, 4.5);
  ASSERT_EQ(hit.signals.size(), 2u);
  EXPECT_EQ(hit.signals[0].detail, "inferred relation via reports to -> dana ");
  EXPECT_EQ(hit.signals[1].detail.size(), 183u);
  EXPECT_EQ(hit.signals[1].detail.substr(180), "...");
}

TEST(RelationalHits, CurrentTruthAndRepairHints) {
  const auto now = std::chrono::sys_days(std::chrono::year{2025} / 6 / 15) + std::chrono::hours(9);
  struct Case {
    std::optional<std::string> resolved, from, until;
    bool active;
  };
  const Case cases[] = {
      {"  ", std::nullopt, std::nullopt, true},
      {"2020-01-01", std::nullopt, "2099-01-01", false},
      {std::nullopt, std::nullopt, "2025-06-15", false},  // a bare date ends at midnight UTC
      {std::nullopt, std::nullopt, "2025-06-15T09:00:00+00:00", true},  // equal to now
      {std::nullopt, "2025-06-16", std::nullopt, false},
      {std::nullopt, "soon", "later", true},  // unreadable bounds are ignored
  };
  for (const auto& c : cases) {
    MemoryRelation r;
    r.resolved_at = c.resolved;
    r.valid_from = c.from;
    r.valid_until = c.until;
    EXPECT_EQ(relation_is_active_for_current_truth(r, now), c.active)
        << c.resolved.value_or("-") << " " << c.from.value_or("-") << " " << c.until.value_or("-");
  }
  for (const auto name : {" Supersedes ", "CONTRADICTS", "Updates", "\tresolves\n"})
    EXPECT_TRUE(relation_is_repair_hint(name)) << name;
  for (const auto name : {"superseded", "update", "corrects_x", "in-validates", ""})
    EXPECT_FALSE(relation_is_repair_hint(name)) << name;
}

TEST(SearchRecords, ModesAndJson) {
  EXPECT_EQ(signal_mode("local_embedding"), SignalMode::Vector);
  EXPECT_EQ(signal_mode("evidence_selector"), SignalMode::Reranker);
  testing::internal::CaptureStderr();
  EXPECT_EQ(signal_mode("bm25"), SignalMode::Lexical);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const auto label : {"BM25", " bm25", "text-tokens", ""}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(signal_mode(label), SignalMode::Lexical);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zentova_memory: unregistered search signal label '" + std::string(label) +
                  "' \xE2\x80\x94 defaulting to Lexical; add to "
                  "zentova_memory::model::signal_mode()\n");
  }
  MemorySearchResult result;
  result.page.id = "p";
  result.score = std::nan("");
  result.signals.push_back(MemorySearchSignal::make("bm25", "d", 0.1 + 0.2));
  EXPECT_EQ(classify_search_mode({result}), SearchMode::Lexical);
  const std::string json = search_results_json({result});
  EXPECT_NE(json.find("\"score\":null,\"matchedOn\":[],\"signals\":[{\"label\":\"bm25\","
                      "\"score\":0.30000000000000004,\"detail\":\"d\",\"mode\":\"lexical\"}],"
                      "\"excerpt\":\"\"}]"),
            std::string::npos)
      << json;
  result.signals.push_back(MemorySearchSignal::make("local_embedding", "", 1));
  EXPECT_EQ(classify_search_mode({result}), SearchMode::Hybrid);
  EXPECT_EQ(search_results_json({}), "[]");
}

}  // namespace
}  // namespace zentova::memory
