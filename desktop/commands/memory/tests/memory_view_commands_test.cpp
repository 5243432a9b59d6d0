#include "desktop/commands/memory/memory_view_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_embeddings.hpp"
#include "desktop/application/memory_service/memory_snapshot_cache.hpp"
#include "desktop/application/memory_service/tests/memory_wiki_fixture.hpp"
#include "desktop/commands/memory/memory_commands.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "modules/zentova-memory/model/upsert_request.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands::memory {
namespace {

using core::Json;
using core::OrderedJson;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;
namespace fixture = app::memory_service::fixture;

std::vector<std::string> keys_of(const OrderedJson& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

class MemoryViewCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    fixture::write_fixture_wiki(root());
    // A stored demo copy, a user's own page under a demo id, and pages for the flat rules.
    auto ws = ms::memory_service().workspace().value();
    auto demo = zentova::memory::demo_seed_pages().front();
    demo_id_ = *demo.id;
    ASSERT_TRUE(ws.upsert_native_memory(demo));
    fixture::write_file(root() / "wiki" / "aster-labs.md", "---\ntitle: Aster Labs\n---\nMine.");
    fixture::write_file(
        root() / "wiki" / "resources" / "tagged.md",
        "---\nid: fx-tagged\ntitle: Tagged\narea: Work\ntags: [alpha, Beta]\n"
        "relations:\n- relation: child_of\n  target: ' Programs '\n  targetPageId: fx-goals\n"
        "- relation: Child_Of\n  target: fx-cafe\n- relation: mentions\n  target: ' Loose '\n"
        "- relation: mentions\n  target: fx-office\n  targetPageId: fx-office\n"
        "- relation: mentions\n  target: fx-office\n  targetPageId: fx-office\n"
        "- relation: self\n  target: fx-tagged\n---\n");
    fixture::write_file(root() / "wiki" / "resources" / "newest.md",
                        "---\nid: fx-newest\ntitle: Newest\narea: zz-new\n"
                        "updatedAt: '2099-01-01T00:00:00Z'\n---\n# Heading\n\n  First line.  \n");
    auto built = platform::HeadlessShell::build({}, {.handle_signals = false});
    ASSERT_TRUE(built);
    shell_ = std::move(*built);
    register_memory_view_commands(table_);
    ASSERT_TRUE(clear_demo_memories());
    ms::clear_memory_snapshot_cache();
  }
  void TearDown() override {
    ASSERT_TRUE(clear_demo_memories());
    ms::clear_memory_snapshot_cache();
  }
  fs::path root() const { return home_.data_dir() / "zentova_memory"; }
  platform::IpcReply call(const std::string& name, Json payload) {
    return invoke_and_wait(table_, shell_->app(), name, std::move(payload),
                           std::chrono::seconds(30));
  }
  static std::vector<std::string> ids(const std::vector<ms::MemoryInfo>& infos) {
    std::vector<std::string> out;
    for (const auto& info : infos) out.push_back(info.id);
    return out;
  }
  static const ms::MemoryInfo& find(const std::vector<ms::MemoryInfo>& infos,
                                    const std::string& id) {
    for (const auto& info : infos) {
      if (info.id == id) return info;
    }
    static const ms::MemoryInfo none;
    ADD_FAILURE() << id << " not listed";
    return none;
  }
  OrderedJson snapshot_json() {
    auto snapshot = get_memory_snapshot();
    EXPECT_TRUE(snapshot) << snapshot.error();
    return snapshot ? OrderedJson::parse((*snapshot)->json) : OrderedJson();
  }

  testsupport::TempHome home_;
  testsupport::TempDir logs_;
  testsupport::ScopedEnv log_env_{"ZENTOVA_LOG_PATH", (logs_.path() / "log").string()};
  std::unique_ptr<platform::HeadlessShell> shell_;
  CommandTable table_;
  std::string demo_id_;
};

