// The relation edges around the hits and the repair hints drawn from them.

#include <gtest/gtest.h>

#include <functional>

#include "modules/zentova-memory/recall/retrieval_pack.hpp"
#include "modules/zentova-memory/recall/tests/recall_fixture.hpp"

namespace zentova::memory {
namespace {

using test::bare_page;
using test::fixed_now;
using test::link;
using Words = std::vector<std::string>;

MemorySearchResult hit(const std::string& id) {
  MemorySearchResult r;
  r.page.id = id;
  return r;
}

// "source -relation-> target id|target title" per edge.
Words shown(const std::vector<MemoryGraphContextEdge>& edges) {
  Words out;
  for (const auto& e : edges) {
    out.push_back(e.source_page_id + " -" + e.relation + "-> " + e.target_page_id.value_or("-") +
                  "|" + e.target_title.value_or("-"));
  }
  return out;
}

// Two hit pages h1 and h2, and a page o outside the hits.
struct Graph {
  WikiPage h1 = bare_page("w::h1", "Hit one");
  WikiPage h2 = bare_page("w::h2", "Hit two");
  WikiPage o = bare_page("w::o", "Outside");
  std::vector<WikiPage> pages() const { return {h1, h2, o}; }
  Words edges(std::size_t limit = 12) const {
    return shown(
        build_retrieval_graph_context(pages(), {hit("w::h1"), hit("w::h2")}, fixed_now(), limit));
  }
};

MemoryRelation with(MemoryRelation r, const std::function<void(MemoryRelation&)>& change) {
  change(r);
  return r;
}

TEST(GraphContext, WhichRelationsAreShown) {
  const auto context = [](MemoryRelation& r) { r.context = "because"; };
  const struct {
    const char* name;
    std::function<void(Graph&)> build;
    Words edges;
  } cases[] = {
      {"a bare link between hits is shown once",
       [](Graph& g) { g.h1.relations.push_back(link("depends_on", "Hit two", "w::h2")); },
       {"w::h1 -depends_on-> w::h2|Hit two"}},
      {"a link with substance between hits is still shown once",
       [&](Graph& g) {
         g.h1.relations.push_back(with(link("depends_on", "Hit two", "w::h2"), context));
       },
       {"w::h1 -depends_on-> w::h2|Hit two"}},
      {"a bare link from outside is not shown",
       [](Graph& g) { g.o.relations.push_back(link("mentions", "Hit one", "w::h1")); },
       {}},
      {"a link with substance from outside is shown",
       [&](Graph& g) {
         g.o.relations.push_back(
             with(link("mentions", "x", "w::h1"), [](MemoryRelation& r) { r.confidence = 80; }));
       },
       {"w::o -mentions-> w::h1|Hit one"}},
      {"a blank context is no substance",
       [](Graph& g) {
         g.o.relations.push_back(
             with(link("mentions", "x", "w::h1"), [](MemoryRelation& r) { r.context = " \n"; }));
       },
       {}},
      {"a page-id target text is a target key",
       [&](Graph& g) { g.o.relations.push_back(with(link("mentions", "w::h2"), context)); },
       {"w::o -mentions-> w::h2|Hit two"}},
      {"a title target: shown from a hit with substance only, never incoming",
       [&](Graph& g) {
         g.h1.relations.push_back(link("likes", "Tea"));
         g.h1.relations.push_back(with(link("likes", "Coffee"), context));
         g.h1.relations.push_back(with(link("likes", "Coffee"), context));  // same key
         g.o.relations.push_back(with(link("likes", "Hit one"), context));
       },
       {"w::h1 -likes-> -|-"}},
      {"an outgoing link to a page outside the hits needs substance",
       [&](Graph& g) {
         g.h1.relations.push_back(link("uses", "Outside", "w::o"));
         g.h2.relations.push_back(with(link("uses", "Outside", "w::o"),
                                       [](MemoryRelation& r) { r.user_correction = true; }));
       },
       {"w::h2 -uses-> w::o|Outside"}},
      {"self links and child_of never",
       [&](Graph& g) {
         g.h1.relations.push_back(with(link("same_as", "x", "w::h1"), context));
         g.h1.relations.push_back(with(link("same_as", "w::h1"), context));
         g.h1.relations.push_back(link("child_of", "Hit two", "w::h2"));
         g.o.relations.push_back(with(link("child_of", "Hit two", "w::h2"), context));
       },
       {}},
      {"a repair relation resolved or out of its validity is not shown",
       [](Graph& g) {
         g.h1.relations.push_back(with(link("supersedes", "x", "w::h2"),
                                       [](MemoryRelation& r) { r.resolved_at = "2026-01-01"; }));
         g.h2.relations.push_back(with(link("Corrects", "x", "w::h1"), [](MemoryRelation& r) {
           r.valid_until = "2026-06-15T11:00:00Z";
         }));
         g.o.relations.push_back(with(link("updates", "x", "w::h1"),
                                      [](MemoryRelation& r) { r.valid_from = "2026-06-16"; }));
       },
       {}},
      {"a blank resolution does not count; unreadable dates are no bound",
       [](Graph& g) {
         g.o.relations.push_back(with(link("supersedes", "x", "w::h1"), [](MemoryRelation& r) {
           r.resolved_at = "  ";
           r.valid_until = "someday";
         }));
       },
       {"w::o -supersedes-> w::h1|Hit one"}},
      {"another relation past its validity is shown (the date is substance)",
       [](Graph& g) {
         g.o.relations.push_back(with(link("worked_at", "x", "w::h1"),
                                      [](MemoryRelation& r) { r.valid_until = "2020-01-01"; }));
       },
       {"w::o -worked_at-> w::h1|Hit one"}},
      {"archived and expired pages contribute nothing",
       [&](Graph& g) {
         g.o.relations.push_back(with(link("mentions", "x", "w::h1"), context));
         g.o.archived = true;
         g.h2.relations.push_back(link("depends_on", "x", "w::h1"));
         g.h2.expires_at = "2026-06-15";
       },
       {}},
      {"an expiry in the future or unreadable hides nothing",
       [&](Graph& g) {
         g.h1.relations.push_back(link("depends_on", "x", "w::h2"));
         g.h1.expires_at = "2026-06-15T12:00:01Z";
         g.h2.relations.push_back(link("depends_on", "x", "w::h1"));
         g.h2.expires_at = "next week";
       },
       {"w::h1 -depends_on-> w::h2|Hit two", "w::h2 -depends_on-> w::h1|Hit one"}},
  };
  for (const auto& c : cases) {
    Graph g;
    c.build(g);
    EXPECT_EQ(g.edges(), c.edges) << c.name;
  }
}

TEST(GraphContext, NoHitsOrNoRoomMeansNoEdges) {
  Graph g;
  g.h1.relations.push_back(link("depends_on", "Hit two", "w::h2"));
  EXPECT_EQ(g.edges(0), Words{});
  EXPECT_TRUE(build_retrieval_graph_context(g.pages(), {}, fixed_now(), 12).empty());
  // A hit whose page is no longer loaded is passed over.
  EXPECT_TRUE(build_retrieval_graph_context(g.pages(), {hit("w::gone")}, fixed_now(), 12).empty());
}

TEST(GraphContext, RepairEdgesFirstThenNewestThenTitleAndTheCut) {
  Graph g;
  const auto dated = [](std::string at) {
    return [at](MemoryRelation& r) {
      r.updated_at = at;
      r.context = "c";
    };
  };
  g.h1.relations.push_back(link("depends_on", "x", "w::h2"));
  g.h1.relations.push_back(with(link("about", "Old"), dated("2026-02-01")));
  g.h2.relations.push_back(with(link("about", "New"), dated("2026-03-01")));
  g.h2.relations.push_back(link("depends_on", "x", "w::h1"));
  g.o.relations.push_back(with(link("supersedes", "x", "w::h1"), dated("2020-01-01")));
  g.o.relations.push_back(link("invalidates", "no key"));  // not incoming: no target key
  g.h1.relations.push_back(link("invalidates", "Nothing known"));
  // Among the repair edges too, a dated edge comes before an undated one.
  EXPECT_EQ(g.edges(),
            (Words{"w::o -supersedes-> w::h1|Hit one", "w::h1 -invalidates-> -|-",
                   "w::h2 -about-> -|-", "w::h1 -about-> -|-", "w::h1 -depends_on-> w::h2|Hit two",
                   "w::h2 -depends_on-> w::h1|Hit one"}));
  // Repair edges survive the cut first.
  EXPECT_EQ(g.edges(2), (Words{"w::o -supersedes-> w::h1|Hit one", "w::h1 -invalidates-> -|-"}));
}

TEST(GraphContext, EdgeFields) {
  WikiPage source = bare_page("w::a", "Alpha");
  WikiPage target = bare_page("w::b", "Beta");
  MemoryRelation r = link("depends_on", "Beta", "w::b");
  r.context = "ctx";
  r.valid_from = "2026-01-01";
  r.valid_until = "2027-01-01";
  r.resolved_at = "";
  r.evidence = "ev";
  r.source = "notes.md";
  r.updated_at = "2026-02-02";
  r.confidence = 90;
  r.source_confidence = 70;
  r.user_correction = true;
  r.derived_inference = true;
  r.polarity = "positive";
  r.strength = "strong";
  r.derived = true;

  MemoryGraphContextEdge expected;
  expected.source_page_id = "w::a";
  expected.source_title = "Alpha";
  expected.relation = "depends_on";
  expected.target_page_id = "w::b";
  expected.target_title = "Beta";
  expected.context = "ctx";
  expected.valid_from = "2026-01-01";
  expected.valid_until = "2027-01-01";
  expected.resolved_at = "";
  expected.evidence = "ev";
  expected.source = "notes.md";
  expected.updated_at = "2026-02-02";
  expected.confidence = 90;
  expected.source_confidence = 70;
  expected.user_correction = true;
  expected.derived_inference = true;
  EXPECT_EQ(memory_graph_context_edge(source, r, &target), expected);

  // The relation's own target title wins; without a loaded target there is no title.
  r.target_title = "Beta (stored)";
  EXPECT_EQ(memory_graph_context_edge(source, r, &target).target_title, "Beta (stored)");
  r.target_title.reset();
  EXPECT_EQ(memory_graph_context_edge(source, r, nullptr).target_title, std::nullopt);
  // A title target is no id.
  const auto titled = memory_graph_context_edge(source, link("likes", "Tea"), nullptr);
  EXPECT_EQ(titled.target_page_id, std::nullopt);
  EXPECT_EQ(titled.target_title, std::nullopt);
}

TEST(GraphContext, TheLaterOfTwoPagesWithOneIdIsTheTarget) {
  Graph g;
  g.h1.relations.push_back(link("depends_on", "x", "w::dup"));
  std::vector<WikiPage> pages = g.pages();
  pages.push_back(bare_page("w::dup", "First copy"));
  pages.push_back(bare_page("w::dup", "Second copy"));
  EXPECT_EQ(
      shown(build_retrieval_graph_context(pages, {hit("w::h1"), hit("w::dup")}, fixed_now(), 12)),
      Words{"w::h1 -depends_on-> w::dup|Second copy"});
}

TEST(RepairHints, OnePerRepairEdgeWithItsSentence) {
  std::vector<MemoryGraphContextEdge> edges(4);
  edges[0].source_page_id = "w::a";
  edges[0].source_title = "New plan";
  edges[0].relation = "supersedes";
  edges[0].target_page_id = "w::b";
  edges[0].target_title = "Old plan";
  edges[0].evidence = "ev";
  edges[0].valid_from = "2026-01-01";
  edges[0].source = "s";
  edges[0].user_correction = true;
  edges[1] = edges[0];
  edges[1].relation = "depends_on";
  edges[2].source_title = "Fix";
  edges[2].relation = "Corrects";
  edges[2].target_page_id = "w::c";
  edges[3].source_title = "Note";
  edges[3].relation = "invalidates_all";
  edges.push_back(edges[3]);
  edges.back().relation = "contradicts";

  const auto hints = build_retrieval_repair_hints(edges);
  ASSERT_EQ(hints.size(), 3u);
  EXPECT_EQ(hints[0].hint,
            "New plan supersedes Old plan; prefer this lifecycle edge when deciding current "
            "truth.");
  EXPECT_EQ(hints[0].source_page_id, "w::a");
  EXPECT_EQ(hints[0].target_page_id, "w::b");
  EXPECT_EQ(hints[0].evidence, "ev");
  EXPECT_EQ(hints[0].valid_from, "2026-01-01");
  EXPECT_EQ(hints[0].source, "s");
  EXPECT_TRUE(hints[0].user_correction);
  EXPECT_EQ(hints[1].hint,
            "Fix Corrects w::c; prefer this lifecycle edge when deciding current "
            "truth.");
  EXPECT_EQ(hints[2].hint,
            "Note contradicts another memory; prefer this lifecycle edge when deciding current "
            "truth.");
}

}  // namespace
}  // namespace zentova::memory
