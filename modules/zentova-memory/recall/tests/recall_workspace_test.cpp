// The pack, the brief and the prompt context over a workspace on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/search_text.hpp"
#include "modules/zentova-memory/recall/brief_builder.hpp"
#include "modules/zentova-memory/recall/prompt_context.hpp"
#include "modules/zentova-memory/recall/retrieval_pack.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using Words = std::vector<std::string>;

void put(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A small wiki: a project with its permit, a budget that supersedes an older one, a resource,
// and pages that must never show (archived, expired).
void write_fixture(const std::filesystem::path& wiki) {
  put(wiki / "projects" / "kitchen.md", R"(---
id: zentova_memory::kitchen
title: Kitchen renovation
entityKind: project
knowledge_section: projects
horizon: short_term
importance: high
summary: Budget and timeline for the kitchen.
relations:
- relation: depends_on
  target: Permit request
  targetPageId: zentova_memory::permit
updatedAt: 2026-03-01T10:00:00+00:00
---
The kitchen renovation starts after the permit.
)");
  put(wiki / "projects" / "permit.md", R"(---
id: zentova_memory::permit
title: Permit request
entityKind: project
knowledge_section: projects
importance: medium
summary: Permit for moving the kitchen walls.
updatedAt: 2026-02-01T10:00:00+00:00
---
Filed with the city in February.
)");
  put(wiki / "areas" / "budget-2026.md", R"(---
id: zentova_memory::budget-2026
title: Kitchen budget 2026
entityKind: note
knowledge_section: areas
importance: high
summary: The kitchen budget is 18000 euros.
relations:
- relation: supersedes
  target: Kitchen budget 2025
  targetPageId: zentova_memory::budget-2025
  evidence: Quote from March
  updatedAt: 2026-03-05
updatedAt: 2026-03-05T09:00:00+00:00
---
Revised after the contractor's quote.
)");
  put(wiki / "areas" / "budget-2025.md", R"(---
id: zentova_memory::budget-2025
title: Kitchen budget 2025
entityKind: note
knowledge_section: areas
importance: high
summary: The kitchen budget is 12000 euros.
updatedAt: 2025-11-01T09:00:00+00:00
---
First estimate.
)");
  put(wiki / "resources" / "tiles.md", R"(---
id: zentova_memory::tiles
title: Tile sizes
entityKind: concept
knowledge_section: resources
importance: medium
summary: Standard tile sizes used at home.
updatedAt: 2026-01-10T09:00:00+00:00
---
Kitchen tiles are 20 by 20.
)");
  put(wiki / "archives" / "old-oven.md", R"(---
id: zentova_memory::old-oven
title: Old oven
importance: critical
archived: true
summary: The kitchen oven we threw away.
---
Gone.
)");
  put(wiki / "resources" / "sale.md", R"(---
id: zentova_memory::sale
title: Kitchen sale
importance: critical
expiresAt: 2020-01-01
summary: A kitchen sale that ended long ago.
---
Over.
)");
}

class RecallWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.root = dir_.path() / "memory";
    write_fixture(config_.root / "wiki");
  }
  MemoryWorkspace workspace() const {
    auto ws = MemoryWorkspace::create(config_);
    EXPECT_TRUE(ws) << ws.error().message();
    return std::move(*ws);
  }

  testsupport::TempDir dir_;
  WorkspaceConfig config_;
};

Words brief_titles(const MemoryWorkingBrief& brief) {
  Words out;
  for (const auto& e : brief.entries) out.push_back(e.page.title);
  return out;
}

const char* const kPromptGolden =
    "## Zentova Working Memory Brief\n"
    "\n"
    "- [projects/project] Kitchen renovation: Budget and timeline for the kitchen.. Links: "
    "depends on Permit request (high importance, short-term horizon, active work context, "
    "canonical values)\n"
    "- [projects/project] Permit request: Permit for moving the kitchen walls. (medium "
    "importance, active work context, canonical values)\n"
    "- [areas/note] Kitchen budget 2026: The kitchen budget is 18000 euros.. Links: supersedes "
    "Kitchen budget 2025 (high importance, canonical values, active graph links)\n"
    "- [resources/concept] Tile sizes: Standard tile sizes used at home. (medium importance, "
    "canonical values)";

TEST_F(RecallWorkspace, PromptContextGolden) {
  const auto text = prompt_context(workspace(), 15, 2400);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, kPromptGolden);
}

