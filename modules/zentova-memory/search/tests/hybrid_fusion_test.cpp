// Semantic hits from the embedding index, their fusion with lexical hits, and the search that
// fuses them when a provider gives vectors.

#include "modules/zentova-memory/search/hybrid_fusion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "modules/zentova-memory/search/memory_search.hpp"
#include "testsupport/memory_embeddings/test_embedding_providers.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using testsupport::ScopedEmbeddingProvider;
using testsupport::ScriptedEmbeddingProvider;

WikiPage page(std::string id, std::string title, std::string summary = "", std::string body = "") {
  WikiPage p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.summary = std::move(summary);
  p.body = std::move(body);
  return p;
}

MemoryEmbeddingIndex index_of(std::vector<std::pair<std::string, std::vector<float>>> entries) {
  MemoryEmbeddingIndex index;
  index.model_id = "engine/model";
  index.dimension = entries.front().second.size();
  for (auto& [id, v] : entries) index.entries.push_back({id, "", "", std::move(v)});
  return index;
}

TEST(SemanticHits, AcceptFromExactly065AndSkipWhatCannotBeCompared) {
  std::vector<WikiPage> pages = {page("exact", "Exact", "  Exact summary  "),
                                 page("below", "Below"),
                                 page("archived", "Archived"),
                                 page("zero", "Zero"),
                                 page("short", "Short"),
                                 page("best", "Best", "", "  body text  ")};
  pages[2].archived = true;
  // 13/20 exactly; 0.6499; then a perfect match.
  const auto index = index_of({{"exact", {13, 14, 5, 3, 1}},
                               {"below", {0.6499f, 0.76f, 0, 0, 0}},
                               {"archived", {1, 0, 0, 0, 0}},
                               {"zero", {0, 0, 0, 0, 0}},
                               {"short", {1, 0}},
                               {"missing", {1, 0, 0, 0, 0}},
                               {"best", {2, 0, 0, 0, 0}}});
  const auto hits = semantic_results_from_index(index, pages, {1, 0, 0, 0, 0}, 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].page.id, "best");
  EXPECT_EQ(hits[0].score, 1.0);
  EXPECT_EQ(hits[0].excerpt, "body text");
  EXPECT_EQ(hits[1].page.id, "exact");
  EXPECT_EQ(hits[1].score, 0.65);
  EXPECT_EQ(hits[1].excerpt, "Exact summary");
  EXPECT_EQ(hits[1].matched_on, std::vector<std::string>{"local_embeddings"});
  ASSERT_EQ(hits[1].signals.size(), 1u);
  EXPECT_EQ(hits[1].signals[0].label, "local_embedding");
  EXPECT_EQ(hits[1].signals[0].mode, SignalMode::Vector);
  EXPECT_EQ(hits[1].signals[0].detail, "local vector similarity 0.650 via engine/model");
  EXPECT_EQ(classify_search_mode(hits), SearchMode::Hybrid);

  EXPECT_EQ(semantic_results_from_index(index, pages, {1, 0, 0, 0, 0}, 1).size(), 1u);
  EXPECT_TRUE(semantic_results_from_index(index, pages, {}, 10).empty());
  auto no_dimension = index;
  no_dimension.dimension = 0;
  EXPECT_TRUE(semantic_results_from_index(no_dimension, pages, {1, 0, 0, 0, 0}, 10).empty());
}

TEST(SemanticHits, TiesGoByTitleThenId) {
  std::vector<WikiPage> pages = {page("b", "Same"), page("a", "Same"), page("c", "Another")};
  const auto hits = semantic_results_from_index(
      index_of({{"b", {1, 0}}, {"a", {1, 0}}, {"c", {1, 0}}}), pages, {1, 0}, 10);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].page.id, "c");
  EXPECT_EQ(hits[1].page.id, "a");
  EXPECT_EQ(hits[2].page.id, "b");
}

