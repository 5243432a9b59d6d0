// Keeping index/embeddings.json current: reads, refreshes that write only on change, the warm-up,
// and what the file system and providers can do wrong.

#include "modules/zentova-memory/embedding/embedding_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "modules/zentova-memory/embedding/tests/embedding_test_util.hpp"
#include "testsupport/memory_embeddings/test_embedding_providers.hpp"

namespace zentova::memory {
namespace {

using test::mtime_ns;
using test::put;
using test::slurp;
using testsupport::HashingEmbeddingProvider;
using testsupport::ScopedEmbeddingProvider;
using testsupport::ScriptedEmbeddingProvider;

class EmbeddingStore : public test::EmbeddingWorkspace {
 protected:
  void SetUp() override {
    EmbeddingWorkspace::SetUp();
    page("kayak", "Kayak trip", "We paddled the lake.");
    page("budget", "Budget", "Quarterly numbers.");
    page("old", "Old note", "Archived words.", "archived: true\n");
  }

  Result<EmbeddingIndexBuild, MemoryError> refresh(const LocalEmbeddingProvider& provider) {
    return read_or_rebuild_embedding_index(workspace(), pages(), provider);
  }

  HashingEmbeddingProvider hashing_;
};

TEST_F(EmbeddingStore, FirstRefreshWritesSortedFileSecondLeavesIt) {
  auto first = refresh(hashing_);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->embedded, 2u);
  const std::string written = slurp(index_path());
  auto stored = parse_embedding_index(written);
  ASSERT_TRUE(stored);
  EXPECT_EQ(written, embedding_index_json(*stored));
  ASSERT_EQ(stored->entries.size(), 2u);
  EXPECT_EQ(stored->entries[0].page_id, "budget::n");
  EXPECT_EQ(stored->entries[1].page_id, "kayak::n");
  EXPECT_EQ(stored->dimension, 384u);
  EXPECT_EQ(test::mode_of_file(index_path()), 0600u);

  const auto before = mtime_ns(index_path());
  hashing_.clear_records();
  ::usleep(20000);
  auto second = refresh(hashing_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->embedded, 0u);
  EXPECT_EQ(second->removed, 0u);
  EXPECT_EQ(hashing_.batches(), std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(mtime_ns(index_path()), before);
  EXPECT_EQ(slurp(index_path()), written);
  // The index handed back is of now; the file keeps its time.
  EXPECT_EQ(second->index.entries, stored->entries);
}

TEST_F(EmbeddingStore, EditedPageAloneIsSentAndArchivingCountsOneStale) {
  ASSERT_TRUE(refresh(hashing_));
  page("kayak", "Kayak trip", "We paddled the river instead.");
  hashing_.clear_records();
  auto edited = refresh(hashing_);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->embedded, 1u);
  ASSERT_EQ(hashing_.batches().size(), 1u);
  ASSERT_EQ(hashing_.batches()[0].size(), 1u);
  EXPECT_NE(hashing_.batches()[0][0].find("river"), std::string::npos);

  page("budget", "Budget", "Quarterly numbers.", "archived: true\n");
  auto archived = refresh(hashing_);
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->removed, 1u);
  auto stored = parse_embedding_index(slurp(index_path()));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->entries.size(), 1u);
  EXPECT_EQ(stored->entries[0].page_id, "kayak::n");
}

TEST_F(EmbeddingStore, StubProviderNeedsEveryVectorStored) {
  BgeLocalProvider stub;
  auto missing = refresh(stub);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Invalid input: " + std::string(kLocalEmbeddingsUnavailable));
  EXPECT_FALSE(std::filesystem::exists(index_path()));
  // Once the vectors are stored the stub reuses them.
  ASSERT_TRUE(refresh(hashing_));
  auto reused = refresh(stub);
  ASSERT_TRUE(reused) << reused.error().message();
  EXPECT_EQ(reused->index.entries.size(), 2u);
}