TEST_F(RecallWorkspace, PackOfAQuestion) {
  const auto pack = retrieval_pack(workspace(), "  What is the current kitchen budget? ",
                                   MemoryRetrievalOptions{});
  ASSERT_TRUE(pack) << pack.error().message();
  EXPECT_EQ(pack->limit, 10u);
  EXPECT_TRUE(core::parse_rfc3339(pack->generated_at));
  EXPECT_TRUE(pack->generated_at.ends_with("+00:00")) << pack->generated_at;

  const auto& frame = pack->query_frame;
  EXPECT_EQ(frame.query, "What is the current kitchen budget?");
  EXPECT_EQ(frame.normalized_query, "what is the current kitchen budget");
  EXPECT_EQ(frame.terms, (Words{"budget", "current", "kitchen"}));
  EXPECT_EQ(frame.temporal_terms, (Words{"current"}));
  EXPECT_EQ(frame.intents, (Words{"current_value", "relation_lookup", "temporal_reasoning"}));
  EXPECT_EQ(pack->brief.query_frame, frame);

  // Five entries at most within 900 characters; the superseded budget is never one.
  EXPECT_EQ(brief_titles(pack->brief),
            (Words{"Kitchen renovation", "Permit request", "Kitchen budget 2026", "Tile sizes"}));
  // High importance, long-term horizon, values, a link, and two of the three words.
  EXPECT_EQ(pack->brief.entries[2].score, 24 + 4 + 4 + 4 + 2 * 6);
  EXPECT_EQ(pack->brief.entries[2].why,
            "high importance, canonical values, active graph links, query overlap");

  ASSERT_FALSE(pack->results.empty());
  // The supersedes edge of a hit comes first, and gives the one repair hint.
  ASSERT_FALSE(pack->graph_context.empty());
  EXPECT_EQ(pack->graph_context[0].source_page_id, "zentova_memory::budget-2026");
  EXPECT_EQ(pack->graph_context[0].relation, "supersedes");
  EXPECT_EQ(pack->graph_context[0].target_title, "Kitchen budget 2025");
  ASSERT_EQ(pack->repair_hints.size(), 1u);
  EXPECT_EQ(pack->repair_hints[0].hint,
            "Kitchen budget 2026 supersedes Kitchen budget 2025; prefer this lifecycle edge when "
            "deciding current truth.");
  EXPECT_EQ(pack->repair_hints[0].evidence, "Quote from March");
  for (const auto& edge : pack->graph_context) {
    EXPECT_NE(edge.source_page_id, "zentova_memory::old-oven");
    EXPECT_NE(edge.source_page_id, "zentova_memory::sale");
  }
}

std::string joined(const Words& words) { return "[" + core::join(words, ", ") + "]"; }

// The pack as text, without its times and the hits' scores and order (the search's own).
std::string dump(const MemoryRetrievalPack& pack) {
  const auto& f = pack.query_frame;
  std::string out =
      fmt::format("query: {}\nnormalized: {}\nterms: {}\nentities: {}\ntemporal: {}\nintents: {}\n",
                  f.query, f.normalized_query, joined(f.terms), joined(f.entities),
                  joined(f.temporal_terms), joined(f.intents));
  out += "brief:\n";
  for (const auto& e : pack.brief.entries)
    out += fmt::format("- {} | {} | {} | {}\n", e.page.title, e.score, e.why, e.text);
  Words hits;
  for (const auto& r : pack.results) hits.push_back(r.page.id);
  std::sort(hits.begin(), hits.end());
  out += "hits: " + joined(hits) + "\n";
  out += "graph:\n";
  for (const auto& e : pack.graph_context) {
    out +=
        fmt::format("- {} ({}) -{}-> {} ({}) context={} evidence={} updated={}\n", e.source_page_id,
                    e.source_title, e.relation, e.target_page_id.value_or("none"),
                    e.target_title.value_or("none"), e.context.value_or("none"),
                    e.evidence.value_or("none"), e.updated_at.value_or("none"));
  }
  out += "hints:\n";
  for (const auto& h : pack.repair_hints) out += "- " + h.hint + "\n";
  out += fmt::format("limit: {}\n", pack.limit);
  return out;
}

