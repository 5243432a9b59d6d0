#include "modules/zentova-memory/model/relation_resolution.hpp"

#include <gtest/gtest.h>

#include <random>

#include "modules/zentova-memory/model/search_text.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"

namespace zentova::memory {
namespace {

using K = MemoryEntityKind;

WikiPage page(std::string id, std::string title, K kind, std::string body = "",
              std::string relative_path = "") {
  WikiPage p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.slug = slugify(p.title);
  p.entity_kind = kind;
  p.body = std::move(body);
  p.relative_path = relative_path.empty() ? "notes/" + p.slug + ".md" : std::move(relative_path);
  return p;
}

MemoryRelation relation(std::string name, std::string target) {
  MemoryRelation r;
  r.relation = std::move(name);
  r.target = std::move(target);
  return r;
}

const MemoryRelation* find_to(const WikiPage& p, std::string_view id) {
  for (const auto& r : p.relations)
    if (r.target_page_id && *r.target_page_id == id) return &r;
  return nullptr;
}

TEST(RelationResolution, TargetsByIdSlugTitleAndPath) {
  std::vector<WikiPage> pages = {
      page("m::team-sync", "team sync", K::Meeting, "", "projects/team-sync.md"),
      page("m::plan-1", "Plan", K::Note),
      page("m::plan-2", "plan", K::Note),
      page("m::source", "Source", K::Note),
  };
  struct Case {
    std::string target;
    std::optional<std::string> given_id;
    std::optional<std::string> id;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"Team Sync", {}, "m::team-sync", "team sync"},
      {"projects/team-sync", {}, "m::team-sync", "team sync"},
      {"projects/team-sync.md", {}, {}, {}},  // ".md" is not removed from the target
      {"M::TEAM-SYNC", {}, "m::team-sync", "team sync"},
      {"PLAN", {}, "m::plan-2", "plan"},       // the later of two equal names wins
      {" team sync", {}, {}, {}},              // not trimmed
      {"anything", "m::gone", "m::gone", {}},  // a given id is kept, no title found
      {"Team Sync", "m::plan-1", "m::plan-1", "Plan"},
  };
  for (const auto& c : cases) {
    auto r = relation("related", c.target);
    r.target_page_id = c.given_id;
    pages[3].relations.push_back(r);
  }
  const auto resolved = resolve_relations(pages);
  ASSERT_EQ(resolved.size(), pages.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& r = resolved[3].relations[i];
    EXPECT_EQ(r.target_page_id, cases[i].id) << cases[i].target;
    EXPECT_EQ(r.target_title, cases[i].title) << cases[i].target;
  }
}

TEST(RelationResolution, DerivedReferencesTakeTypesFromKinds) {
  struct Case {
    K source;
    K target;
    std::string context;
    bool derived;
    bool target_loaded;
    std::string expected;
  };
  const Case cases[] = {
      {K::Person, K::Organization, "co-founder of [[Acme]]", true, true, "founded"},
      {K::Organization, K::Person, "our co-founder", true, true, "founded_by"},
      {K::Meeting, K::Person, "whatever", true, true, "attended"},
      {K::Meeting, K::Concept, "", true, true, "topic"},
      {K::Note, K::Place, "", true, true, "mentions_place"},
      {K::Person, K::Organization, "co-founder", true, false, "references"},
      {K::Person, K::Organization, "co-founder", false, true, "references"},
  };
  for (const auto& c : cases) {
    std::vector<WikiPage> pages = {page("a::src", "Src", c.source),
                                   page("a::dst", "Dst", c.target)};
    auto r = relation("references", c.target_loaded ? "a::dst" : "a::missing");
    r.derived = c.derived;
    r.context = c.context;
    pages[0].relations.push_back(r);
    const auto resolved = resolve_relations(pages);
    EXPECT_EQ(resolved[0].relations.front().relation, c.expected) << c.context;
  }
}

TEST(RelationResolution, InlineRelationTypes) {
  struct Case {
    K source;
    K target;
    std::string context;
    std::string page_text;
    std::string expected;
  };
  const std::string long_prefix(600, 'x');
  const Case cases[] = {
      {K::Person, K::Organization, "she works at acme corp.", "", "works_at"},
      {K::Person, K::Organization, "director at acme", "", "works_at"},  // "director" has "cto"
      {K::Person, K::Organization, "met acme", "", "affiliated_with"},
      {K::Person, K::Organization, "met acme", "the founder", "founded"},
      {K::Person, K::Organization, "met acme", long_prefix + " founder", "affiliated_with"},
      {K::Person, K::Organization, "an ANGEL in acme", "", "invested_in"},
      {K::Organization, K::Person, "led by", "", "invested_by"},
      {K::Organization, K::Person, "head of engineering", "", "employs"},
      {K::Organization, K::Person, "founder and head of", "", "founded_by"},
      {K::Organization, K::Person, "met", "founder", "mentions_person"},
      {K::Organization, K::Organization, "", "", "mentions_organization"},
      {K::Person, K::Project, "", "", "mentions_project"},
      {K::Person, K::Concept, "", "", "mentions"},
      {K::Meeting, K::Project, "", "", "topic"},
      {K::Goal, K::Person, "", "", "mentions_person"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(infer_inline_relation_type(c.source, c.target, c.context, c.page_text), c.expected)
        << c.context;
  }
}

TEST(RelationResolution, MentionBoundariesAndLabSuffix) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
    std::optional<std::size_t> start;
  };
  const Case cases[] = {
      {"acme2 _acme acme+ subacme", {"acme"}, std::nullopt},
      {"x acme, y", {"acme"}, 2},
      {"(acme)", {"acme"}, 1},
      {"acme-based", {"acme"}, 0},
      {"acme labs", {"acme"}, std::nullopt},
      {"acme lab.", {"acme"}, std::nullopt},
      {"acme (labs)", {"acme"}, std::nullopt},
      {"acme lab-tools", {"acme"}, 0},
      {"acme's labs", {"acme"}, 0},
      {"aster labs rocks", {"aster labs"}, 0},  // a two-word term is never ambiguous
      {"acme labs shipped", {"acme", "acme labs"}, 0},
      {"subacme then acme", {"acme"}, 13},
      {"acmeacme acme", {"acme"}, 9},
      {"acmeacme acme", {"acmeacme", "acme"}, 0},  // terms are tried in order
  };
  for (const auto& c : cases) {
    const auto found = first_accepted_mention(c.text, c.terms);
    EXPECT_EQ(found ? std::optional<std::size_t>(found->start) : std::nullopt, c.start) << c.text;
  }
  EXPECT_TRUE(has_ambiguous_entity_suffix("acme", "  LABS!"));
  EXPECT_FALSE(has_ambiguous_entity_suffix("acme", ""));
  EXPECT_FALSE(has_ambiguous_entity_suffix("acme labs", " lab"));
  EXPECT_FALSE(has_ambiguous_entity_suffix("mylabs", " lab"));
}