TEST_F(MemoryViewCommandsTest, FlatListFiltersLinksAndParents) {
  const auto all = list_memories({}, {}, {}).value();
  EXPECT_THAT(ids(all), Not(Contains(demo_id_)));
  EXPECT_THAT(ids(all), Contains("zentova_memory::aster-labs"));
  EXPECT_THAT(ids(all), Not(Contains("fx-archived-alpha")));
  EXPECT_EQ(all.front().id, "fx-newest");

  struct Case {
    std::optional<std::string> area;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::uint64_t> limit;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"work", {}, {}, {"fx-tagged"}},
      {"Work", {}, {}, {}},  // areas are exact (stored ones are lower case)
      {{}, std::vector<std::string>{"ALPHA", "Beta"}, {}, {"fx-tagged"}},  // requests lower-cased
      {{}, std::vector<std::string>{" alpha"}, {}, {}},                    // and not trimmed
      {{}, std::vector<std::string>{"alpha", "green-tea"}, {}, {}},
      {"preferences", {}, 1, {}},  // the limit cuts before the filters
      {"zz-new", {}, 1, {"fx-newest"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(list_memories(c.area, c.tags, c.limit).value()), c.expected)
        << c.area.value_or("-");
  }
  EXPECT_EQ(list_memories({}, std::vector<std::string>{}, {})->size(), all.size());

  const auto& tagged = find(all, "fx-tagged");
  EXPECT_EQ(tagged.parent_id, " Programs ");  // the target text, not the page id
  const std::vector<ms::MemoryLinkInfo> links = {{"fx-cafe", "Child_Of"},
                                                 {" Loose ", "mentions"},
                                                 {"fx-office", "mentions"},
                                                 {"fx-office", "mentions"},
                                                 {"fx-tagged", "self"}};
  EXPECT_EQ(tagged.links, links);
  EXPECT_TRUE(find(all, "fx-alpha-plan").has_detail);

  const OrderedJson plan = ms::to_ordered_json(find(all, "fx-alpha-plan"));
  EXPECT_EQ(
      keys_of(plan),
      (std::vector<std::string>{
          "id",        "summary",          "area",      "category",   "kind",         "entityKind",
          "horizon",   "knowledgeSection", "links",     "tags",       "aliases",      "importance",
          "hasDetail", "mountId",          "mountName", "repoKind",   "relativePath", "writable",
          "archived",  "createdAt",        "updatedAt", "accessCount"}));
  EXPECT_EQ(keys_of(ms::to_ordered_json(tagged))[8], "parentId");
}

TEST(MemoryInfoTest, DetailNeedsBodyFactsValuesOrTimeline) {
  struct Case {
    const char* name;
    std::function<void(ms::MemoryPageDetail&)> fill;
    bool has_detail;
  };
  const std::vector<Case> cases = {
      {"blank body", [](auto& d) { d.markdown = " \n\t\u3000"; }, false},
      {"relations only",
       [](auto& d) { d.relations.push_back({.relation = "mentions", .target = "x"}); }, false},
      {"body", [](auto& d) { d.markdown = "x"; }, true},
      {"fact", [](auto& d) { d.facts.emplace_back(); }, true},
      {"value", [](auto& d) { d.values.emplace_back(); }, true},
      {"timeline", [](auto& d) { d.timeline.emplace_back(); }, true},
  };
  for (const auto& c : cases) {
    ms::MemoryPageDetail detail;
    detail.page.id = "p";
    c.fill(detail);
    const auto info = ms::build_memory_info(detail);
    EXPECT_EQ(info.has_detail, c.has_detail) << c.name;
    EXPECT_FALSE(ms::to_ordered_json(info).contains("parentId")) << c.name;
  }
}