// The superseded budget, the archived and the expired pages stay out of the brief; the repair
// edge leads the graph context, then the incoming edge with substance and the hit's own edge
// (neither dated) by source title; the contractor's bare link to a page that is no hit is not
// shown.
TEST_F(RecallWorkspace, PackGolden) {
  put(config_.root / "wiki" / "areas" / "contractor.md", R"(---
id: zentova_memory::contractor
title: Contractor
entityKind: organization
importance: low
summary: Builds the kitchen.
relations:
- relation: quoted
  target: Kitchen budget 2026
  targetPageId: zentova_memory::budget-2026
  context: Quote sent in March
- relation: knows
  target: Kitchen renovation
  targetPageId: zentova_memory::kitchen
updatedAt: 2026-01-05T09:00:00+00:00
---
Local firm.
)");
  const auto pack = retrieval_pack(workspace(), "Which kitchen budget supersedes the 2025 one?",
                                   MemoryRetrievalOptions{.limit = 10});
  ASSERT_TRUE(pack) << pack.error().message();
  EXPECT_EQ(dump(*pack), R"(query: Which kitchen budget supersedes the 2025 one?
normalized: which kitchen budget supersedes the 2025 one
terms: [2025, budget, kitchen, one, supersedes, which]
entities: []
temporal: []
intents: [relation_lookup]
brief:
- Kitchen renovation | 92 | high importance, short-term horizon, active work context, canonical values | Budget and timeline for the kitchen.. Links: depends on Permit request
- Kitchen budget 2026 | 60 | high importance, canonical values, active graph links, query overlap | The kitchen budget is 18000 euros.. Links: mentions organization Contractor; supersedes Kitchen budget 2025
- Permit request | 56 | medium importance, active work context, canonical values, query overlap | Permit for moving the kitchen walls.
- Contractor | 40 | low importance, canonical values, active graph links, query overlap | Builds the kitchen.. Links: knows Kitchen renovation; quoted Kitchen budget 2026
- Tile sizes | 30 | medium importance, canonical values, query overlap | Standard tile sizes used at home.
hits: [zentova_memory::budget-2026]
graph:
- zentova_memory::budget-2026 (Kitchen budget 2026) -supersedes-> zentova_memory::budget-2025 (Kitchen budget 2025) context=none evidence=Quote from March updated=2026-03-05
- zentova_memory::contractor (Contractor) -quoted-> zentova_memory::budget-2026 (Kitchen budget 2026) context=Quote sent in March evidence=none updated=none
- zentova_memory::budget-2026 (Kitchen budget 2026) -mentions_organization-> zentova_memory::contractor (Contractor) context=kitchen budget 2026 the kitchen budget is 18000 euros. revised after the contractor's quote. evidence=none updated=none
hints:
- Kitchen budget 2026 supersedes Kitchen budget 2025; prefer this lifecycle edge when deciding current truth.
limit: 10
)");
}

TEST_F(RecallWorkspace, BlankQuestionOrNoEdgesStillBuildsTheFrameAndBrief) {
  const auto blank = retrieval_pack(workspace(), " \n ", MemoryRetrievalOptions{.limit = 3});
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_TRUE(blank->results.empty());
  EXPECT_TRUE(blank->graph_context.empty());
  EXPECT_TRUE(blank->repair_hints.empty());
  EXPECT_TRUE(blank->query_frame.terms.empty());
  EXPECT_EQ(blank->brief.entries.size(), 4u);
  EXPECT_EQ(blank->limit, 3u);

  const auto no_edges =
      retrieval_pack(workspace(), "kitchen budget", MemoryRetrievalOptions{.graph_edge_limit = 0});
  ASSERT_TRUE(no_edges) << no_edges.error().message();
  EXPECT_FALSE(no_edges->results.empty());
  EXPECT_TRUE(no_edges->graph_context.empty());
  EXPECT_TRUE(no_edges->repair_hints.empty());
}

TEST_F(RecallWorkspace, AChangeOnDiskIsSeenByTheNextCall) {
  const auto ws = workspace();
  ASSERT_TRUE(prompt_context(ws, 15, 2400));
  std::filesystem::remove(config_.root / "wiki" / "resources" / "tiles.md");
  const auto text = prompt_context(ws, 15, 2400);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("Tile sizes"), std::string::npos);
}

TEST_F(RecallWorkspace, AFailedLoadIsReturnedUnchanged) {
  testsupport::TempDir mount;
  config_.mounts = {{"m",
                     "M",
                     mount.path(),
                     MemoryMountMode::ReadOnly,
                     MemoryRepoKind::GenericMarkdownRepo,
                     {"[abc"},
                     {}}};
  const auto ws = workspace();
  const auto expected = ws.load_all_pages();
  ASSERT_FALSE(expected);
  const auto pack = retrieval_pack(ws, "kitchen", {});
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error(), expected.error());
  const auto brief = working_memory_brief(ws, "kitchen", 5, 900);
  ASSERT_FALSE(brief);
  EXPECT_EQ(brief.error(), expected.error());
  const auto text = prompt_context(ws, 15, 2400);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), expected.error());
}