MemorySearchResult hit(std::string id, double score, std::string area = "",
                       std::string updated = "2026-01-01", std::string excerpt = "lexical") {
  MemorySearchResult r;
  r.page.id = id;
  r.page.title = "T " + id;
  r.page.area = std::move(area);
  r.page.updated_at = std::move(updated);
  r.score = score;
  r.matched_on = {"title"};
  r.signals = {MemorySearchSignal::make("title", "", score)};
  r.excerpt = std::move(excerpt);
  return r;
}

MemorySearchResult semantic_hit(std::string id, double similarity, std::string area = "") {
  auto r = hit(std::move(id), similarity, std::move(area), "2026-01-01", "semantic");
  r.matched_on = {"local_embeddings"};
  r.signals = {MemorySearchSignal::make("local_embedding", "", similarity)};
  return r;
}

TEST(HybridFusion, OneEmptySideReturnsTheOtherUnchangedAndCut) {
  std::vector<MemorySearchResult> lexical = {hit("a", 0.4), hit("b", 7), hit("c", 1)};
  auto fused = fuse_hybrid_results(lexical, {}, 2);
  ASSERT_EQ(fused.size(), 2u);
  EXPECT_EQ(fused[0].page.id, "a");
  EXPECT_EQ(fused[0].score, 0.4);
  fused = fuse_hybrid_results({}, {semantic_hit("s", 0.9), semantic_hit("t", 0.8)}, 1);
  ASSERT_EQ(fused.size(), 1u);
  EXPECT_EQ(fused[0].score, 0.9);
}

TEST(HybridFusion, WeightedReciprocalRanksWithNormalisedScores) {
  // Lexical scores at most 1 are not scaled up: the divisor stays 1.
  auto fused = fuse_hybrid_results({hit("a", 0.5), hit("b", 0.25)},
                                   {semantic_hit("s", 0.9), semantic_hit("a", 0.8)}, 10);
  ASSERT_EQ(fused.size(), 3u);
  const double a = 0.5 * 12 + 620.0 / 61 + 0.8 * 18 + 760.0 / 62;
  const double s = 0.9 * 18 + 760.0 / 61;
  const double b = 0.25 * 12 + 620.0 / 62;
  EXPECT_EQ(fused[0].page.id, "a");
  EXPECT_DOUBLE_EQ(fused[0].score, a);
  EXPECT_EQ(fused[1].page.id, "s");
  EXPECT_DOUBLE_EQ(fused[1].score, s);
  EXPECT_DOUBLE_EQ(fused[2].score, b);
  // A page found by both keeps its lexical page and excerpt and gains the vector side after.
  EXPECT_EQ(fused[0].excerpt, "lexical");
  EXPECT_EQ(fused[0].matched_on, (std::vector<std::string>{"title", "local_embeddings"}));
  ASSERT_EQ(fused[0].signals.size(), 2u);
  EXPECT_EQ(fused[0].signals[1].label, "local_embedding");

  // Larger lexical scores are divided by the largest one; the top lexical rank is worth 620/61.
  fused = fuse_hybrid_results({hit("x", 40), hit("y", 10)}, {semantic_hit("z", 0.7)}, 10);
  ASSERT_EQ(fused.size(), 3u);
  EXPECT_EQ(fused[0].page.id, "z");
  EXPECT_DOUBLE_EQ(fused[0].score, 0.7 * 18 + 760.0 / 61);
  EXPECT_EQ(fused[1].page.id, "x");
  EXPECT_DOUBLE_EQ(fused[1].score, 12 + 620.0 / 61);
  EXPECT_DOUBLE_EQ(fused[2].score, 10.0 / 40 * 12 + 620.0 / 62);
}

TEST(HybridFusion, BlankLexicalExcerptTakesTheSemanticOneAndLaterDuplicatesReplace) {
  auto blank = hit("a", 2, "", "2026-01-01", "  ");
  auto fused = fuse_hybrid_results({hit("a", 1), blank}, {semantic_hit("a", 0.9)}, 10);
  ASSERT_EQ(fused.size(), 1u);
  EXPECT_EQ(fused[0].excerpt, "semantic");
  EXPECT_DOUBLE_EQ(fused[0].score, 2.0 / 2 * 12 + 620.0 / 62 + 0.9 * 18 + 760.0 / 61);
}

