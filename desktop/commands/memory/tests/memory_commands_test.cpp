#include "desktop/commands/memory/memory_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fs/read_file.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/tests/memory_wiki_fixture.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "modules/zentova-memory/model/upsert_request.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands::memory {
namespace {

using core::Json;
using testing::HasSubstr;
namespace fs = std::filesystem;
namespace fixture = app::memory_service::fixture;

class MemoryCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    fixture::write_fixture_wiki(root());
    auto built = platform::HeadlessShell::build({}, {.handle_signals = false});
    ASSERT_TRUE(built);
    shell_ = std::move(*built);
    register_memory_commands(table_);
    ASSERT_TRUE(clear_demo_memories());
  }
  void TearDown() override { ASSERT_TRUE(clear_demo_memories()); }
  fs::path root() const { return home_.data_dir() / "zentova_memory"; }
  platform::IpcReply call(const std::string& name, Json payload) {
    return invoke_and_wait(table_, shell_->app(), name, std::move(payload),
                           std::chrono::seconds(10));
  }
  std::vector<std::string> ids(const Result<std::vector<ms::MemoryPageInfo>, std::string>& pages) {
    std::vector<std::string> out;
    for (const auto& page : pages.value()) out.push_back(page.id);
    return out;
  }

  testsupport::TempHome home_;
  std::unique_ptr<platform::HeadlessShell> shell_;
  CommandTable table_;
};

TEST_F(MemoryCommandsTest, PageListingFiltersSortsAndLimits) {
  EXPECT_THAT(ids(list_memory_pages({}, " Health-Area ", {}, {}, {})),
              testing::ElementsAre("fx-sleep"));
  EXPECT_EQ(list_memory_pages({}, "", {}, {}, {})->size(), 23u);  // archived pages left out
  EXPECT_EQ(list_memory_pages({}, {}, {}, true, {})->size(), 25u);
  EXPECT_EQ(list_memory_pages({}, "planet", {}, {}, {}).error(),
            "Invalid input: Unknown memory entity kind `planet`");
  EXPECT_TRUE(list_memory_pages({}, {}, {}, {}, 0)->empty());
  EXPECT_EQ(list_memory_pages({}, {}, {}, {}, 500)->size(), 23u);
  EXPECT_TRUE(list_memory_pages("other-mount", {}, {}, {}, {})->empty());

  std::vector<ms::MemoryPageInfo> pages(3);
  pages[0].title = "b";
  pages[0].updated_at = "2025-01-31T23:59:59Z";
  pages[1].title = "c";
  pages[1].updated_at = "2025-02-01T00:00:00Z";
  pages[2].title = "a";
  pages[2].updated_at = "2025-01-31T23:59:59Z";
  sort_memory_page_infos(pages);
  EXPECT_EQ(pages[0].title + pages[1].title + pages[2].title, "cab");
}

TEST_F(MemoryCommandsTest, DemoSessionPagesAreListedAndStoredCopiesNever) {
  // A stored copy of a demo page (with its tag) and the user's own page under a demo id.
  auto ws = ms::memory_service().workspace().value();
  auto demo = zentova::memory::demo_seed_pages().front();
  const std::string demo_id = *demo.id;
  ASSERT_TRUE(ws.upsert_native_memory(demo));
  fixture::write_file(root() / "wiki" / "aster-labs.md", "---\ntitle: Aster Labs\n---\nMine.");
  auto listed = ids(list_memory_pages({}, {}, {}, {}, {}));
  EXPECT_THAT(listed, testing::Not(testing::Contains(demo_id)));
  EXPECT_THAT(listed, testing::Contains("zentova_memory::aster-labs"));
  EXPECT_EQ(get_memory_page_detail(demo_id).error(),
            "Memory page `" + demo_id + "` is only available during an active demo session.");
  EXPECT_TRUE(get_memory_page_detail("zentova_memory::aster-labs"));

  const auto generation = ms::memory_service().change_generation();
  auto first = seed_demo_memories(false).value();
  EXPECT_EQ(first["datasetId"], "zentova_memory_demo_v1");
  EXPECT_EQ(first["pageCount"], 9);
  EXPECT_EQ(first["entityCount"], 9);
  auto second = seed_demo_memories(false).value();
  EXPECT_EQ(second["seededAt"], first["seededAt"]);
  EXPECT_EQ(ms::memory_service().change_generation(), generation + 1);
  auto forced = seed_demo_memories(true).value();
  EXPECT_GE(forced["seededAt"].get<std::string>(), first["seededAt"].get<std::string>());

  // During the session the demo pages are listed and found; the query is compared lower-cased.
  auto during = ids(list_memory_pages({}, {}, {}, {}, {}));
  EXPECT_EQ(std::count(during.begin(), during.end(), demo_id), 1);
  EXPECT_EQ(get_memory_page_detail(demo_id)->page.id, demo_id);
  EXPECT_THAT(ids(list_memory_pages({}, "person", "LEADERSHIP", {}, {})),
              testing::Contains(demo_id));

  EXPECT_EQ(clear_demo_memories().value(), core::OrderedJson::parse(R"({"cleared":true})"));
  EXPECT_THAT(ids(list_memory_pages({}, {}, {}, {}, {})), testing::Not(testing::Contains(demo_id)));
}