TEST_F(MemoryViewCommandsTest, SearchDetailAreasTagsAndSummary) {
  EXPECT_TRUE(search_memory({"  \t ", {}})->empty());
  EXPECT_EQ(search_memory({"alpha", 0})->size(), 1u);
  EXPECT_LE(search_memory({"alpha", 500})->size(), 50u);
  EXPECT_GT(search_memory({"alpha", {}})->size(), 1u);
  EXPECT_THAT(get_memory_detail("fx-alpha-plan").value(), HasSubstr("# Alpha plan\n"));
  EXPECT_EQ(get_memory_detail("nope").error(), "File system error: Page not found: nope");
  const auto areas = get_memory_areas().value();
  EXPECT_TRUE(std::is_sorted(areas.begin(), areas.end()));
  EXPECT_THAT(areas, Contains("work"));
  EXPECT_THAT(get_memory_tags().value(), Contains("beta"));
  EXPECT_EQ(get_memory_summary().value(), ms::memory_service().get_prompt_context(15).value());

  // The IPC shell reads the same arguments.
  EXPECT_EQ(
      Json::parse(call("list_memories", {{"area", "work"}, {"tags", {"alpha"}}}).value()).size(),
      1u);
  EXPECT_EQ(call("get_memory_detail", Json::object()).error(),
            "invalid args `id` for command `get_memory_detail`: command get_memory_detail missing "
            "required "
            "key id");
  EXPECT_EQ(call("delete_memories", {{"ids", "a"}}).error(),
            "invalid args `ids` for command `delete_memories`: invalid type: string \"a\", "
            "expected a sequence");
  EXPECT_EQ(Json::parse(call("get_memory_tags", Json::object()).value()),
            Json(get_memory_tags().value()));
}

TEST_F(MemoryViewCommandsTest, DeletionHandlesUserPagesWithDemoIdsAndStopsAtTheFirstFailure) {
  const auto cache_generation = ms::memory_snapshot_cache_generation();
  // The stored demo copy is skipped, nothing moves.
  EXPECT_TRUE(delete_memory(demo_id_, true));
  EXPECT_TRUE(delete_memories({demo_id_}, true));
  EXPECT_TRUE(ms::memory_service().get_page_detail(demo_id_));
  EXPECT_EQ(ms::memory_snapshot_cache_generation(), cache_generation);

  // A user's page with a demo id is archived like any page.
  const std::string user_id = "zentova_memory::aster-labs";
  ASSERT_TRUE(zentova::memory::is_demo_seed_page_id(user_id));
  EXPECT_TRUE(delete_memory(user_id, {}));
  EXPECT_TRUE(ms::memory_service().get_page_detail(user_id)->page.archived);
  EXPECT_EQ(ms::memory_snapshot_cache_generation(), cache_generation + 1);

  // The first failure ends the run: earlier ids stay handled, the cache is not touched.
  auto failed = delete_memories({"fx-cafe", "nope", "fx-shell"}, std::nullopt);
  EXPECT_EQ(failed.error(), "File system error: Page not found: nope");
  EXPECT_TRUE(ms::memory_service().get_page_detail("fx-cafe")->page.archived);
  EXPECT_FALSE(ms::memory_service().get_page_detail("fx-shell")->page.archived);
  EXPECT_EQ(ms::memory_snapshot_cache_generation(), cache_generation + 1);

  EXPECT_TRUE(delete_memory("fx-shell", true));
  EXPECT_FALSE(ms::memory_service().get_page_detail("fx-shell"));
  EXPECT_TRUE(clear_all_memories({}));
  EXPECT_TRUE(list_memories({}, {}, {})->empty());
  EXPECT_TRUE(clear_all_memories(true));
  EXPECT_TRUE(ms::memory_service().list_pages({.include_archived = true})->empty());
}

