// The search pipeline over pages held in memory: signals and scores, the relational short-cut,
// the refinements, and the agreement of the two walks.

#include "modules/zentova-memory/search/lexical_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "modules/zentova-memory/model/relation_resolution.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using Words = std::vector<std::string>;

WikiPage page(std::string id, std::string title, std::string body = "") {
  WikiPage p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.summary = "";
  p.body = std::move(body);
  p.area = "general";
  p.category = "general";
  p.updated_at = "2024-01-01T00:00:00+00:00";
  return p;
}

MemoryRelation relation(std::string name, std::string target) {
  MemoryRelation r;
  r.relation = std::move(name);
  r.target = std::move(target);
  return r;
}

// Both walks, which must agree; returns the indexed answer.
std::vector<MemorySearchResult> search(const std::vector<WikiPage>& pages, std::string_view query,
                                       std::size_t limit = 10, bool compare = true) {
  const auto corpus = SearchCorpus::build(pages);
  auto indexed = search_corpus(*corpus, query, limit, SearchWalk::Indexed);
  if (compare) {
    EXPECT_EQ(search_results_json(indexed),
              search_results_json(search_corpus(*corpus, query, limit, SearchWalk::Exhaustive)))
        << query;
  }
  return indexed;
}

bool has_label(const MemorySearchResult& result, std::string_view label) {
  return std::any_of(result.signals.begin(), result.signals.end(),
                     [&](const auto& s) { return s.label == label; });
}

Words ids(const std::vector<MemorySearchResult>& results) {
  Words out;
  for (const auto& r : results) out.push_back(r.page.id);
  return out;
}

TEST(LexicalSearch, TitleOnlyMatchOnASinglePage) {
  const auto results = search({page("a", "Quarterly Zeppelin")}, "zeppelin");
  ASSERT_EQ(results.size(), 1u);
  // The title and the word (with the page's other words as related terms) as text tokens; a
  // lone page never gets bm25 or exact-term signals.
  EXPECT_EQ(results[0].matched_on, (Words{"title", "text_tokens"}));
  EXPECT_EQ(results[0].signals[0].score, 18);
  EXPECT_EQ(results[0].signals[0].detail, "Quarterly Zeppelin");
  EXPECT_EQ(results[0].signals[1].detail,
            "matched lexical query terms: zeppelin, general, quarterly");
}

TEST(LexicalSearch, BlankQueriesAndLimits) {
  const std::vector<WikiPage> pages{page("a", "Kayak"), page("b", "Kayak club")};
  EXPECT_TRUE(search(pages, " \t\n").empty());
  EXPECT_TRUE(search(pages, "kayak", 0).empty());
  EXPECT_EQ(search(pages, "kayak", 1).size(), 1u);
  EXPECT_EQ(search(pages, "kayak", std::numeric_limits<std::size_t>::max()).size(), 2u);
}

TEST(LexicalSearch, ArchivedPagesCountButNeverReturn) {
  auto archived = page("z", "Kayak archive", "kayak kayak");
  archived.archived = true;
  const std::vector<WikiPage> with{page("a", "Kayak trip", "paddles"), page("b", "Gear", "other"),
                                   archived};
  const std::vector<WikiPage> without{with[0], with[1]};
  const auto a = search(with, "kayak paddles");
  const auto b = search(without, "kayak paddles");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.front().page.id, "a");
  for (const auto& r : a) EXPECT_NE(r.page.id, "z");
  // The archived page changes N and the frequency of "kayak": the BM25 score differs.
  const auto bm25 = [](const MemorySearchResult& r) {
    for (const auto& s : r.signals)
      if (s.label == "bm25") return s.score;
    return 0.0;
  };
  EXPECT_GT(bm25(a[0]), 0);
  EXPECT_NE(bm25(a[0]), bm25(b[0]));
  EXPECT_LE(bm25(a[0]), 9);
}

