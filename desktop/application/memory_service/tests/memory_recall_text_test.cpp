#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "desktop/application/memory_service/memory_recall.hpp"
#include "desktop/application/memory_service/memory_snapshot_cache.hpp"

namespace zentova::app::memory_service {
namespace {

namespace mem = zentova::memory;

mem::MemorySearchResult hit(std::string id, std::string title, std::string path) {
  mem::MemorySearchResult r;
  r.page.id = std::move(id);
  r.page.title = std::move(title);
  r.page.relative_path = std::move(path);
  r.page.area = "work";
  r.page.category = "fact";
  r.page.knowledge_section = mem::MemoryKnowledgeSection::Projects;
  r.score = 3.14159;
  return r;
}

mem::MemoryBriefEntry entry(std::string id, std::string title, std::string path, std::string text) {
  mem::MemoryBriefEntry e;
  e.page.id = std::move(id);
  e.page.title = std::move(title);
  e.page.relative_path = std::move(path);
  e.text = std::move(text);
  e.why = "high importance";
  e.score = 40;
  return e;
}

mem::MemoryRetrievalPack sample_pack() {
  mem::MemoryRetrievalPack pack;
  pack.query_frame.normalized_query = "alpha budget";
  pack.query_frame.terms = {"alpha", "budget"};
  pack.limit = 10;
  auto first = hit("a", "Alpha plan", "projects/alpha/plan.md");
  first.page.summary = " The plan ";
  first.excerpt = " Budget 40k ";
  first.matched_on = {"alpha", "budget"};
  for (int i = 0; i < 5; ++i)
    first.signals.push_back(mem::MemorySearchSignal::make("title", "d", 1.0 + i));
  pack.results = {first, hit("b", "Soup", "projects/alphabet/soup.md"),
                  hit("c", "Root", "projects/alpha")};
  pack.brief.entries = {
      entry("a", "Alpha plan", "projects/alpha/plan.md", " The plan. Links: leads Ana "),
      entry("b", "Soup", "projects/alphabet/soup.md", "Soup")};
  mem::MemoryRepairHint hint;
  hint.source_page_id = "a";
  hint.target_page_id = "c";
  hint.hint = "Alpha plan supersedes Root";
  hint.evidence = "  ";
  mem::MemoryRepairHint outside = hint;
  outside.target_page_id = "b";
  outside.evidence = " seen ";
  pack.repair_hints = {hint, outside};
  for (int i = 0; i < 9; ++i) {
    mem::MemoryGraphContextEdge edge;
    edge.source_page_id = "a";
    edge.source_title = "Alpha plan";
    edge.relation = "rel" + std::to_string(i);
    if (i == 0) {
      edge.target_page_id = "c";
      edge.target_title = "Root";
      edge.confidence = 80;
      edge.source = "user";
    } else if (i == 1) {
      edge.target_page_id = "b";
    }
    pack.graph_context.push_back(edge);
  }
  return pack;
}

TEST(MemoryRecallTextTest, GlanceText) {
  EXPECT_EQ(format_memory_glance_resource(sample_pack()),
            "Memory Glance\nQuery: alpha budget\nFrame: terms [alpha, budget]; intents [general "
            "recall]\nReturned memories: 3\n\n"
            "Use guidance: carry forward only memories that directly affect this turn; ignore "
            "stale or unrelated matches.\n\n"
            "Likely relevant context:\n"
            "- Alpha plan (a): The plan. Links: leads Ana\n  Why returned: high importance; score "
            "40.0\n"
            "- Soup (b): Soup\n  Why returned: high importance; score 40.0\n\n"
            "Repair/current-truth hints:\n- Alpha plan supersedes Root\n- Alpha plan supersedes "
            "Root\n  Evidence: seen\n\n"
            "Evidence returned:\n"
            "1. Alpha plan (a)\n   Score: 3.1\n   Why returned: matched on alpha, budget; signals "
            "title +1.0, title +2.0, title +3.0\n   Section: Projects, Area: work, Category: "
            "fact\n   Summary: The plan\n   Excerpt: Budget 40k\n\n"
            "2. Soup (b)\n   Score: 3.1\n   Why returned: matched on none; signals none\n   "
            "Section: Projects, Area: work, Category: fact\n\n"
            "3. Root (c)\n   Score: 3.1\n   Why returned: matched on none; signals none\n   "
            "Section: Projects, Area: work, Category: fact\n\n");
}

TEST(MemoryRecallTextTest, RecallTextAndFolderFilter) {
  auto pack = sample_pack();
  filter_retrieval_pack_to_folder(pack, "projects/alpha");
  ASSERT_EQ(pack.results.size(), 2u);  // not projects/alphabet
  ASSERT_EQ(pack.brief.entries.size(), 1u);
  EXPECT_EQ(pack.brief.entries[0].text, " The plan");
  ASSERT_EQ(pack.graph_context.size(), 1u);  // a -> c only; no target or outside dropped
  ASSERT_EQ(pack.repair_hints.size(), 1u);
  const std::string text = format_memory_recall_resource(pack);
  EXPECT_THAT(text,
              testing::StartsWith(
                  "Memory retrieval pack\nQuery: alpha budget\nFrame: terms [alpha, budget]; "
                  "intents [general recall]\n\n"
                  "Working memory brief:\n- Alpha plan: The plan (high importance)\n\n"
                  "Repair/current-truth hints:\n- Alpha plan supersedes Root\n\n"
                  "Graph context:\n- Alpha plan --rel0--> Root confidence=80 source=user\n\n"
                  "Memory recall mode: lexical scorer (local embeddings unavailable or no "
                  "semantic hit)\nQuery: alpha budget\nFound 2 memories:\n\n1. Alpha plan (a)"));

  auto unfiltered = sample_pack();
  const std::string all = format_memory_recall_resource(unfiltered);
  EXPECT_THAT(all, testing::HasSubstr("- Alpha plan --rel1--> b\n- Alpha plan --rel2--> unknown "
                                      "target\n"));
  EXPECT_THAT(all, testing::HasSubstr("--rel5-->"));
  EXPECT_THAT(all, testing::Not(testing::HasSubstr("--rel6-->")));  // six edges at most
}

TEST(MemoryRecallTextTest, ToolLimits) {
  using core::Json;
  EXPECT_EQ(tool_limit(Json{{"limit", 4}}), 4u);
  EXPECT_EQ(tool_limit(Json{{"limit", 0}}), 0u);
  for (const Json& bad : {Json{{"limit", -3}}, Json{{"limit", 2.5}}, Json{{"limit", "4"}},
                          Json::object(), Json::array()}) {
    EXPECT_FALSE(tool_limit(bad)) << bad.dump();
  }
}

// Requests during a rebuild cost one more rebuild in all, which reads the generation anew.
TEST(MemorySnapshotCacheTest, RequestsDuringARebuildFoldIntoOne) {
  std::mutex mutex;
  std::vector<std::uint64_t> warmed;
  std::atomic<bool> release{false};
  std::atomic<int> invalidated{0};
  register_memory_snapshot_cache_hooks(
      [&] { ++invalidated; },
      [&](std::uint64_t generation) {
        {
          std::lock_guard lock(mutex);
          warmed.push_back(generation);
        }
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
  start_memory_snapshot_warmup();
  while (true) {
    std::lock_guard lock(mutex);
    if (!warmed.empty()) break;
  }
  for (int i = 0; i < 10; ++i) start_memory_snapshot_warmup();
  invalidate_and_warm_memory_snapshot_cache();
  const auto generation = memory_snapshot_cache_generation();
  EXPECT_EQ(invalidated.load(), 1);
  release = true;
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (warmed.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(mutex);
  ASSERT_EQ(warmed.size(), 2u);
  EXPECT_EQ(warmed[1], generation);
  register_memory_snapshot_cache_hooks(nullptr, nullptr);
}

}  // namespace
}  // namespace zentova::app::memory_service
