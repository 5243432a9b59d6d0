// The embedding atlas: neighbours, clusters and coordinates of an index, and the workspace's atlas
// with its unavailable form.

#include "modules/zentova-memory/embedding/embedding_atlas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "modules/zentova-memory/embedding/embedding_store.hpp"
#include "modules/zentova-memory/embedding/tests/embedding_test_util.hpp"
#include "modules/zentova-memory/embedding/vector_math.hpp"
#include "testsupport/memory_embeddings/test_embedding_providers.hpp"

namespace zentova::memory {
namespace {

using test::put;
using test::slurp;
using testsupport::HashingEmbeddingProvider;
using testsupport::ScopedEmbeddingProvider;

MemoryEmbeddingIndex index_of(std::vector<std::pair<std::string, std::vector<float>>> vectors) {
  MemoryEmbeddingIndex index;
  index.model_id = "m";
  index.generated_at = "g";
  index.dimension = vectors.empty() ? 0 : vectors.front().second.size();
  for (auto& [id, v] : vectors) index.entries.push_back({id, "u-" + id, "h", std::move(v)});
  return index;
}

const MemoryEmbeddingAtlasPoint& point(const MemoryEmbeddingAtlas& atlas, std::string_view id) {
  for (const auto& p : atlas.points) {
    if (p.page_id == id) return p;
  }
  ADD_FAILURE() << "no point " << id;
  return atlas.points.front();
}

TEST(EmbeddingAtlas, EmptyAndSinglePoint) {
  auto empty = index_of({});
  empty.dimension = 7;
  const auto none = build_embedding_atlas(empty, {});
  EXPECT_EQ(none.status, MemoryEmbeddingAtlasStatus::Ready);
  EXPECT_TRUE(none.points.empty());
  EXPECT_TRUE(none.clusters.empty());
  EXPECT_EQ(none.dimension, 7u);
  EXPECT_EQ(none.generated_at, "g");

  const auto one = build_embedding_atlas(index_of({{"a", {1, 2, 3}}}), {});
  ASSERT_EQ(one.points.size(), 1u);
  EXPECT_EQ(one.points[0].x, 0.f);
  EXPECT_EQ(one.points[0].y, 0.f);
  EXPECT_EQ(one.points[0].z, 0.f);
  EXPECT_TRUE(one.points[0].neighbors.empty());
  ASSERT_EQ(one.clusters.size(), 1u);
  EXPECT_EQ(one.clusters[0].id, 0u);
  EXPECT_EQ(one.clusters[0].size, 1u);
  EXPECT_EQ(one.points[0].title, "a");
  EXPECT_EQ(one.points[0].updated_at, "u-a");
}

TEST(EmbeddingAtlas, IdenticalVectorsShareAClusterAtTheOrigin) {
  const auto atlas = build_embedding_atlas(index_of({{"b", {1, 2, 3}}, {"a", {1, 2, 3}}}), {});
  ASSERT_EQ(atlas.points.size(), 2u);
  EXPECT_EQ(atlas.points[0].page_id, "a");  // ascending page ids
  for (const auto& p : atlas.points) {
    EXPECT_EQ(p.x, 0.f);
    ASSERT_EQ(p.neighbors.size(), 1u);
    EXPECT_EQ(p.neighbors[0].similarity, 1.f);
  }
  ASSERT_EQ(atlas.clusters.size(), 1u);
  EXPECT_EQ(atlas.clusters[0].page_ids, (std::vector<std::string>{"a", "b"}));
}

TEST(EmbeddingAtlas, StrongLinksStartAtExactly055) {
  // Cosines of exactly 27/50 and 11/20.
  const auto weak =
      build_embedding_atlas(index_of({{"a", {1, 0, 0, 0, 0, 0}}, {"b", {27, 42, 2, 1, 1, 1}}}), {});
  EXPECT_EQ(weak.clusters.size(), 2u);
  ASSERT_EQ(weak.points[0].neighbors.size(), 1u);
  EXPECT_EQ(weak.points[0].neighbors[0].page_id, "b");
  EXPECT_FLOAT_EQ(weak.points[0].neighbors[0].similarity, 0.54f);
  EXPECT_EQ(weak.points[1].neighbors[0].page_id, "a");

  const auto strong =
      build_embedding_atlas(index_of({{"a", {1, 0, 0, 0, 0}}, {"b", {11, 15, 7, 2, 1}}}), {});
  ASSERT_EQ(strong.clusters.size(), 1u);
  EXPECT_EQ(strong.clusters[0].size, 2u);
  EXPECT_FLOAT_EQ(strong.points[0].neighbors[0].similarity, 0.55f);
}

TEST(EmbeddingAtlas, OneWayLinksDoNotJoinClusters) {
  // b, c, d, e, f lie close together; a leans towards b but is nobody's top four.
  const auto atlas = build_embedding_atlas(index_of({
                                               {"a", {1, 1, 0, 0, 0, 0}},
                                               {"b", {1, 0, 0, 0, 0, 0}},
                                               {"c", {1, 0, 0.1f, 0, 0, 0}},
                                               {"d", {1, 0, 0, 0.1f, 0, 0}},
                                               {"e", {1, 0, 0, 0, 0.1f, 0}},
                                               {"f", {1, 0, 0, 0, 0, 0.1f}},
                                           }),
                                           {});
  const auto& a = point(atlas, "a");
  ASSERT_FALSE(a.neighbors.empty());
  EXPECT_EQ(a.neighbors[0].page_id, "b");
  EXPECT_LE(a.neighbors.size(), 4u);
  const auto& b = point(atlas, "b");
  EXPECT_EQ(b.neighbors.size(), 4u);
  for (const auto& n : b.neighbors) EXPECT_NE(n.page_id, "a");
  EXPECT_NE(a.cluster_id, b.cluster_id);
  EXPECT_EQ(atlas.clusters.size(), 2u);
  EXPECT_EQ(atlas.clusters[0].page_ids, std::vector<std::string>{"a"});
  EXPECT_EQ(atlas.clusters[1].size, 5u);
}

TEST(EmbeddingAtlas, CoordinatesAreScaledToOneAndDoNotDependOnThreads) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 1);
  std::vector<std::pair<std::string, std::vector<float>>> vectors;
  for (int i = 0; i < 300; ++i) {
    std::vector<float> v(48);
    for (auto& x : v) x = noise(rng);
    vectors.emplace_back("p" + std::to_string(1000 + i), std::move(v));
  }
  const auto index = index_of(vectors);
  const auto one = build_embedding_atlas(index, {}, AtlasOptions{1});
  const auto many = build_embedding_atlas(index, {}, AtlasOptions{5});
  float largest = 0;
  for (std::size_t i = 0; i < one.points.size(); ++i) {
    const auto& p = one.points[i];
    const auto& q = many.points[i];
    for (const float c : {p.x, p.y, p.z}) {
      EXPECT_LE(std::abs(c), 1.f);
      largest = std::max(largest, std::abs(c));
    }
    EXPECT_EQ(std::tie(p.x, p.y, p.z, p.cluster_id), std::tie(q.x, q.y, q.z, q.cluster_id));
    ASSERT_EQ(p.neighbors.size(), q.neighbors.size());
    for (std::size_t k = 0; k < p.neighbors.size(); ++k) {
      EXPECT_EQ(p.neighbors[k].page_id, q.neighbors[k].page_id);
      EXPECT_EQ(p.neighbors[k].similarity, q.neighbors[k].similarity);
      // Similarity is symmetric to the bit.
      const auto& other = point(one, p.neighbors[k].page_id);
      for (const auto& back : other.neighbors) {
        if (back.page_id == p.page_id) {
          EXPECT_EQ(back.similarity, p.neighbors[k].similarity);
        }
      }
    }
  }
  EXPECT_EQ(largest, 1.f);
}