TEST(LexicalSearch, NegationDropsAWeakPage) {
  const std::vector<WikiPage> pages{
      page("a", "Fitness log", "sleeping metrics are not tracked here"),
      page("b", "Sleep diary", "sleep was fine")};
  const auto results = search(pages, "sleep");
  EXPECT_EQ(ids(results), (Words{"b"}));
  // Without the negation the first page would be a hit.
  auto plain = pages[0];
  plain.body = "sleeping metrics here";
  EXPECT_EQ(search({plain, pages[1]}, "sleep").size(), 2u);
}

TEST(LexicalSearch, TiesGoToTheNewerPageThenLoadOrder) {
  auto older = page("old", "Kayak");
  auto newer = page("new", "Kayak");
  newer.updated_at = "2025-01-01T00:00:00+00:00";
  auto same = page("same", "Kayak");
  EXPECT_EQ(ids(search({older, newer, same}, "kayak")), (Words{"new", "old", "same"}));
}

TEST(LexicalSearch, QueryOfStopwordsMatchesOnlyFields) {
  const std::vector<WikiPage> pages{page("a", "What is my"), page("b", "Other")};
  const auto results = search(pages, "what is my");
  ASSERT_EQ(ids(results), (Words{"a"}));
  EXPECT_EQ(results[0].matched_on, (Words{"title"}));
}

TEST(LexicalSearch, ValuesAndExcerpt) {
  auto p = page("a", "Car");
  MemoryValue v;
  v.key = "garage code";
  v.summary = "The garage door code is 4412";
  v.text = "Use the side door\nThe garage door code changed";
  p.values = {v};
  // The lexical excerpt: the reader reranker would put its best chunk there.
  const testsupport::ScopedEnv lexical("ZENTOVA_MEMORY_DISABLE_READER_RERANKER", "1");
  const auto results = search({p, page("b", "Other")}, "garage door code");
  ASSERT_FALSE(results.empty());
  ASSERT_EQ(results[0].page.id, "a");
  const auto& signals = results[0].signals;
  const auto values = std::find_if(signals.begin(), signals.end(),
                                   [](const auto& s) { return s.label == "values"; });
  ASSERT_NE(values, signals.end());
  EXPECT_EQ(values->score, 22);  // phrase 14, three words 12 and 4 more: capped at 22
  EXPECT_EQ(values->detail, "matched canonical value terms: code, door, garage");
  EXPECT_EQ(results[0].excerpt, "The garage door code changed");
}

TEST(LexicalSearch, RelationQuestions) {
  auto dana = page("dana", "Dana");
  dana.entity_kind = MemoryEntityKind::Person;
  auto sam = page("sam", "Sam Ortega");
  sam.entity_kind = MemoryEntityKind::Person;
  auto r = relation("reports_to", "Dana");
  r.context = "Sam reports to Dana on the design team";
  sam.relations = {r};
  auto note = page("note", "Weekly notes", "likes reports");
  note.relations = {relation("reports_to", "dana")};
  const auto pages = resolve_relations({dana, sam, note});

  // "reports dana": 2.5 for the root, 0.75 for each signal term in the context.
  auto results = search(pages, "reports dana");
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(ids(results), (Words{"sam", "note"}));
  EXPECT_DOUBLE_EQ(results[0].score, 2.5 + 0.75 + 0.75);
  EXPECT_DOUBLE_EQ(results[1].score, 2.5);

  // With "who", person pages around the seed get a second incoming signal.
  results = search(pages, "who reports to dana");
  ASSERT_EQ(ids(results), (Words{"sam", "note"}));
  EXPECT_EQ(results[0].matched_on, (Words{"incoming_relation", "incoming_relation"}));
  EXPECT_EQ(results[0].signals[1].score, 2.0);
  EXPECT_EQ(results[0].excerpt, "");
  EXPECT_EQ(results[1].matched_on, (Words{"incoming_relation"}));

  // "who?" is not the word who; a query naming no page falls back to the lexical search.
  results = search(pages, "who? reports");
  ASSERT_FALSE(results.empty());
  for (const auto& r : results) EXPECT_FALSE(has_label(r, "incoming_relation")) << r.page.id;
  // limit 0: the relation step yields nothing and the lexical search nothing either.
  EXPECT_TRUE(search(pages, "who reports to dana", 0).empty());
}