TEST_F(EmbeddingStore, NoLivePagesAndNoFileWritesNothingButTheWarmUpDoes) {
  std::filesystem::remove_all(config_.root / "wiki" / "notes");
  BgeLocalProvider stub;
  auto refreshed = refresh(stub);
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(refreshed->index.entries.empty());
  EXPECT_FALSE(std::filesystem::exists(index_path()));

  auto status = ensure_local_embedding_index(workspace());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->entry_count, 0u);
  EXPECT_EQ(status->dimension, 0u);
  EXPECT_EQ(status->model_id, kLocalEmbeddingModelId);
  EXPECT_EQ(status->index_path, index_path().string());
  EXPECT_EQ(embedding_status_line(*status),
            "Initialized local memory embeddings: 0 page(s), 0 rebuilt, 0 stale removed, "
            "dimension 0");
  auto stored = parse_embedding_index(slurp(index_path()));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->entries.empty());
  EXPECT_EQ(stored->generated_at, status->generated_at);
}

TEST_F(EmbeddingStore, WarmUpWritesEvenWhenNothingChanged) {
  auto hashing = std::make_shared<HashingEmbeddingProvider>();
  ScopedEmbeddingProvider scoped(hashing);
  auto first = ensure_local_embedding_index(workspace());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rebuilt, 2u);
  const auto before = mtime_ns(index_path());
  ::usleep(20000);
  auto second = ensure_local_embedding_index(workspace());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rebuilt, 0u);
  EXPECT_EQ(second->entry_count, 2u);
  EXPECT_EQ(second->dimension, 384u);
  EXPECT_NE(mtime_ns(index_path()), before);
  EXPECT_EQ(to_ordered_json(*second).dump().substr(0, 11), "{\"modelId\":");
}

TEST_F(EmbeddingStore, FilesThatCannotBeReadAreErrorsAndStayAsTheyAre) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    MemoryError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"truncated", [](auto& p) { put(p, "{\"version\": 1, \"modelId\""); },
       MemoryError::Kind::Json, "EOF while parsing an object"},
      {"no generatedAt",
       [](auto& p) { put(p, R"({"version":1,"modelId":"m","dimension":0,"entries":[]})"); },
       MemoryError::Kind::Json, "missing field `generatedAt`"},
      {"a folder", [](auto& p) { std::filesystem::create_directories(p); }, MemoryError::Kind::Io,
       "Is a directory"},
      {"not UTF-8", [](auto& p) { put(p, "{\"version\": \"\xff\"}"); }, MemoryError::Kind::Io,
       "valid UTF-8"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(index_path());
    c.make(index_path());
    const std::string before = slurp(index_path());
    auto loaded = load_embedding_index(workspace());
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind(), c.kind) << c.name;
    EXPECT_NE(loaded.error().message().find(c.message), std::string::npos)
        << c.name << ": " << loaded.error().message();
    EXPECT_NE(loaded.error().message().find(index_path().string()), std::string::npos);
    auto refreshed = refresh(hashing_);
    ASSERT_FALSE(refreshed) << c.name;
    EXPECT_EQ(refreshed.error(), loaded.error());
    EXPECT_EQ(slurp(index_path()), before) << c.name;
  }
  std::filesystem::remove_all(index_path());
  auto none = load_embedding_index(workspace());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(EmbeddingStore, UnstorableProviderAnswersWriteNothing) {
  ASSERT_TRUE(refresh(hashing_));
  const std::string before = slurp(index_path());
  page("kayak", "Kayak trip", "Changed so it needs a vector.");
  ScriptedEmbeddingProvider scripted;
  scripted.fallback = EmbeddingVector(384, 0.5f);
  for (const auto& tamper : std::vector<std::function<void(std::vector<EmbeddingVector>&)>>{
           [](auto& v) { v[0][7] = std::numeric_limits<float>::quiet_NaN(); },
           [](auto& v) { v[0].resize(3); },
           [](auto& v) { v.clear(); },
       }) {
    scripted.tamper = tamper;
    EXPECT_FALSE(refresh(scripted));
    EXPECT_EQ(slurp(index_path()), before);
  }
  scripted.tamper = nullptr;
  scripted.failure = MemoryError::invalid_input("engine down");
  auto failed = refresh(scripted);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Invalid input: engine down");
  EXPECT_EQ(slurp(index_path()), before);
}