TEST(EmbeddingAtlas, PointsShowTheirPagesOrFallBack) {
  AtlasPageMap map;
  map["a"] = AtlasPageMeta{"  ", std::optional<std::string>("Travel"), MemoryEntityKind::Place,
                           MemoryKnowledgeSection::Areas, ""};
  map["b"] = AtlasPageMeta{"Bee", std::nullopt, MemoryEntityKind::Person,
                           MemoryKnowledgeSection::Projects, "2026-03-01"};
  const auto atlas =
      build_embedding_atlas(index_of({{"a", {1, 0}}, {"b", {0, 1}}, {"c", {1, 1}}}), map);
  EXPECT_EQ(point(atlas, "a").title, "a");
  EXPECT_EQ(point(atlas, "a").updated_at, "u-a");
  EXPECT_EQ(point(atlas, "a").category, "Travel");
  EXPECT_EQ(point(atlas, "b").title, "Bee");
  EXPECT_EQ(point(atlas, "b").updated_at, "2026-03-01");
  const auto& c = point(atlas, "c");
  EXPECT_EQ(c.title, "c");
  EXPECT_FALSE(c.entity_kind);
  EXPECT_FALSE(c.category);
  EXPECT_FALSE(c.knowledge_section);
  const auto json = to_ordered_json(atlas);
  const std::string head = R"({"pageId":"c","title":"c","entityKind":null,"category":null,)"
                           R"("knowledgeSection":null,"updatedAt":"u-c","x":)";
  EXPECT_EQ(json["points"][2].dump().substr(0, head.size()), head);
  EXPECT_EQ(json["points"][2]["neighbors"].dump(),
            R"([{"pageId":"a","similarity":0.70710677},{"pageId":"b","similarity":0.70710677}])");
  EXPECT_EQ(json["points"][1]["entityKind"], "person");
  EXPECT_EQ(json["points"][0]["knowledgeSection"], "areas");
}