TEST_F(RecallWorkspace, EmptyWorkspaceGivesTheEmptyText) {
  std::filesystem::remove_all(config_.root);
  const auto text = prompt_context(workspace(), 15, 2400);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "");
}

// The chat prompt asks for 15, 14, ..., 1 entries; one brief of 15 rendered for each n gives
// the same texts and briefs as separate calls.
void expect_prefixes_match_plain_calls(const MemoryWorkspace& ws) {
  for (const std::size_t budget : {std::size_t{300}, std::size_t{900}, std::size_t{2400}}) {
    const auto full = working_memory_brief(ws, std::nullopt, 15, budget);
    ASSERT_TRUE(full) << full.error().message();
    for (std::size_t n = 15; n >= 1; --n) {
      const auto plain = prompt_context(ws, n, budget);
      ASSERT_TRUE(plain) << plain.error().message();
      EXPECT_EQ(render_prompt_context(*full, n, budget), *plain) << n << " " << budget;
      const auto smaller = working_memory_brief(ws, std::nullopt, n, budget);
      ASSERT_TRUE(smaller);
      const std::size_t count = std::min(n, full->entries.size());
      ASSERT_EQ(smaller->entries.size(), count) << n << " " << budget;
      EXPECT_TRUE(
          std::equal(smaller->entries.begin(), smaller->entries.end(), full->entries.begin()))
          << n << " " << budget;
    }
  }
}

TEST_F(RecallWorkspace, SmallerBriefsArePrefixes) {
  expect_prefixes_match_plain_calls(workspace());
}

TEST(RecallCorpus, SmallerBriefsArePrefixes) {
  testsupport::TempDir dir;
  const auto corpus = testsupport::generate_memory_corpus(dir.path(), {.pages = 120, .seed = 3});
  WorkspaceConfig config;
  config.root = corpus.root;
  auto ws = MemoryWorkspace::create(config);
  ASSERT_TRUE(ws) << ws.error().message();
  expect_prefixes_match_plain_calls(*ws);
}

// The brief over a search snapshot counts query words from the token index; it must agree with
// the count on each page's own text, for every class of question and for titles and summaries
// whose lower-casing turns a non-ASCII letter into an ASCII one.
TEST(RecallCorpus, IndexedOverlapAgreesWithThePageTexts) {
  testsupport::TempDir dir;
  const auto corpus = testsupport::generate_memory_corpus(dir.path(), {.pages = 150, .seed = 9});
  put(corpus.root / "wiki" / "kelvin.md",
      "---\ntitle: \"\u212Aelvin scale \u212Acar\"\nsummary: \"\u0130stanbul trip\"\nimportance: "
      "high\n---\n"
      "Absolute zero.\n");
  WorkspaceConfig config;
  config.root = corpus.root;
  auto ws = MemoryWorkspace::create(config);
  ASSERT_TRUE(ws) << ws.error().message();
  const auto snapshot = current_search_snapshot(*ws);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  const SearchCorpus& index = **snapshot;

  std::vector<std::string> questions{"elvin stanbul", "kelvin istanbul", "planning plans",
                                     "the car", "absolute zero scale"};
  for (std::size_t i = 0; i < corpus.queries.size(); i += 6)
    questions.push_back(corpus.queries[i].query);
  for (const auto& question : questions) {
    const auto frame = build_memory_query_frame(question, index.pages());
    const auto counts = query_overlap_counts(index, frame.terms);
    for (std::size_t p = 0; p < index.size(); ++p) {
      ASSERT_EQ(counts[p],
                query_overlap_count(normalize_query_text(searchable_page_text(index.pages()[p])),
                                    frame.terms))
          << question << " / " << index.pages()[p].title;
    }
    const auto now = std::chrono::system_clock::now();
    const auto indexed = build_brief_from_corpus(index, frame, 15, 2400, now);
    const auto plain = build_working_memory_brief(index.pages(), frame, 15, 2400, now);
    EXPECT_EQ(indexed.entries, plain.entries) << question;
  }
}

}  // namespace
}  // namespace zentova::memory
