// The working-memory brief: scores and reasons, pages left out, entry texts, order and budget.

#include "modules/zentova-memory/recall/working_brief.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "modules/zentova-memory/recall/tests/recall_fixture.hpp"

namespace zentova::memory {
namespace {

using test::bare_page;
using test::fixed_now;
using test::link;
using test::medium_page;
using Words = std::vector<std::string>;

MemoryWorkingBrief brief_of(const std::vector<WikiPage>& pages, std::string_view question = "",
                            std::size_t max_entries = 50, std::size_t max_chars = 100000) {
  return build_working_memory_brief(pages, build_memory_query_frame(question, pages), max_entries,
                                    max_chars, fixed_now());
}

Words titles(const MemoryWorkingBrief& brief) {
  Words out;
  for (const auto& e : brief.entries) out.push_back(e.page.title);
  return out;
}

TEST(WorkingBrief, ScoresAndReasons) {
  const struct {
    const char* name;
    std::function<void(WikiPage&)> change;
    double score;  // 0: left out
    const char* why;
  } cases[] = {
      {"nothing scores", [](WikiPage&) {}, 0, ""},
      {"medium long-term note", [](WikiPage& p) { p.importance = "medium"; }, 20,
       "medium importance"},
      {"importance in any case", [](WikiPage& p) { p.importance = "HIGH"; }, 28, "high importance"},
      {"unknown importance", [](WikiPage& p) { p.importance = "urgent"; }, 0, ""},
      {"critical short-term",
       [](WikiPage& p) {
         p.importance = "critical";
         p.horizon = MemoryHorizon::ShortTerm;
       },
       54, "critical importance, short-term horizon"},
      {"weekly alone is too little", [](WikiPage& p) { p.horizon = MemoryHorizon::Weekly; }, 14,
       "weekly horizon"},
      {"low weekly",
       [](WikiPage& p) {
         p.importance = "low";
         p.horizon = MemoryHorizon::Weekly;
       },
       22, "low importance, weekly horizon"},
      {"goal horizon and kind",
       [](WikiPage& p) {
         p.horizon = MemoryHorizon::Goal;
         p.entity_kind = MemoryEntityKind::Goal;
       },
       34, "goal horizon, active work context"},
      {"a person scores exactly the threshold",
       [](WikiPage& p) { p.entity_kind = MemoryEntityKind::Person; }, 12, "stable memory"},
      {"organization", [](WikiPage& p) { p.entity_kind = MemoryEntityKind::Organization; }, 12,
       "stable memory"},
      {"preference", [](WikiPage& p) { p.entity_kind = MemoryEntityKind::Preference; }, 32,
       "preference"},
      {"project in the projects section",
       [](WikiPage& p) {
         p.entity_kind = MemoryEntityKind::Project;
         p.knowledge_section = MemoryKnowledgeSection::Projects;
       },
       30, "active work context"},
      {"values",
       [](WikiPage& p) {
         p.importance = "medium";
         p.values.push_back(test::value("v"));
       },
       24, "medium importance, canonical values"},
      {"an active link",
       [](WikiPage& p) {
         p.importance = "medium";
         p.relations.push_back(link("depends_on", "X"));
       },
       24, "medium importance, active graph links"},
      {"a resolved link is not active",
       [](WikiPage& p) {
         p.importance = "medium";
         p.relations.push_back(link("depends_on", "X"));
         p.relations.back().resolved_at = "2026-01-01";
       },
       20, "medium importance"},
      {"only the first four reasons",
       [](WikiPage& p) {
         p.importance = "high";
         p.horizon = MemoryHorizon::ShortTerm;
         p.entity_kind = MemoryEntityKind::Preference;
         p.values.push_back(test::value("v"));
         p.relations.push_back(link("likes", "Tea"));
       },
       24 + 22 + 28 + 4 + 4, "high importance, short-term horizon, preference, canonical values"},
  };
  for (const auto& c : cases) {
    WikiPage page = bare_page("p::x", "X");
    c.change(page);
    const auto brief = brief_of({page});
    if (c.score == 0) {
      EXPECT_TRUE(brief.entries.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(brief.entries.size(), 1u) << c.name;
    EXPECT_EQ(brief.entries[0].score, c.score) << c.name;
    EXPECT_EQ(brief.entries[0].why, c.why) << c.name;
  }
}

TEST(WorkingBrief, QueryEntityAndOverlap) {
  WikiPage permit = bare_page("p::permit", "Permit Request");
  permit.body = "We planned the garden shed; the car stays outside.";
  WikiPage other = bare_page("p::other", "Cartography");
  other.body = "Maps of the cart track.";
  const std::vector<WikiPage> pages{permit, other};

  // Named page: 4 + 24; "planning" shares its root with "planned", "permit" and "request" occur;
  // the fourth match is the last counted, so "shed" adds nothing more.
  auto brief = brief_of(pages, "permit request planning shed garden");
  ASSERT_EQ(titles(brief), Words{"Permit Request"});
  EXPECT_EQ(brief.entries[0].score, 4 + 24 + 6 * 4);
  EXPECT_EQ(brief.entries[0].why, "query entity, query overlap");

  // A word of three bytes matches only a whole word: "car" is on the first page, not the second.
  brief = brief_of(pages, "car maps track");
  ASSERT_EQ(titles(brief), (Words{"Cartography"}));
  EXPECT_EQ(brief.entries[0].score, 4 + 12);
  brief = brief_of(pages, "car garden outside");
  EXPECT_EQ(titles(brief), (Words{"Permit Request"}));
  EXPECT_EQ(brief.entries[0].score, 4 + 18);
  EXPECT_EQ(brief.query_frame.terms, (Words{"car", "garden", "outside"}));
}

TEST(WorkingBrief, ArchivedExpiredAndSupersededPagesAreLeftOut) {
  const struct {
    const char* name;
    std::function<void(WikiPage& old_page, WikiPage& newer)> change;
    Words titles;
  } cases[] = {
      {"nothing", [](WikiPage&, WikiPage&) {}, {"New", "Old"}},
      {"archived", [](WikiPage& o, WikiPage&) { o.archived = true; }, {"New"}},
      {"expired timestamp",
       [](WikiPage& o, WikiPage&) { o.expires_at = "2026-06-15T11:59:59Z"; },
       {"New"}},
      {"expired plain date", [](WikiPage& o, WikiPage&) { o.expires_at = "2026-06-15"; }, {"New"}},
      {"future expiry",
       [](WikiPage& o, WikiPage&) { o.expires_at = "2026-06-16"; },
       {"New", "Old"}},
      {"unreadable expiry", [](WikiPage& o, WikiPage&) { o.expires_at = "soon"; }, {"New", "Old"}},
      {"superseded by id",
       [](WikiPage&, WikiPage& n) { n.relations.push_back(link("supersedes", "Old", "p::old")); },
       {"New"}},
      {"superseded by a page-id target",
       [](WikiPage&, WikiPage& n) { n.relations.push_back(link("corrects", "p::old")); },
       {"New"}},
      {"target title alone invalidates nothing",
       [](WikiPage&, WikiPage& n) { n.relations.push_back(link("supersedes", "Old")); },
       {"New", "Old"}},
      {"type in capitals",
       [](WikiPage&, WikiPage& n) {
         n.relations.push_back(link(" Invalidates ", "Old", "p::old"));
       },
       {"New"}},
      {"hyphen inside the word",
       [](WikiPage&, WikiPage& n) { n.relations.push_back(link("super-sedes", "Old", "p::old")); },
       {"New", "Old"}},
      {"resolved",
       [](WikiPage&, WikiPage& n) {
         n.relations.push_back(link("contradicts", "Old", "p::old"));
         n.relations.back().resolved_at = "2026-01-01";
       },
       {"New", "Old"}},
      {"validity over",
       [](WikiPage&, WikiPage& n) {
         n.relations.push_back(link("supersedes", "Old", "p::old"));
         n.relations.back().valid_until = "2026-06-01";
       },
       {"New", "Old"}},
      {"validity not begun",
       [](WikiPage&, WikiPage& n) {
         n.relations.push_back(link("supersedes", "Old", "p::old"));
         n.relations.back().valid_from = "2026-07-01T00:00:00+02:00";
       },
       {"New", "Old"}},
      {"archived source invalidates nothing",
       [](WikiPage&, WikiPage& n) {
         n.relations.push_back(link("supersedes", "Old", "p::old"));
         n.archived = true;
       },
       {"Old"}},
      {"expired source invalidates nothing",
       [](WikiPage&, WikiPage& n) {
         n.relations.push_back(link("supersedes", "Old", "p::old"));
         n.expires_at = "2020-01-01";
       },
       {"Old"}},
  };
  for (const auto& c : cases) {
    WikiPage old_page = medium_page("p::old", "Old");
    WikiPage newer = medium_page("p::new", "New");
    newer.importance = "high";
    c.change(old_page, newer);
    EXPECT_EQ(titles(brief_of({old_page, newer})), c.titles) << c.name;
  }
}

TEST(WorkingBrief, EntryTexts) {
  WikiPage p = medium_page("p::a", "A");
  EXPECT_EQ(working_brief_summary(p, fixed_now()), "A summary.");

  p.summary = "  \n ";
  EXPECT_EQ(working_brief_summary(p, fixed_now()), "A excerpt.");
  p.values.push_back(test::value("  First   value\tsummary "));
  p.values.push_back(test::value("Second"));
  EXPECT_EQ(working_brief_summary(p, fixed_now()), "First value summary");

  p.summary = std::string(300, 'x');
  EXPECT_EQ(working_brief_summary(p, fixed_now()), std::string(257, 'x') + "...");

  p.summary = "Kitchen.";
  p.relations = {link("depends_on", "Permit", "p::permit"), link("blocked_by", "weather"),
                 link("owned_by", "Ann")};
  p.relations[0].target_title = "Permit request";
  p.relations.insert(p.relations.begin(), link("replaced", "Old"));
  p.relations.front().valid_until = "2020-01-01";
  // The inactive first link is skipped; two links taken in page order, then sorted.
  EXPECT_EQ(working_brief_summary(p, fixed_now()),
            "Kitchen.. Links: blocked by weather; depends on Permit request");
}

TEST(WorkingBrief, OrderByScoreThenNewestThenTitle) {
  WikiPage a = medium_page("p::a", "Beta");
  WikiPage b = medium_page("p::b", "Alpha");
  WikiPage c = medium_page("p::c", "Gamma");
  c.updated_at = "2026-05-01T00:00:00+00:00";
  WikiPage d = medium_page("p::d", "Delta");
  d.importance = "high";
  WikiPage e = medium_page("p::e", "Alpha");  // equal in all three keys: load order
  EXPECT_EQ(titles(brief_of({a, b, c, d, e})), (Words{"Delta", "Gamma", "Alpha", "Alpha", "Beta"}));
  const auto brief = brief_of({a, b, c, d, e});
  EXPECT_EQ(brief.entries[2].page.id, "p::b");
  EXPECT_EQ(brief.entries[3].page.id, "p::e");
}

TEST(WorkingBrief, EntryLimitAndCharacterBudget) {
  std::vector<WikiPage> pages;
  for (const char* t : {"E1", "E2", "E3"}) pages.push_back(medium_page(std::string("p::") + t, t));
  pages[0].importance = "critical";
  pages[1].importance = "high";
  // Costs: the text "E1 summary." (11) + the why + 8.
  const std::size_t first = 11 + 19 + 8;   // "critical importance"
  const std::size_t second = 11 + 15 + 8;  // "high importance"
  const std::size_t third = 11 + 17 + 8;   // "medium importance"
  EXPECT_EQ(brief_of(pages, "", 5, first + second + third).entries.size(), 3u);
  EXPECT_EQ(brief_of(pages, "", 5, first + second + third - 1).entries.size(), 2u);
  EXPECT_EQ(brief_of(pages, "", 2, 100000).entries.size(), 2u);
  EXPECT_EQ(brief_of(pages, "", 0, 100000).entries.size(), 0u);
  // The first entry is taken whatever it costs.
  EXPECT_EQ(titles(brief_of(pages, "", 5, 10)), Words{"E1"});

  // The walk stops at the first entry over budget: a cheaper one after it is not considered.
  pages[1].summary = std::string(100, 'y');
  EXPECT_EQ(titles(brief_of(pages, "", 5, first + second + third)), Words{"E1"});

  // Characters, not bytes.
  pages[1].summary = "\xC3\xA9t\xC3\xA9 summary";  // "été summary", 11 characters, 13 bytes
  EXPECT_EQ(brief_of(pages, "", 5, first + second).entries.size(), 2u);
}

TEST(WorkingBrief, RecordsTheFrameTimeAndBudget) {
  const auto brief = brief_of({}, "what is the latest", 5, 900);
  EXPECT_TRUE(brief.entries.empty());
  EXPECT_EQ(brief.max_chars, 900u);
  EXPECT_EQ(brief.query_frame.normalized_query, "what is the latest");
  EXPECT_TRUE(core::parse_rfc3339(brief.generated_at));
  EXPECT_TRUE(brief.generated_at.ends_with("+00:00")) << brief.generated_at;
}

TEST(WorkingBrief, ImportanceWeights) {
  const std::pair<const char*, unsigned> cases[] = {{"low", 1},      {"Medium", 2}, {"HIGH", 3},
                                                    {"critical", 4}, {" high", 0},  {"", 0}};
  for (const auto& [text, weight] : cases) EXPECT_EQ(importance_weight(text), weight) << text;
}

}  // namespace
}  // namespace zentova::memory
