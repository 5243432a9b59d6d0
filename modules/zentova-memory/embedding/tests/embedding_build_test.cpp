// Embedding texts, their hashes, and building the index from pages and the stored index.

#include "modules/zentova-memory/embedding/embedding_build.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testsupport/memory_embeddings/test_embedding_providers.hpp"

namespace zentova::memory {
namespace {

using testsupport::HashingEmbeddingProvider;
using testsupport::ScriptedEmbeddingProvider;

WikiPage page(std::string id, std::string title, std::string updated = "2026-01-01") {
  WikiPage p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.updated_at = std::move(updated);
  return p;
}

TEST(EmbeddingText, JoinsTheNinePartsWithLineFeeds) {
  WikiPage p = page("a::1", "Title");
  p.summary = "Sum";
  p.body = "Body\ntext";
  p.area = "work/acme";
  p.category = "cat";
  p.tags = {"t1", "t2"};
  p.aliases = {"al"};
  p.values = {MemoryValue{"", MemoryValueKind::Fact, "k1", "s1", "x1"},
              MemoryValue{"", MemoryValueKind::Fact, "k2", "", "x2"}};
  p.ingest = MemoryIngestMetadata{};
  p.ingest->semantic_terms = {"alpha", "beta"};
  EXPECT_EQ(
      embedding_text(p),
      "Title\nSum\nBody\ntext\nwork/acme\ncat\nt1\nt2\nal\nk1\ns1\nx1\nk2\n\nx2\nalpha\nbeta");
  EXPECT_EQ(embedding_text(WikiPage{}), std::string(8, '\n'));
  p.ingest.reset();
  p.values.clear();
  EXPECT_EQ(embedding_text(p), "Title\nSum\nBody\ntext\nwork/acme\ncat\nt1\nt2\nal\n\n");
}

TEST(EmbeddingText, HashIsFnv1aIn16LowerCaseDigits) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"foobar", "85944171f73967e8"},
      {"\n\n\n\n\n\n\n\n", embedding_text_hash(embedding_text(WikiPage{}))},
  };
  for (const auto& [text, hex] : cases) EXPECT_EQ(embedding_text_hash(text), hex) << text;
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
}

class BuildTest : public ::testing::Test {
 protected:
  std::vector<WikiPage> pages_ = {page("b::2", "Beta"), page("a::1", "Alpha"),
                                  page("c::3", "Gamma")};
  HashingEmbeddingProvider hashing_{8};

  EmbeddingIndexBuild first() {
    auto build = build_embedding_index(pages_, std::nullopt, hashing_);
    EXPECT_TRUE(build);
    return std::move(*build);
  }
};

TEST_F(BuildTest, FirstBuildEmbedsEveryLivePageInOneBatchSortedById) {
  pages_[2].archived = true;
  const auto build = first();
  EXPECT_EQ(build.embedded, 2u);
  EXPECT_EQ(build.removed, 0u);
  ASSERT_EQ(hashing_.batches().size(), 1u);
  EXPECT_EQ(hashing_.batches()[0],
            (std::vector<std::string>{embedding_text(pages_[0]), embedding_text(pages_[1])}));
  ASSERT_EQ(build.index.entries.size(), 2u);
  EXPECT_EQ(build.index.entries[0].page_id, "a::1");
  EXPECT_EQ(build.index.entries[1].page_id, "b::2");
  EXPECT_EQ(build.index.entries[0].text_hash, embedding_text_hash(embedding_text(pages_[1])));
  EXPECT_EQ(build.index.dimension, 8u);
  EXPECT_EQ(build.index.version, 1u);
  EXPECT_EQ(build.index.model_id, kLocalEmbeddingModelId);
  EXPECT_NE(build.index.generated_at.find("+00:00"), std::string::npos);
}