TEST_F(MemoryCommandsTest, RecallPreviewLimits) {
  struct Case {
    std::optional<std::uint64_t> limit;
    std::uint64_t used;
  };
  for (const Case& c : {Case{0, 1}, Case{500, 50}, Case{std::nullopt, 24}, Case{7, 7}}) {
    auto preview = preview_memory_recall_resource({"Alpha launch", c.limit});
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ((*preview)["limit"], c.used);
    EXPECT_EQ((*preview)["toolName"], "memory_recall");
    EXPECT_THAT((*preview)["resource"].get<std::string>(),
                testing::StartsWith("Memory recall mode: lexical scorer"));
  }
  EXPECT_EQ(
      preview_memory_recall_resource({"   ", 3}).value().dump(),
      R"({"searchMode":"lexical","toolName":"memory_recall","query":"","limit":3,"resource":""})");
}

TEST_F(MemoryCommandsTest, CreateAndUpdatePages) {
  EXPECT_EQ(create_memory_page({"   ", {}}).error(), "Memory page title is required.");
  EXPECT_EQ(create_memory_page({" Trip ", {}}).error(),
            "Command execution failed: Memory write admission is not available yet in this build.");

  UpdateMemoryPagePayload update{"fx-cafe", {}};
  update.fields.markdown = "  Spaced body \n";
  update.fields.entity_kind = zentova::memory::MemoryEntityKind::Place;
  auto detail = update_memory_page(update);
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_THAT(detail->markdown, HasSubstr("Spaced body"));
  const auto queue = root() / ".ingest" / "pending-page-reclassifications.json";
  struct stat info {};
  ASSERT_EQ(::stat(queue.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(get_memory_page_content("fx-cafe").value(), "Spaced body");
  EXPECT_EQ(get_memory_page_content("fx-empty").value(), std::nullopt);
  EXPECT_EQ(update_memory_page({"nope", {}}).error(), "File system error: Page not found: nope");
}

TEST_F(MemoryCommandsTest, FoldersOutsideTheSectionsAreRefused) {
  const std::string nul = std::string("areas/a") + '\0' + "b";
  for (const std::string& path :
       {std::string("projects/../../etc"), std::string("/etc"), std::string("areas\\..\\x"), nul,
        "projects/" + std::string(4096, 'x'), std::string("  ")}) {
    EXPECT_FALSE(create_memory_folder({path})) << path;
  }
  EXPECT_FALSE(fs::exists(home_.data_dir() / "etc"));
  EXPECT_FALSE(fs::exists(root() / "etc"));
  auto made = create_memory_folder({" projects / Acme "});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, "projects/Acme");
  EXPECT_TRUE(fs::is_directory(root() / "wiki" / "projects" / "Acme"));
}

TEST(MemoryPayloadsTest, TextAndValueReadersAgree) {
  auto create = CreateMemoryPagePayload::from_json_text(
      R"({"title": "T", "Title": 5, "folder_path": 1, "entity_kind": "x", "id": 3,
          "tags": [], "knowledgeSection": null, "entityKind": "health_area"})");
  ASSERT_TRUE(create) << create.error();
  EXPECT_EQ(create->title, "T");
  EXPECT_EQ(create->fields.tags, std::vector<std::string>{});
  EXPECT_FALSE(create->fields.knowledge_section);
  EXPECT_EQ(create->fields.entity_kind, zentova::memory::MemoryEntityKind::HealthArea);
  EXPECT_EQ(CreateMemoryPagePayload::from_json_text(R"({"title": "a", "title": "b"})").error(),
            "duplicate field `title` at line 1 column 22");
  EXPECT_THAT(CreateMemoryPagePayload::from_json_text(R"({"title": "a"} {})").error(),
              testing::StartsWith("trailing characters at line 1 column"));
  auto update = UpdateMemoryPagePayload::from_json_value(Json{{"id", "p"}, {"title", nullptr}});
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->fields.title);
  EXPECT_EQ(CreateMemoryFolderPayload::from_json_value(Json::array({"projects/x"}))->folder_path,
            "projects/x");
  EXPECT_EQ(CreateMemoryFolderPayload::from_json_value(Json::array({"a", "b"})).error(),
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(CreateMemoryFolderPayload::from_json_value(Json::array()).error(),
            "invalid length 0, expected struct CreateMemoryFolderPayload with 1 element");
  EXPECT_EQ(CreateMemoryFolderPayload::from_json_value(Json("x")).error(),
            "invalid type: string \"x\", expected struct CreateMemoryFolderPayload");
  EXPECT_EQ(CreateMemoryFolderPayload::from_json_value(Json{{"folderPath", ""}})->folder_path, "");
}