TEST_F(EmbeddingStore, WriterRefusesNonFiniteComponents) {
  auto held = workspace().lock_for_writing();
  ASSERT_TRUE(held);
  MemoryEmbeddingIndex index;
  index.entries = {{"a", "t", "h", {}}, {"b", "t", "h", {std::numeric_limits<float>::infinity()}}};
  auto written = write_embedding_index(*held, index_path(), index);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "Invalid input: " + std::string(kInconsistentEmbeddingDimensions));
  EXPECT_FALSE(std::filesystem::exists(index_path()));
}

TEST_F(EmbeddingStore, ReadOnlyIndexFolderFailsTheWriteAndKeepsTheFile) {
  ASSERT_TRUE(refresh(hashing_));
  const std::string before = slurp(index_path());
  page("kayak", "Kayak trip", "Changed again.");
  if (!test::freeze(config_.root / "index")) GTEST_SKIP() << "no way to make a folder read-only";
  auto refreshed = refresh(hashing_);
  test::thaw(config_.root / "index");
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().kind(), MemoryError::Kind::Io);
  EXPECT_EQ(slurp(index_path()), before);
}

TEST_F(EmbeddingStore, TwoRefreshesAtOnceEmbedOnceAndLeaveAReadableFile) {
  const auto loaded = pages();
  std::vector<std::thread> threads;
  std::vector<std::optional<EmbeddingIndexBuild>> results(4);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      EmbeddingIndexCache cache;  // one per thread, as separate processes would have
      auto ws = workspace();
      auto r = cache.refresh(
          ws, std::make_shared<const std::vector<WikiPage>>(loaded),
          std::shared_ptr<const LocalEmbeddingProvider>(std::shared_ptr<void>(), &hashing_));
      if (r) results[t] = EmbeddingIndexBuild{*r->index, r->embedded, r->removed};
    });
  }
  for (auto& thread : threads) thread.join();
  std::size_t embedded = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    embedded += r->embedded;
  }
  EXPECT_EQ(embedded, 2u);
  std::size_t non_empty = 0;
  for (const auto& batch : hashing_.batches()) non_empty += !batch.empty();
  EXPECT_EQ(non_empty, 1u);
  auto stored = load_embedding_index(workspace());
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->entries.size(), 2u);
}

TEST_F(EmbeddingStore, CacheAnswersAnUnchangedRefreshWithoutAskingAgain) {
  EmbeddingIndexCache cache;
  auto hashing = std::make_shared<HashingEmbeddingProvider>();
  const auto loaded = std::make_shared<const std::vector<WikiPage>>(pages());
  auto ws = workspace();
  auto first = cache.refresh(ws, loaded, hashing);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->embedded, 2u);
  auto second = cache.refresh(ws, loaded, hashing);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->index, first->index);  // the same parsed index, not a copy
  EXPECT_EQ(hashing->batches().size(), 1u);
  // Another writer's file is read again.
  ::usleep(20000);
  auto other = read_or_rebuild_embedding_index(ws, pages(), ScriptedEmbeddingProvider{});
  ASSERT_TRUE(other);
  std::filesystem::remove(index_path());
  auto third = cache.refresh(ws, loaded, hashing);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->embedded, 2u);
  // A failing provider is asked again on the next refresh.
  std::filesystem::remove(index_path());
  auto scripted = std::make_shared<ScriptedEmbeddingProvider>();
  scripted->failure = MemoryError::invalid_input("down");
  EXPECT_FALSE(cache.refresh(ws, loaded, scripted));
  EXPECT_FALSE(cache.refresh(ws, loaded, scripted));
  EXPECT_EQ(scripted->batches().size(), 2u);
}

}  // namespace
}  // namespace zentova::memory