TEST(RelationResolution, MarkdownLinkReduction) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"see [our partner](partner-notes) now", "see our partner now"},
      {"![alt](file.png)", "!alt"},
      {"[[Acme Corp]] and [x](y)", "[[Acme Corp]] and x"},
      {"[open", "[open"},
      {"[a] b", "[a] b"},
      {"[a](unclosed", "[a](unclosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(reduce_markdown_links(c.in), c.out) << c.in;
}

TEST(RelationResolution, EntityMentionsAddTypedRelations) {
  std::vector<WikiPage> pages = {
      page("p::jo", "Jo Park", K::Person, "She works at Acme Corp. Then she met Beta Labs."),
      page("o::acme", "Acme Corp", K::Organization, "A company."),
      page("o::beta", "Beta", K::Organization, "Beta is alone."),
      page("c::idea", "Big Idea", K::Concept),
      page("n::note", "Note", K::Note, "Mentions [our partner](x) and jo park and big idea."),
      page("o::partner", "Our Partner", K::Organization),
  };
  pages[4].relations.push_back(relation("likes", "O::ACME"));
  pages[4].body += " Acme Corp again.";
  const auto resolved = resolve_relations(pages);

  const auto* works = find_to(resolved[0], "o::acme");
  ASSERT_NE(works, nullptr);
  EXPECT_EQ(works->relation, "works_at");
  EXPECT_EQ(works->target, "o::acme");
  EXPECT_EQ(works->target_title, "Acme Corp");
  EXPECT_EQ(works->context, "jo park  she works at acme corp. then she met beta labs.");
  EXPECT_TRUE(works->derived);
  EXPECT_EQ(find_to(resolved[0], "o::beta"), nullptr);  // "beta labs" is another name
  EXPECT_EQ(find_to(resolved[1], "o::acme"), nullptr);  // no relation to itself

  // Concepts are no candidates; a link text counts, an existing relation (any case) blocks.
  const auto& note = resolved[4];
  EXPECT_EQ(find_to(note, "c::idea"), nullptr);
  ASSERT_NE(find_to(note, "o::partner"), nullptr);
  EXPECT_EQ(find_to(note, "o::partner")->relation, "mentions_organization");
  ASSERT_NE(find_to(note, "p::jo"), nullptr);
  EXPECT_EQ(find_to(note, "p::jo")->relation, "mentions_person");
  std::size_t to_acme = 0;
  for (const auto& r : note.relations) to_acme += r.target_page_id == "o::acme" ? 1 : 0;
  EXPECT_EQ(to_acme, 1u);  // only the front matter relation
}