TEST(HybridFusion, TopLexicalHitsAgreeingOnAnAreaNarrowTheList) {
  std::vector<MemorySearchResult> lexical = {
      hit("m", 3, "Work/Acme/Meetings"), hit("n", 2, "work/acme"),
      hit("p", 1.5, "Work/Acme/People"), hit("h", 1, "Home")};
  auto fused = fuse_hybrid_results(lexical, {semantic_hit("s", 0.9, "Garden")}, 10);
  ASSERT_EQ(fused.size(), 3u);
  for (const auto& r : fused) EXPECT_EQ(semantic_group_for_result(r.page.area), "work/acme");

  // With two lexical hits no group is looked for.
  fused = fuse_hybrid_results({hit("m", 3, "Work/Acme"), hit("n", 2, "work/acme")},
                              {semantic_hit("s", 0.9, "Garden")}, 10);
  EXPECT_EQ(fused.size(), 3u);
  // Hits without an area form the empty group, which can be dominant.
  fused = fuse_hybrid_results({hit("a", 3), hit("b", 2), hit("c", 1, "Else")},
                              {semantic_hit("s", 0.9, "Garden"), semantic_hit("t", 0.8)}, 10);
  ASSERT_EQ(fused.size(), 3u);
  for (const auto& r : fused) EXPECT_EQ(r.page.area, "");
}

TEST(HybridFusion, TiesGoByUpdateTimeThenTitle) {
  auto fused = fuse_hybrid_results({}, {}, 10);
  EXPECT_TRUE(fused.empty());
  auto older = semantic_hit("o", 0.9);
  older.page.updated_at = "2025";
  auto newer = semantic_hit("n", 0.9);
  newer.page.updated_at = "2026";
  // Both at rank 0 of their side: a lexical and a semantic hit of equal fused score.
  auto lex = hit("l", 0);
  fused = fuse_hybrid_results({lex}, {older, newer}, 10);
  ASSERT_EQ(fused.size(), 3u);
  EXPECT_EQ(fused[0].page.id, "o");  // 18 + 760/61 beats the lexical 620/61
}

// ---- The search with a provider ------------------------------------------------------------

class HybridSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.root = dir_.path() / "memory";
    put("kayak", "Kayak trip", "We rented a kayak and paddled for hours.");
    put("lake", "Lake cabin", "Nothing about boats here, only the cabin by the water.");
    put("budget", "Budget", "Quarterly numbers for the kayak shop.");
  }
  void put(const std::string& id, const std::string& title, const std::string& body) {
    const auto path = config_.root / "wiki" / "notes" / (id + ".md");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "---\nid: " << id << "\ntitle: " << title
                        << "\nupdatedAt: '2026-01-01T00:00:00+00:00'\n---\n"
                        << body << "\n";
  }
  MemoryWorkspace workspace() const { return *MemoryWorkspace::create(config_); }

  testsupport::TempDir dir_;
  WorkspaceConfig config_;
};

TEST_F(HybridSearch, AQuerySharingNoWordFindsThePageScriptedToItsVector) {
  auto scripted = std::make_shared<ScriptedEmbeddingProvider>();
  scripted->passages = {{"Lake cabin", {1, 0, 0}}, {"Kayak trip", {0, 1, 0}}};
  scripted->fallback = EmbeddingVector{0, 0, 1};
  scripted->queries_script = {{"waterside", {1, 0.1f, 0}}};
  ScopedEmbeddingProvider scoped(scripted);
  for (const bool exhaustive : {false, true}) {
    auto results = exhaustive ? exhaustive_memory_search(workspace(), "  waterside retreat ", 10)
                              : search_memory(workspace(), "  waterside retreat ", 10);
    ASSERT_TRUE(results) << results.error().message();
    ASSERT_FALSE(results->empty()) << exhaustive;
    const auto& r = (*results)[0];
    EXPECT_EQ(r.page.id, "lake");
    EXPECT_EQ(r.matched_on.back(), "local_embeddings");
    EXPECT_EQ(r.signals.back().label, "local_embedding");
    EXPECT_EQ(r.signals.back().mode, SignalMode::Vector);
    EXPECT_EQ(classify_search_mode(*results), SearchMode::Hybrid);
    for (std::size_t i = 1; i < results->size(); ++i)
      EXPECT_NE((*results)[i].matched_on.back(), "local_embeddings");
  }
  EXPECT_EQ(scripted->queries().back(), "waterside retreat");
  EXPECT_TRUE(std::filesystem::exists(config_.root / "index" / "embeddings.json"));
}