TEST_F(MemoryCommandsTest, ArgumentsAreReadStrictly) {
  struct Case {
    const char* command;
    Json payload;
    std::string error;  // empty: the call succeeds
  };
  const std::string sections = "`projects`, `areas`, `resources`, `archives`";
  const Case cases[] = {
      {"create_memory_page", Json{{"input", Json::object()}},
       "invalid args `input` for command `create_memory_page`: missing field `title`"},
      {"create_memory_page", Json{{"input", {{"title", nullptr}}}},
       "invalid args `input` for command `create_memory_page`: invalid type: null, expected a "
       "string"},
      {"create_memory_page", Json{{"input", {{"title", "T"}, {"importance", "High"}}}},
       "invalid args `input` for command `create_memory_page`: unknown variant `High`, expected "
       "one of `low`, `medium`, `high`, `critical`"},
      {"create_memory_page", Json{{"input", {{"title", "T"}, {"tags", "x"}}}},
       "invalid args `input` for command `create_memory_page`: invalid type: string \"x\", "
       "expected a sequence"},
      {"create_memory_page", Json{{"input", Json::array({"T"})}},
       "invalid args `input` for command `create_memory_page`: invalid length 1, expected struct "
       "CreateMemoryPagePayload with 11 elements"},
      {"update_memory_page", Json{{"input", {{"title", nullptr}}}},
       "invalid args `input` for command `update_memory_page`: missing field `id`"},
      {"create_memory_folder", Json{{"input", {{"folderPath", 5}}}},
       "invalid args `input` for command `create_memory_folder`: invalid type: integer `5`, "
       "expected a string"},
      {"seed_demo_memories", Json{{"force", "yes"}},
       "invalid args `force` for command `seed_demo_memories`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"list_memory_pages", Json{{"limit", -1}},
       "invalid args `limit` for command `list_memory_pages`: invalid value: integer `-1`, "
       "expected u64"},
      {"start_memory_ingest_run", Json::object(), std::string(kIngestRunsUnavailable)},
      {"memory_sleep_tick", Json::object(), std::string(kSleepUnavailable)},
      {"get_memory_sleep_status", Json::object(), std::string(kSleepUnavailable)},
      {"organize_memory", Json::object(), std::string(kOrganizationUnavailable)},
      {"list_memory_mounts", Json::object(), ""},
      {"preview_memory_recall_resource", Json{{"input", {{"query", "tea"}, {"extra", 1}}}}, ""},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.payload);
    if (c.error.empty()) {
      EXPECT_TRUE(reply) << c.command << " " << reply.error().dump();
    } else {
      ASSERT_FALSE(reply) << c.command;
      EXPECT_EQ(reply.error(), c.error) << c.command;
    }
  }
  auto mounts = Json::parse(call("list_memory_mounts", Json::object()).value());
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0]["namespacePrefix"], "zentova_memory");
  EXPECT_EQ(mounts[0]["includePatterns"], Json::array({"**/*.md"}));
  EXPECT_EQ(mounts[0]["isActiveBackend"], true);
  auto detail = Json::parse(call("get_memory_page_detail", Json{{"pageId", "fx-tea"}}).value());
  std::vector<std::string> keys;
  for (auto it = detail["page"].begin(); it != detail["page"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(detail["page"]["ingest"], nullptr);
  EXPECT_EQ(detail["page"]["expiresAt"], nullptr);
  EXPECT_EQ(detail["page"].size(), 28u);
}

}  // namespace
}  // namespace zentova::commands::memory