// The automaton pass must find exactly what one plain substring scan per term finds.
TEST(RelationResolution, MentionsMatchThePlainScanOnRandomPages) {
  std::mt19937 random(20261217);
  const std::vector<std::string> words = {"acme", "acme labs", "lab", "labs", "beta", "ab",
                                          "aab",  "acmeacme",  "co",  "x",    "orion"};
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::vector<std::string> seps = {" ", "-", "_", "+", "(", ")", "'s ", "\n", "2", "."};
  for (int round = 0; round < 40; ++round) {
    std::vector<WikiPage> pages;
    const std::size_t candidates = 2 + pick(6);
    for (std::size_t c = 0; c < candidates; ++c) {
      // Distinct titles: a relation added for one candidate blocks any other of the same title.
      WikiPage p =
          page("c::" + std::to_string(c), words[pick(words.size())] + " " + std::to_string(c),
               c % 2 ? K::Organization : K::Person);
      p.slug = words[pick(words.size())];
      p.aliases = {words[pick(words.size())], words[pick(words.size())]};
      pages.push_back(p);
    }
    for (int s = 0; s < 6; ++s) {
      std::string body;
      for (int w = 0; w < 30; ++w) body += words[pick(words.size())] + seps[pick(seps.size())];
      pages.push_back(
          page("s::" + std::to_string(s), "Source " + std::to_string(s), K::Note, body));
    }
    const auto resolved = resolve_relations(pages);
    for (std::size_t s = candidates; s < pages.size(); ++s) {
      const std::string text = mention_text(pages[s]);
      for (std::size_t c = 0; c < candidates; ++c) {
        const auto expected = first_accepted_mention(text, entity_terms(pages[c]));
        const auto* got = find_to(resolved[s], pages[c].id);
        ASSERT_EQ(got != nullptr, expected.has_value()) << text << " / " << pages[c].title;
        if (expected) {
          EXPECT_EQ(got->context, context_window(text, expected->start, expected->end));
        }
      }
    }
  }
}

TEST(RelationResolution, SeedPage) {
  std::vector<WikiPage> pages = {page("a", "Sync", K::Meeting), page("b", "Team Sync", K::Meeting),
                                 page("c", "AI", K::Concept), page("d", "Team Sync Plus", K::Note)};
  pages[2].slug = "ai";
  pages[2].relative_path = "ai.md";
  pages[2].aliases = {"Applied Intelligence"};
  pages[3].archived = true;
  const auto* seed = find_seed_page(pages, "What did the team sync plus decide?");
  ASSERT_NE(seed, nullptr);
  EXPECT_EQ(seed->title, "Team Sync");  // the archived page with the longer name is skipped
  EXPECT_EQ(find_seed_page(pages, "ai news"), nullptr);  // two-letter names never count
  ASSERT_NE(find_seed_page(pages, "applied intelligence news"), nullptr);
  EXPECT_EQ(find_seed_page(pages, "applied intelligence news")->id, "c");
  EXPECT_EQ(find_seed_page(pages, "nothing here"), nullptr);
  EXPECT_EQ(seed_page_score("the team sync", pages[1]), 9u);
}

TEST(RelationResolution, ContextWindow) {
  EXPECT_EQ(context_window("ab\ncdefgh\n", 4, 6), "ab cdefgh");
  const std::string text = std::string(500, 'a') + "MATCH" + std::string(500, 'b');
  EXPECT_EQ(context_window(text, 500, 505),
            std::string(101, 'a') + "MATCH" + std::string(100, 'b'));
}

}  // namespace
}  // namespace zentova::memory