TEST(EmbeddingAtlas, PageMapTrimsCategoriesAndSkipsArchivedPages) {
  WikiPage live;
  live.id = "x";
  live.title = "X";
  live.category = "  health \n";
  WikiPage blank = live;
  blank.id = "y";
  blank.category = "   ";
  WikiPage archived = live;
  archived.id = "z";
  archived.archived = true;
  const auto map = atlas_page_map({live, blank, archived});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("x").category, "health");
  EXPECT_FALSE(map.at("y").category);
}

class WorkspaceAtlas : public test::EmbeddingWorkspace {
 protected:
  void SetUp() override {
    EmbeddingWorkspace::SetUp();
    page("kayak", "Kayak trip", "We paddled the lake.", "category: ' outdoors '\n");
    page("lake", "Lake house", "We paddled on the lake house dock.");
  }
};

TEST_F(WorkspaceAtlas, StubWithoutStoredVectorsIsUnavailableWithTheProvidersMessage) {
  ::testing::internal::CaptureStderr();
  auto atlas = embedding_atlas(workspace());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(atlas);
  const std::string message = "Invalid input: " + std::string(kLocalEmbeddingsUnavailable);
  EXPECT_EQ(atlas->status, MemoryEmbeddingAtlasStatus::Unavailable);
  EXPECT_EQ(atlas->reason, message);
  EXPECT_EQ(atlas->model_id, kLocalEmbeddingModelId);
  EXPECT_EQ(err, "memory embedding atlas unavailable: " + message + "\n");
  EXPECT_EQ(to_ordered_json(*atlas).dump(),
            R"({"status":"unavailable","reason":")" + message + R"(","modelId":")" +
                std::string(kLocalEmbeddingModelId) +
                R"(","dimension":0,"generatedAt":null,"points":[],"clusters":[]})");
}