TEST_F(MemoryViewCommandsTest, SnapshotPayloadKeysPagesAndDemoSession) {
  const std::string raw = call("get_memory_snapshot", Json::object()).value();
  const OrderedJson payload = OrderedJson::parse(raw);
  EXPECT_EQ(keys_of(payload),
            (std::vector<std::string>{"backendId", "contextEngineId", "summary", "promptMemories",
                                      "mounts", "folders", "wikiPages", "atlas", "index",
                                      "generatedAt", "warnings", "demoSeed"}));
  EXPECT_EQ(payload["demoSeed"].dump(),
            R"({"supported":true,"lastSeededAt":null,"datasetId":null})");
  EXPECT_EQ(keys_of(payload["index"])[0], "pageCount");
  EXPECT_EQ(payload["atlas"]["generatedAt"], payload["generatedAt"]);
  EXPECT_THAT(payload["generatedAt"].get<std::string>(), HasSubstr("+00:00"));
  std::vector<std::string> wiki_ids;
  for (const auto& page : payload["wikiPages"]) wiki_ids.push_back(page["id"]);
  EXPECT_THAT(wiki_ids, Not(Contains(demo_id_)));
  EXPECT_THAT(wiki_ids, Not(Contains("fx-archived-job")));
  EXPECT_EQ(wiki_ids.size(), payload["promptMemories"].size());
  EXPECT_EQ(payload["index"]["promptMemoryCount"], wiki_ids.size());

  for (const auto& page : payload["wikiPages"]) {
    if (page["id"] == "fx-tagged") {
      EXPECT_EQ(page["relatedPageIds"].dump(), R"(["fx-cafe","fx-goals","fx-office"])");
      EXPECT_EQ(page["linkedEntityIds"].dump(), R"(["Loose","fx-cafe","fx-office"])");
      EXPECT_EQ(page["promptMemoryIds"].dump(), R"(["fx-tagged"])");
      EXPECT_EQ(page["excerpt"], page["summary"]);
    }
    if (page["id"] == "fx-newest") {
      EXPECT_EQ(page["excerpt"], "First line.");
    }
  }
  std::vector<std::string> edges;
  for (const auto& edge : payload["atlas"]["relations"]) {
    if (edge["sourceId"] == "fx-tagged") edges.push_back(edge["id"]);
  }
  EXPECT_EQ(edges, (std::vector<std::string>{
                       "fx-tagged::Child_Of::fx-cafe", "fx-tagged::mentions:: Loose ",
                       "fx-tagged::mentions::fx-office", "fx-tagged::mentions::fx-office"}));

  // A demo session: its pages come last, out of promptMemories, counted by the index.
  ASSERT_TRUE(seed_demo_memories(false));
  const OrderedJson seeded = snapshot_json();
  const auto& pages = seeded["wikiPages"];
  ASSERT_EQ(pages.size(), wiki_ids.size() + 9);
  EXPECT_EQ(pages.back()["promptMemoryIds"], OrderedJson::array());
  EXPECT_EQ(pages[0]["promptMemoryIds"].size(), 1u);
  EXPECT_EQ(seeded["promptMemories"].size(), wiki_ids.size());
  EXPECT_EQ(seeded["demoSeed"]["datasetId"], "zentova_memory_demo_v1");
  EXPECT_EQ(seeded["index"]["pageCount"].get<std::size_t>(),
            payload["index"]["pageCount"].get<std::size_t>() + 9);
}

TEST_F(MemoryViewCommandsTest, SnapshotCacheServesUntilMemoryMovesHereOrInAnotherProcess) {
  const auto first = get_memory_snapshot().value();
  EXPECT_EQ(get_memory_snapshot().value(), first);  // the shared entry, no rebuild
  ms::memory_service().mark_changed();
  const auto second = get_memory_snapshot().value();
  EXPECT_NE(second, first);
  EXPECT_EQ(get_memory_snapshot().value(), second);

  // Another process replaces the change stamp: the entry is not served any more.
  const fs::path stamp = ms::memory_change_stamp_path(root());
  ASSERT_TRUE(fs::exists(stamp));
  ASSERT_TRUE(core::atomic_write(stamp, "other process\n", 0600));
  const auto third = get_memory_snapshot().value();
  EXPECT_NE(third, second);
  EXPECT_EQ(get_memory_snapshot().value(), third);

  // A change of the mount list changes the key.
  fixture::write_file(home_.data_dir() / "v1" / "app_settings.json",
                      R"({"mountedMemoryRepos":[{"id":"notes","name":"Notes","path":")" +
                          (home_.path() / "notes").string() +
                          R"(","mode":"read_only","repoKind":"generic_markdown_repo"}]})");
  fs::create_directories(home_.path() / "notes");
  EXPECT_NE(get_memory_snapshot().value(), third);
}