TEST_F(BuildTest, NothingChangedStillAsksWithAnEmptyBatchAndReusesEveryVector) {
  auto previous = first();
  hashing_.clear_records();
  auto again = build_embedding_index(pages_, previous.index, hashing_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->embedded, 0u);
  EXPECT_EQ(again->removed, 0u);
  EXPECT_EQ(hashing_.batches(), std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(again->index.entries, previous.index.entries);
}

TEST_F(BuildTest, OnlyChangedPagesAreSentAgain) {
  auto previous = first();
  struct Case {
    const char* name;
    std::function<void(std::vector<WikiPage>&, MemoryEmbeddingIndex&)> change;
    std::vector<std::string> resent;  // page ids
    std::size_t removed;
  };
  const Case cases[] = {
      {"time changed, same text",
       [](auto& p, auto&) { p[0].updated_at = "2026-02-02"; },
       {"b::2"},
       0},
      {"text changed, same time", [](auto& p, auto&) { p[1].body = "new"; }, {"a::1"}, 0},
      {"stored vector empty", [](auto&, auto& i) { i.entries[2].vector.clear(); }, {"c::3"}, 0},
      {"archived", [](auto& p, auto&) { p[0].archived = true; }, {}, 1},
      {"deleted", [](auto& p, auto&) { p.erase(p.begin()); }, {}, 1},
      {"new page", [](auto& p, auto&) { p.push_back(page("d::4", "Delta")); }, {"d::4"}, 0},
      {"version 2", [](auto&, auto& i) { i.version = 2; }, {"b::2", "a::1", "c::3"}, 0},
      {"other model", [](auto&, auto& i) { i.model_id = "other"; }, {"b::2", "a::1", "c::3"}, 0},
  };
  for (const auto& c : cases) {
    auto pages = pages_;
    auto stored = previous.index;
    c.change(pages, stored);
    hashing_.clear_records();
    auto build = build_embedding_index(pages, stored, hashing_);
    ASSERT_TRUE(build) << c.name;
    std::vector<std::string> expected;
    for (const auto& id : c.resent) {
      for (const auto& p : pages) {
        if (p.id == id) expected.push_back(embedding_text(p));
      }
    }
    ASSERT_EQ(hashing_.batches().size(), 1u) << c.name;
    EXPECT_EQ(hashing_.batches()[0], expected) << c.name;
    EXPECT_EQ(build->embedded, c.resent.size()) << c.name;
    EXPECT_EQ(build->removed, c.removed) << c.name;
  }
}

TEST_F(BuildTest, RemovedCountsDistinctStoredIds) {
  auto previous = first();
  previous.index.entries.push_back(previous.index.entries[0]);  // "a::1" twice
  previous.index.entries.push_back({"gone::1", "t", "h", {1, 0, 0, 0, 0, 0, 0, 0}});
  previous.index.entries.push_back({"gone::1", "t", "h", {1, 0, 0, 0, 0, 0, 0, 0}});
  auto build = build_embedding_index(pages_, previous.index, hashing_);
  ASSERT_TRUE(build);
  EXPECT_EQ(build->removed, 1u);
  EXPECT_EQ(build->index.entries.size(), 3u);
}

TEST_F(BuildTest, ProviderAnswersThatCannotBeStoredFailTheBuild) {
  const std::string inconsistent(kInconsistentEmbeddingDimensions);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(std::vector<EmbeddingVector>&)> tamper;
    std::string message;
  };
  const Case cases[] = {
      {"too few", [](auto& v) { v.pop_back(); },
       "Invalid input: Local embedding model returned 2 vectors for 3 pages."},
      {"too many", [](auto& v) { v.push_back({1}); },
       "Invalid input: Local embedding model returned 4 vectors for 3 pages."},
      {"wrong length",
       [](auto& v) {
         v[2] = {1, 2};
       },
       "Invalid input: " + inconsistent},
      {"NaN", [&](auto& v) { v[1][0] = nan; }, "Invalid input: " + inconsistent},
      {"infinity", [&](auto& v) { v[0][2] = inf; }, "Invalid input: " + inconsistent},
      {"empty vector after the first", [](auto& v) { v[2].clear(); },
       "Invalid input: " + inconsistent},
      // The first vector (by page id) empty: lengths are not compared, but every component must
      // still be finite, or the file could not be read back.
      {"NaN behind an empty first vector",
       [&](auto& v) {
         v[1].clear();
         v[0][1] = nan;
       },
       "Invalid input: " + inconsistent},
  };
  for (const auto& c : cases) {
    ScriptedEmbeddingProvider scripted;
    scripted.fallback = EmbeddingVector{1, 2, 3};
    scripted.tamper = c.tamper;
    auto build = build_embedding_index(pages_, std::nullopt, scripted);
    ASSERT_FALSE(build) << c.name;
    EXPECT_EQ(build.error().message(), c.message) << c.name;
  }
}

TEST_F(BuildTest, AnEmptyFirstVectorLeavesTheDimensionZero) {
  ScriptedEmbeddingProvider scripted;
  scripted.passages = {{"Alpha", {}}};
  scripted.fallback = EmbeddingVector{1, 2, 3};
  auto build = build_embedding_index(pages_, std::nullopt, scripted);
  ASSERT_TRUE(build) << build.error().message();
  EXPECT_EQ(build->index.dimension, 0u);
}

TEST_F(BuildTest, AReusedNonFiniteVectorFailsTheBuild) {
  auto previous = first();
  previous.index.entries[1].vector[3] = std::numeric_limits<float>::infinity();
  auto build = build_embedding_index(pages_, previous.index, hashing_);
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().message(),
            "Invalid input: " + std::string(kInconsistentEmbeddingDimensions));
}

TEST_F(BuildTest, TheStubFailsOnlyWhenAVectorIsNeeded) {
  BgeLocalProvider stub;
  auto none = build_embedding_index({}, std::nullopt, stub);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->index.entries.size(), 0u);
  EXPECT_EQ(none->index.dimension, 0u);
  auto needed = build_embedding_index(pages_, std::nullopt, stub);
  ASSERT_FALSE(needed);
  EXPECT_EQ(needed.error().kind(), MemoryError::Kind::InvalidInput);
  EXPECT_EQ(needed.error().message(), "Invalid input: " + std::string(kLocalEmbeddingsUnavailable));
  // Every vector stored and current: the stub is enough.
  auto reused = build_embedding_index(pages_, first().index, stub);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->index.entries.size(), 3u);
}

TEST_F(BuildTest, PlanKnowsWhenTheStoredIndexIsTheResult) {
  const auto built = first();
  const auto hashes = embedding_text_hashes(pages_);
  auto plan = plan_embedding_index(pages_, hashes, &built.index, kLocalEmbeddingModelId);
  EXPECT_TRUE(plan.unchanged);
  auto unsorted = built.index;
  std::swap(unsorted.entries[0], unsorted.entries[1]);
  plan = plan_embedding_index(pages_, hashes, &unsorted, kLocalEmbeddingModelId);
  EXPECT_FALSE(plan.unchanged);
  EXPECT_TRUE(plan.queued.empty());
  plan = plan_embedding_index(pages_, hashes, &built.index, "other");
  EXPECT_FALSE(plan.usable);
  EXPECT_EQ(plan.queued.size(), 3u);
}

TEST(EmbeddingProvider, ModelInputsAreTrimmedAndPrefixed) {
  EXPECT_EQ(passage_model_input("  a b \n"), "passage: a b");
  EXPECT_EQ(query_model_input("\tWho? "), "query: Who?");
}

}  // namespace
}  // namespace zentova::memory