TEST_F(HybridSearch, StubProviderKeepsEverySearchLexical) {
  auto results = search_memory(workspace(), "kayak", 10);
  ASSERT_TRUE(results);
  ASSERT_GE(results->size(), 2u);
  EXPECT_EQ(classify_search_mode(*results), SearchMode::Lexical);
  for (const auto& r : *results) {
    for (const auto& m : r.matched_on) EXPECT_NE(m, "local_embeddings");
  }
  EXPECT_FALSE(std::filesystem::exists(config_.root / "index" / "embeddings.json"));
}

TEST_F(HybridSearch, ALowLexicalHitCanRiseWhenTheVectorSideFindsIt) {
  // 60 pages match "harbor" lexically; the candidate pool is 50, and the vector side picks the
  // weakest lexical match.
  for (int i = 0; i < 60; ++i) {
    std::string body = "harbor";
    for (int k = 0; k < 60 - i; ++k) body += " harbor";
    put("p" + std::to_string(100 + i), "Note " + std::to_string(100 + i), body);
  }
  auto scripted = std::make_shared<ScriptedEmbeddingProvider>();
  scripted->passages = {{"Note 159", {1, 0}}};
  scripted->fallback = EmbeddingVector{0, 1};
  scripted->queries_script = {{"harbor", {1, 0}}};
  ScopedEmbeddingProvider scoped(scripted);
  auto results = search_memory(workspace(), "harbor", 5);
  ASSERT_TRUE(results) << results.error().message();
  ASSERT_FALSE(results->empty());
  EXPECT_EQ((*results)[0].page.id, "p159");
  EXPECT_THAT((*results)[0].matched_on, ::testing::Contains("local_embeddings"));
}

TEST_F(HybridSearch, FusedHitsKeepTheExcerptsAndDetailsOfTheLexicalSearch) {
  put("kayak2", "Kayak club", "The kayak club meets on Sundays; bring a paddle and a kayak.");
  put("paddle", "Kayak paddle", "Kayak paddle.");
  const auto lexical = search_memory(workspace(), "kayak paddle", 10);
  ASSERT_TRUE(lexical);
  ASSERT_GE(lexical->size(), 2u);
  auto hashing = std::make_shared<testsupport::HashingEmbeddingProvider>();
  ScopedEmbeddingProvider scoped(hashing);
  const auto hybrid = search_memory(workspace(), "kayak paddle", 10);
  ASSERT_TRUE(hybrid);
  EXPECT_EQ(classify_search_mode(*hybrid), SearchMode::Hybrid);
  std::size_t compared = 0;
  for (const auto& h : *hybrid) {
    for (const auto& l : *lexical) {
      if (l.page.id != h.page.id) continue;
      ++compared;
      EXPECT_EQ(h.excerpt, l.excerpt) << h.page.id;
      for (const auto& signal : l.signals) {
        const auto same = std::find_if(h.signals.begin(), h.signals.end(),
                                       [&](const auto& s) { return s.label == signal.label; });
        ASSERT_NE(same, h.signals.end()) << signal.label;
        EXPECT_EQ(same->detail, signal.detail) << signal.label;
      }
    }
  }
  EXPECT_GE(compared, 2u);
}

}  // namespace
}  // namespace zentova::memory