TEST_F(MemoryViewCommandsTest, StaleWarmupsStoreNothingAndDisturbedBuildsGiveUp) {
  const auto stale = ms::memory_snapshot_cache_generation();
  ms::invalidate_and_warm_memory_snapshot_cache();  // no hooks registered: nothing else runs
  ms::warm_memory_snapshot_cache_for_generation(stale);
  ms::warm_memory_snapshot_cache_for_generation(ms::memory_snapshot_cache_generation());
  const std::string log = core::read_file(logs_.path() / "log").value_or("");
  EXPECT_THAT(log, HasSubstr("Skipped stale Zentova Memory snapshot cache warmup."));
  EXPECT_THAT(log, HasSubstr("Warmed Zentova Memory snapshot cache with "));
  // What the second warm-up stored is served.
  const auto warmed = get_memory_snapshot().value();
  EXPECT_EQ(get_memory_snapshot().value(), warmed);

  // Memory changing during every build: three attempts, then the retry text.
  std::atomic<bool> stop{false};
  std::atomic<bool> changing{false};
  std::thread changer([&] {
    while (!stop) {
      ms::memory_service().mark_changed();
      changing = true;
    }
  });
  while (!changing) std::this_thread::yield();  // the builds start once changes flow
  ms::clear_memory_snapshot_cache();
  auto refused = get_memory_snapshot();
  stop = true;
  changer.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Memory changed while loading the snapshot; please retry shortly.");
}

TEST_F(MemoryViewCommandsTest, AtlasSnapshotAndEmbeddingAtlas) {
  const fs::path atlas_file = root() / "index" / "atlas.json";
  fs::remove(atlas_file);
  const Json atlas = Json::parse(call("get_memory_atlas_snapshot", Json::object()).value());
  EXPECT_GT(atlas["pageCount"].get<int>(), 20);
  EXPECT_TRUE(fs::exists(atlas_file));

  const OrderedJson embedding =
      OrderedJson::parse(call("get_memory_embedding_atlas", Json::object()).value());
  EXPECT_EQ(keys_of(embedding),
            (std::vector<std::string>{"status", "reason", "modelId", "dimension", "generatedAt",
                                      "points", "clusters"}));
  EXPECT_EQ(embedding["status"], "unavailable");
  EXPECT_THAT(embedding["reason"].get<std::string>(), HasSubstr("Invalid input: "));
  EXPECT_EQ(embedding["dimension"], 0);
  EXPECT_EQ(embedding["generatedAt"], nullptr);

  // With pages to embed, the start-up refresh reports that this build has no local engine.
  auto refreshed = ms::ensure_local_embeddings_ready();
  ASSERT_FALSE(refreshed);
  EXPECT_THAT(refreshed.error().to_string(), HasSubstr("Local memory embeddings are unavailable"));
  // It lays the memory root out first; with no page there is nothing to embed.
  fs::remove_all(root());
  refreshed = ms::ensure_local_embeddings_ready();
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->entry_count, 0u);
  EXPECT_TRUE(fs::is_directory(root() / "wiki" / "projects"));
  EXPECT_TRUE(fs::is_directory(root() / "index"));
}

}  // namespace
}  // namespace zentova::commands::memory

namespace zentova::commands::memory {
namespace {

// Changes during a slow warm-up fold into one more warm-up, which stores the fresh snapshot.
TEST_F(MemoryViewCommandsTest, ChangesDuringASlowWarmupLeadToOneMoreBuild) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int calls = 0;
  int finished = 0;
  ms::register_memory_snapshot_cache_hooks(
      ms::clear_memory_snapshot_cache, [&](std::uint64_t generation) {
        std::unique_lock lock(mutex);
        const bool first = calls++ == 0;
        changed.wait(lock, [&] { return released || !first; });
        lock.unlock();
        ms::warm_memory_snapshot_cache_for_generation(generation);
        lock.lock();
        ++finished;
        changed.notify_all();
      });
  ms::memory_service().set_change_observer(ms::start_memory_snapshot_warmup);
  ms::start_memory_snapshot_warmup();
  for (int i = 0; i < 5; ++i) {
    ms::memory_service().mark_changed();
    ms::invalidate_and_warm_memory_snapshot_cache();
  }
  {
    std::unique_lock lock(mutex);
    released = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished == 2; }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a third one would start now
  ms::memory_service().set_change_observer(nullptr);
  ms::register_memory_snapshot_cache_hooks(nullptr, nullptr);
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, 2);
  const std::string log = core::read_file(logs_.path() / "log").value_or("");
  EXPECT_THAT(log, HasSubstr("Skipped stale Zentova Memory snapshot cache warmup."));
  EXPECT_THAT(log, HasSubstr("Warmed Zentova Memory snapshot cache with "));
  const auto served = get_memory_snapshot().value();
  EXPECT_EQ(get_memory_snapshot().value(), served);
}

}  // namespace
}  // namespace zentova::commands::memory