TEST(LexicalSearch, RelationTargetsNamedByTheQuery) {
  auto dana = page("dana", "Dana", "dana likes climbing");
  dana.relations = {relation("works_at", "Acme Labs")};
  auto acme = page("acme", "Acme Labs");
  acme.summary = "A research lab.";
  const auto pages = resolve_relations({dana, acme, page("x", "Unrelated")});
  const auto results = search(pages, "does dana like acme labs");
  const auto found = std::find_if(results.begin(), results.end(), [](const auto& r) {
    return r.matched_on == Words{"relation_query_anchor"};
  });
  // Acme Labs is itself a lexical hit here, so it is not added a second time.
  EXPECT_EQ(found, results.end());
  const auto only_dana = search(resolve_relations({dana, acme}), "does dana like acme labs");
  EXPECT_EQ(std::count_if(only_dana.begin(), only_dana.end(),
                          [](const auto& r) { return r.page.id == "acme"; }),
            1);
}

TEST(LexicalSearch, ConflictsAndOneWordPruning) {
  auto a = page("a", "Kayak one");
  a.area = "Life/Outdoors/Water";
  auto b = page("b", "Kayak two");
  b.area = "life/outdoors";
  b.updated_at = "2024-02-01T00:00:00+00:00";
  auto c = page("c", "Kayak three");
  c.area = "life/outdoors";
  auto d = page("d", "Kayak four");
  d.area = "work";
  const auto results = search({a, b, c, d}, "kayak");
  // Three of four share the group "life/outdoors": the fourth is pruned.
  auto found = ids(results);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Words{"a", "b", "c"}));
  // b and c share area, category and kind with different times: both annotated; a's area
  // differs in full.
  for (const auto& r : results) {
    const bool flagged = r.matched_on.back() == "possible_conflict";
    EXPECT_EQ(flagged, r.page.id != "a") << r.page.id;
    if (flagged) {
      EXPECT_EQ(r.signals.back().score, 0);
    }
  }
  EXPECT_EQ(result_area_group("Life/Outdoors/Water"), "life/outdoors");
  EXPECT_EQ(result_area_group("Work"), "work");
}

TEST(LexicalSearch, ShortQueryWordIsReplacedByRelatedTerms) {
  std::vector<WikiPage> pages;
  for (const auto* extra : {"whiskers", "whiskers", "purring"})
    pages.push_back(page("p" + std::string(extra) + std::to_string(pages.size()), "Notes",
                         std::string("our cat napping catnip scratching ") + extra));
  pages.push_back(page("q", "Other", "dogs"));
  const auto corpus = SearchCorpus::build(pages);
  for (const auto walk : {SearchWalk::Exhaustive, SearchWalk::Indexed}) {
    const auto q = analyze_query("cat", *corpus, walk);
    EXPECT_TRUE(q.single_short);
    // "cat" is on three pages: deferred, and its related terms take its place.
    EXPECT_EQ(std::count(q.expanded_terms.begin(), q.expanded_terms.end(), "cat"), 0);
    EXPECT_EQ(q.expanded_terms, (Words{"whiskers"}));
    EXPECT_EQ(related_query_terms("cat", {"cat"}, *corpus, walk),
              related_query_terms("cat", {"cat"}, *corpus, SearchWalk::Exhaustive));
  }
  const auto empty = SearchCorpus::build(std::vector<WikiPage>{});
  const auto q = analyze_query("cat", *empty, SearchWalk::Indexed);
  EXPECT_EQ(q.expanded_terms.front(), "cat");  // no pages: the word stays
}