TEST_F(WorkspaceAtlas, IndexThatCannotBeReadOrWrittenGivesTheFixedReason) {
  const auto index_folder = config_.root / "index";
  struct Case {
    const char* name;
    std::function<bool()> make;
  };
  const Case cases[] = {
      {"truncated",
       [&] {
         put(index_path(), "{\"version\": 1,");
         return true;
       }},
      {"a folder",
       [&] {
         std::filesystem::create_directories(index_path());
         return true;
       }},
      {"read-only index folder", [&] { return test::freeze(index_folder); }},
  };
  for (const auto& c : cases) {
    if (!c.make()) continue;
    const std::string before = slurp(index_path());
    auto hashing = std::make_shared<HashingEmbeddingProvider>();
    ScopedEmbeddingProvider scoped(hashing);
    ::testing::internal::CaptureStderr();
    auto atlas = embedding_atlas(workspace());
    const std::string err = ::testing::internal::GetCapturedStderr();
    test::thaw(index_folder);
    ASSERT_TRUE(atlas) << c.name;
    EXPECT_EQ(atlas->status, MemoryEmbeddingAtlasStatus::Unavailable) << c.name;
    EXPECT_EQ(atlas->reason, std::string(kEmbeddingIndexUnreadable)) << c.name;
    EXPECT_EQ(err.rfind("memory embedding atlas unavailable: ", 0), 0u) << err;
    EXPECT_EQ(slurp(index_path()), before) << c.name;
    std::filesystem::remove_all(index_path());
  }
}

TEST_F(WorkspaceAtlas, ReadyWithAProviderAndArchivedPagesDropOut) {
  auto hashing = std::make_shared<HashingEmbeddingProvider>();
  ScopedEmbeddingProvider scoped(hashing);
  auto atlas = embedding_atlas(workspace());
  ASSERT_TRUE(atlas);
  ASSERT_EQ(atlas->status, MemoryEmbeddingAtlasStatus::Ready);
  ASSERT_EQ(atlas->points.size(), 2u);
  EXPECT_EQ(atlas->dimension, 384u);
  EXPECT_EQ(atlas->points[0].title, "Kayak trip");
  EXPECT_EQ(atlas->points[0].category, "outdoors");
  EXPECT_EQ(atlas->points[0].updated_at, "2026-01-01T00:00:00+00:00");
  const auto pages_now = pages();
  EXPECT_FLOAT_EQ(
      atlas->points[0].neighbors[0].similarity,
      static_cast<float>(embedding_cosine(hashing->vector_for(embedding_text(pages_now[0])),
                                          hashing->vector_for(embedding_text(pages_now[1])))));
  // The stub is enough while every vector is stored.
  ScopedEmbeddingProvider stub(std::make_shared<BgeLocalProvider>());
  page("lake", "Lake house", "Gone.", "archived: true\n");
  auto after = embedding_atlas(workspace());
  ASSERT_TRUE(after);
  ASSERT_EQ(after->status, MemoryEmbeddingAtlasStatus::Ready);
  ASSERT_EQ(after->points.size(), 1u);
  EXPECT_EQ(after->points[0].page_id, "kayak::n");
}

}  // namespace
}  // namespace zentova::memory

namespace zentova::memory {
namespace {

TEST(VectorMath, MachineFormGivesThePortableBitsWhateverTheOrderOfTheVectors) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0, 1);
  for (const std::size_t n : {0u, 3u, 15u, 16u, 17u, 384u, 1000u}) {
    std::vector<float> a(n), b(n);
    for (auto& x : a) x = noise(rng) * 1e3f;
    for (auto& x : b) x = noise(rng) * 1e-3f;
    EXPECT_EQ(dot_f32(a.data(), b.data(), n), dot_f32_portable(a.data(), b.data(), n)) << n;
    EXPECT_EQ(dot_f32(a.data(), b.data(), n), dot_f32(b.data(), a.data(), n)) << n;
  }
  const float x[] = {13, 14, 5, 3, 1};
  EXPECT_EQ(dot_f32(x, x, 5), 400.0);
}

}  // namespace
}  // namespace zentova::memory