TEST(LexicalSearch, CountsFromPostingsEqualPageCounts) {
  // Counts past what a posting holds (one word 300 times) are read from the page.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "kayak ";
  std::vector<WikiPage> pages{page("a", "Kayak trip", many + "paddle"),
                              page("b", "Paddle", "paddle paddle kayak"),
                              page("c", "Other", "no boats here"), page("d", "Kayak", "")};
  const auto corpus = SearchCorpus::build(pages);
  for (TermId id = 0; id < corpus->vocabulary_size(); ++id) {
    std::vector<std::uint32_t> counts(pages.size(), 0);
    corpus->fill_counts(id, counts);
    for (std::size_t p = 0; p < pages.size(); ++p)
      ASSERT_EQ(counts[p], corpus->count_on(p, id)) << corpus->term(id) << " on " << p;
  }
  std::vector<std::uint32_t> counts(pages.size(), 0);
  corpus->fill_counts(corpus->id_of("kayak"), counts);
  EXPECT_EQ(counts[0], 302u);  // the body's 300, and the title in the searchable text and alone
}

TEST(LexicalSearch, SubstringsOfALargeVocabularyMatchAScanOfEveryToken) {
  // Enough distinct words that the vocabulary sorts its trigrams on a thread of its own: parts
  // asked at once from several threads, right after the build, get what a scan finds.
  std::vector<WikiPage> pages;
  std::size_t word = 0;
  for (int p = 0; p < 100; ++p) {
    std::string body;
    for (int w = 0; w < 300; ++w, ++word) {
      std::string text;
      for (std::size_t n = word * 7919 + 1; n > 0; n /= 26) text.push_back(char('a' + n % 26));
      body += text + " ";
    }
    pages.push_back(page("p" + std::to_string(p), "Page " + std::to_string(p), body));
  }
  const auto corpus = SearchCorpus::build(pages);
  const std::vector<std::string> parts{"a",    "zq",     "abc",  "qqq", "bdfh",
                                       "mnop", "zzzzzz", "page", "e 1", "xyzxyzxyz"};
  std::vector<std::vector<std::vector<TermId>>> found(4);
  std::vector<std::thread> threads;
  for (auto& mine : found) {
    threads.emplace_back([&] {
      for (const auto& part : parts) mine.push_back(corpus->tokens_containing(part));
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_GE(corpus->vocabulary_size(), 30000u);
  std::vector<std::vector<TermId>> scanned;
  for (const auto& part : parts) {
    std::vector<TermId> ids;
    for (TermId id = 0; id < corpus->vocabulary_size(); ++id)
      if (corpus->term(id).find(part) != std::string::npos) ids.push_back(id);
    scanned.push_back(std::move(ids));
  }
  for (const auto& mine : found) {
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(mine[i], scanned[i]) << parts[i];
  }
  EXPECT_FALSE(scanned[2].empty());
  EXPECT_TRUE(scanned[9].empty());
}

TEST(LexicalSearch, OddQueriesAgreeAcrossWalks) {
  std::vector<WikiPage> pages{
      page("a", "M\xC3\xBCller family", "Kelvin \xE2\x84\xAA scale"),
      page("b", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "cjk \xE4\xB8\x96\xE7\x95\x8C"),
      page("c", "My category", "my cat sat")};
  for (int i = 0; i < 10'000; ++i) {
    MemoryValue v;
    v.key = "k" + std::to_string(i);
    v.text = "value number " + std::to_string(i);
    pages[2].values.push_back(std::move(v));
  }
  std::string huge(1 << 20, 'a');
  for (const std::string& query :
       {std::string("m\xC3\xBCller"),
        std::string("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"),
        std::string("\xE4\xB8\x96\xE7\x95\x8C"), std::string("k scale"), std::string("my cat"),
        std::string("value number 77"), std::string("!!! ???"), std::string("a\0b", 3),
        std::string("\xC3\x28 broken"), huge}) {
    // A 1 MB word against every term of every page is the scan the index exists to avoid.
    const auto results = search(pages, query, 5, query.size() < 1000);
    for (const auto& r : results) EXPECT_FALSE(std::isnan(r.score));
  }
  EXPECT_EQ(ids(search(pages, "my cat")).front(), "c");
}

}  // namespace
}  // namespace zentova::memory
