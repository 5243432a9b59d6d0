#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "core/fs/read_file.hpp"
#include "core/text/text.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_recall.hpp"
#include "desktop/application/memory_service/memory_setup.hpp"
#include "desktop/application/memory_service/memory_tool_handler.hpp"
#include "desktop/application/memory_service/tests/memory_wiki_fixture.hpp"
#include "desktop/infrastructure/settings/settings_runtime.hpp"
#include "modules/zentova-memory/recall/prompt_context.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::memory_service {
namespace {

using core::Json;
using testing::HasSubstr;
namespace mem = zentova::memory;
namespace fs = std::filesystem;

// The facade's logger takes its file when the facade is first used: give the whole test
// program a log file of its own.
class OwnLogFile : public testing::Environment {
 public:
  void SetUp() override {
    ::setenv("ZENTOVA_LOG_PATH", (dir_.path() / "memory-tests.log").c_str(), 1);
  }

 private:
  testsupport::TempDir dir_{"zentova-memory-log"};
};
[[maybe_unused]] const auto* const kOwnLogFile = testing::AddGlobalTestEnvironment(new OwnLogFile);

class MemoryFacadeTest : public testing::Test {
 protected:
  void SetUp() override { fixture::write_fixture_wiki(root()); }
  fs::path root() const { return home_.data_dir() / "zentova_memory"; }
  fs::path queue_file() const { return root() / ".ingest" / "pending-page-reclassifications.json"; }
  MemoryAppService& service() { return memory_service(); }
  std::string log_text() const {
    return core::read_file(memory_service().logger().path()).value_or("");
  }

  testsupport::TempHome home_;
};

TEST_F(MemoryFacadeTest, DetailTextOfABarePageAndOfRelations) {
  auto bare = service().get_detail("fx-empty");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare,
            "# Blank note\n\nSummary: Nothing yet.\n\nKnowledge Section: resources\n\n"
            "Source: Zentova Memory (zentova_memory)\nPath: resources/notes/empty.md\n"
            "Writable: true\n\n");

  fixture::write_file(root() / "wiki" / "resources" / "r.md",
                      "---\nid: fx-r\ntitle: R\nsummary: S\nfacts:\n- label: Role\n  value: Lead\n"
                      "relations:\n- relation: knows\n  target: fx-ana\n  confidence: 80\n"
                      "  validFrom: 2024-01-01\n  derivedInference: true\n  evidence: met twice\n"
                      "- relation: likes\n  target: nobody\ntimeline:\n- at: 2024-02-02\n"
                      "  summary: Met\n---\n  Body text  \n");
  auto rich = service().get_detail("fx-r");
  ASSERT_TRUE(rich) << rich.error();
  EXPECT_THAT(*rich, HasSubstr("## Facts\n- Role: Lead\n\n## Relations\n"
                               "- knows -> Ana Ruiz (confidence 80%; valid from 2024-01-01; "
                               "inferred)\n  - evidence: met twice\n- likes -> nobody\n\n"
                               "## Timeline\n- 2024-02-02: Met\n\n## Markdown\nBody text"));
  EXPECT_EQ(service().get_detail("nope").error().to_string(),
            "File system error: Page not found: nope");
}

TEST_F(MemoryFacadeTest, SavedEditIsWrittenAsGivenAndQueuedOnce) {
  MemoryPageUpdateInput edit;
  edit.title = "  Tea habits  ";
  edit.summary = "   ";
  edit.area = "Work";
  edit.category = domain::memory::MemoryCategory::Technical;
  edit.tags = std::vector<std::string>{};
  edit.markdown = "";
  auto saved = service().save_page_edit("fx-tea", edit);
  ASSERT_TRUE(saved) << saved.error();
  auto page = service().workspace()->get_page("fx-tea").value();
  EXPECT_EQ(page.title, "Tea habits");
  EXPECT_EQ(page.summary, "Prefers green tea.");
  EXPECT_EQ(page.area, "work");
  EXPECT_EQ(page.category, "technical");
  EXPECT_TRUE(page.tags.empty());
  EXPECT_EQ(page.body, "");

  MemoryPageUpdateInput second;
  second.area = "finance";
  ASSERT_TRUE(service().save_page_edit("fx-tea", second));
  EXPECT_EQ(service().workspace()->get_page("fx-tea")->area, "general");

  struct stat info {};
  ASSERT_EQ(::stat(queue_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(queue_file().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto doc = read_queue_document_text(core::read_file(queue_file()).value());
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->pages.size(), 1u);
  EXPECT_EQ(doc->pages[0].page_id, "fx-tea");
  EXPECT_EQ(doc->pages[0].attempt, 0u);
  EXPECT_TRUE(doc->pages[0].queue_token.rfind("page-reclassify-", 0) == 0);
  const std::string text = core::read_file(queue_file()).value();
  EXPECT_THAT(text, HasSubstr("{\n  \"version\": 1,\n  \"pages\": [\n    {\n      \"pageId\""));
  EXPECT_THAT(text, HasSubstr("\"lastAttemptAt\": null,\n      \"lastError\": null"));
}

TEST_F(MemoryFacadeTest, AnEditOfAnArchivedPageKeepsItArchived) {
  ASSERT_TRUE(service().archive("fx-reading"));
  MemoryPageUpdateInput edit;
  edit.summary = "Books to read this year.";
  ASSERT_TRUE(service().save_page_edit("fx-reading", edit));
  const auto page = service().workspace()->get_page("fx-reading").value();
  EXPECT_TRUE(page.archived);
  EXPECT_EQ(page.summary, "Books to read this year.");
  EXPECT_EQ(page.knowledge_section, mem::MemoryKnowledgeSection::Archives);
}

TEST_F(MemoryFacadeTest, QueueFilesOfEveryShape) {
  struct Case {
    const char* name;
    std::string text;  // "<dir>": a folder in the file's place
    std::string error_prefix;
  };
  const Case cases[] = {
      {"blank", "  \n", ""},
      {"empty object", "{}", ""},
      {"version 7", R"({"version": 7, "pages": []})", ""},
      {"blank page id", R"({"pages": [{"pageId": "  ", "queuedAt": "a"}]})", ""},
      {"not json", "{nope",
       "File system error: Failed to parse memory page reclassification queue "},
      {"wrong type", R"({"pages": {}})",
       "File system error: Failed to parse memory page reclassification queue "},
      {"folder", "<dir>", "File system error: Failed to read memory page reclassification queue "},
  };
  for (const auto& c : cases) {
    fs::remove_all(queue_file());
    if (c.text == "<dir>") {
      fs::create_directories(queue_file());
    } else {
      fixture::write_file(queue_file(), c.text);
    }
    MemoryPageUpdateInput edit;
    edit.summary = std::string("Summary for ") + c.name;
    auto saved = service().save_page_edit("fx-music", edit);
    // The page is saved whatever the queue holds.
    EXPECT_EQ(service().workspace()->get_page("fx-music")->summary, *edit.summary) << c.name;
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(saved) << c.name << ": " << saved.error();
      auto doc = read_queue_document_text(core::read_file(queue_file()).value());
      ASSERT_TRUE(doc) << c.name;
      ASSERT_EQ(doc->pages.size(), 1u) << c.name;
      EXPECT_EQ(doc->pages[0].page_id, "fx-music");
      EXPECT_THAT(core::read_file(queue_file()).value(), HasSubstr("\"version\": 1"));
    } else {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().to_string().rfind(c.error_prefix, 0), 0u) << saved.error();
    }
  }
  fs::remove_all(queue_file());
}

TEST_F(MemoryFacadeTest, QueueEntriesAreReplacedInPlaceAndSorted) {
  fixture::write_file(queue_file(), R"({"pages": [
    {"pageId": "zz", "queuedAt": "2020-01-01T00:00:00+00:00", "attempt": 3, "lastError": "x"},
    {"pageId": "fx-ana", "queuedAt": "2020-01-01T00:00:00+00:00", "attempt": 2, "extra": 1},
    {"pageId": "aa", "queuedAt": "2021-01-01T00:00:00+00:00"}]})");
  ASSERT_TRUE(service().save_page_edit("fx-ana", {}));
  auto doc = read_queue_document_text(core::read_file(queue_file()).value()).value();
  ASSERT_EQ(doc.pages.size(), 3u);
  EXPECT_EQ(doc.pages[0].page_id, "zz");
  EXPECT_EQ(doc.pages[1].page_id, "aa");
  EXPECT_EQ(doc.pages[2].page_id, "fx-ana");
  EXPECT_EQ(doc.pages[2].attempt, 0u);
  EXPECT_EQ(doc.pages[0].last_error, "x");
}

TEST_F(MemoryFacadeTest, ReadOnlyMountPagesAreNeverWritten) {
  const fs::path repo = home_.path() / "repo";
  fixture::write_file(repo / "note.md", "---\nid: ro-note\ntitle: Note\nsummary: S\n---\nBody");
  fixture::write_file(home_.data_dir() / "v1" / "app_settings.json",
                      R"({"mountedMemoryRepos": [{"id": "repo", "name": "Repo", "path": ")" +
                          repo.string() + R"("}]})");
  MemoryPageUpdateInput edit;
  edit.summary = "changed";
  auto saved = service().save_page_edit("ro-note", edit);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(),
            "Invalid input: Memory `ro-note` belongs to a read-only mount");
  EXPECT_FALSE(fs::exists(queue_file()));
  EXPECT_EQ(*core::read_file(repo / "note.md"),
            "---\nid: ro-note\ntitle: Note\nsummary: S\n---\nBody");
  const auto out = service().update_for_tool(Json{{"id", "ro-note"}});
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.output, "Invalid input: Memory `ro-note` belongs to a read-only mount");
  EXPECT_EQ(service().archive_for_tool(Json{{"id", "ro-note"}}).output,
            "File system error: Mount `repo` is read-only");
}

TEST_F(MemoryFacadeTest, StartUpPurgesOnlyTaggedDemoCopies) {
  // A stored demo copy carries the demo tag; the user's own page has only the same id.
  auto ws = service().workspace().value();
  auto demo = mem::demo_seed_pages().front();
  const std::string demo_id = *demo.id;
  ASSERT_TRUE(ws.upsert_native_memory(demo));
  fixture::write_file(root() / "wiki" / "aster-labs.md", "---\ntitle: Aster Labs\n---\nMine.");
  ASSERT_TRUE(mem::is_demo_seed_page_id("zentova_memory::aster-labs"));
  const auto before = service().change_generation();
  ASSERT_TRUE(service().ensure_ready());
  EXPECT_EQ(service().change_generation(), before + 1);
  EXPECT_FALSE(ws.get_page(demo_id));
  ASSERT_TRUE(ws.get_page("zentova_memory::aster-labs"));
  EXPECT_THAT(log_text(), HasSubstr("Kept native memory page zentova_memory::aster-labs"));
  EXPECT_THAT(log_text(),
              HasSubstr("Purged 1 persisted demo seed pages from the native memory wiki."));
  EXPECT_TRUE(service().ensure_ready());
  EXPECT_EQ(service().change_generation(), before + 1);
}

TEST_F(MemoryFacadeTest, FlatRecordsFromPagesAndSummaries) {
  fixture::write_file(root() / "wiki" / "resources" / "flat.md",
                      "---\nid: fx-flat\ntitle: Flat\ncategory: Contacts\nimportance: HIGH\n"
                      "tags:\n- Garden\nsummary: Flat page\nfacts:\n- label: Source\n  value: "
                      "observed\nrelations:\n- relation: child_of\n  target: Projects\n"
                      "- relation: related_to\n  target: Ana Ruiz\n---\n");
  auto flat = service().get("fx-flat");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->parent_id, "Projects");
  ASSERT_EQ(flat->links.size(), 1u);
  EXPECT_EQ(flat->links[0].target_id, "fx-ana");
  EXPECT_EQ(flat->source, domain::memory::MemorySource::Observed);
  EXPECT_EQ(flat->category, domain::memory::MemoryCategory::Relationship);
  EXPECT_EQ(flat->tags, std::vector<std::string>{"garden"});
  EXPECT_EQ(flat->detail_path, "resources/flat.md");  // it has a fact

  auto listed = service().list(std::nullopt).value();
  const auto found =
      std::find_if(listed.begin(), listed.end(), [](const auto& m) { return m.id == "fx-flat"; });
  ASSERT_NE(found, listed.end());
  EXPECT_FALSE(found->parent_id);  // summaries carry no relations
  EXPECT_TRUE(found->links.empty());
  EXPECT_TRUE(std::none_of(listed.begin(), listed.end(),
                           [](const auto& m) { return m.id == "fx-sleep" || m.archived; }));
  MemoryFilter by_tag;
  by_tag.tags = std::vector<std::string>{"garden"};
  EXPECT_EQ(service().list(by_tag)->size(), 1u);
  MemoryFilter limited;
  limited.limit = 0;
  EXPECT_TRUE(service().list(limited)->empty());
  MemoryFilter query;
  query.query = "GREEN";
  auto green = service().list(query).value();
  ASSERT_FALSE(green.empty());
  EXPECT_EQ(green.front().id, "fx-tea");
  EXPECT_EQ(service().get_tags().value(), (std::vector<std::string>{"garden", "green-tea"}));
}

TEST_F(MemoryFacadeTest, StartUpGoesOnWhenMemoryCannotBePrepared) {
  fs::remove_all(root());
  fixture::write_file(root(), "not a folder");
  setup_memory_at_start();
  EXPECT_THAT(log_text(), HasSubstr("Failed to initialize the zentova-memory workspace: File "
                                    "system error: "));
  EXPECT_TRUE(infra::settings_runtime_hooks().start_memory_snapshot_warmup);
  service().set_change_observer(nullptr);
}

TEST_F(MemoryFacadeTest, ConcurrentChangesAllCount) {
  std::atomic<int> calls{0};
  service().set_change_observer([&] { ++calls; });
  const auto before = service().change_generation();
  std::thread a([&] { service().mark_changed(); });
  std::thread b([&] { service().mark_changed(); });
  a.join();
  b.join();
  EXPECT_EQ(service().change_generation(), before + 2);
  EXPECT_EQ(calls.load(), 2);
  service().set_change_observer(nullptr);
}

TEST_F(MemoryFacadeTest, ToolErrorsTable) {
  struct Case {
    const char* tool;
    Json input;
    std::string text;
  };
  const std::string sections =
      "projects/project, areas/area, resources/resource/library/reference, or archives/archive";
  const Case cases[] = {
      {"memory_store", Json{{"summary", "x"}, {"knowledge_section", "box"}, {"folderPath", "no"}},
       "Invalid knowledge_section 'box'. Expected one of: " + sections + "."},
      {"memory_store", Json{{"summary", "x"}, {"knowledge_section", 3}},
       "knowledge_section must be a string with one of: " + sections},
      {"memory_store", Json{{"summary", "x"}, {"folderPath", "notes"}},
       "Memory folder `notes` must be under projects, areas, resources, or archives."},
      {"memory_store", Json{{"content", 5}}, "Invalid input: Memory content cannot be empty"},
      {"memory_store", Json{{"summary", "x"}, {"area", ""}},
       "Invalid input: Memory area cannot be empty"},
      {"memory_store", Json{{"summary", "likes tea"}, {"area", 5}},
       "Command execution failed: Memory write admission is not available yet in this build."},
      {"memory_update", Json{{"id", 7}}, "Memory ID is required"},
      {"memory_update", Json{{"id", ""}}, "File system error: Page not found: "},
      {"memory_update", Json{{"id", "fx-tea"}, {"tags", "x"}},
       "Command execution failed: Memory write admission is not available yet in this build."},
      {"memory_archive", Json::array(), "Memory ID is required"},
      {"memory_archive", Json{{"id", "nope"}}, "File system error: Page not found: nope"},
      {"memory_detail", Json{{"id", nullptr}}, "Memory ID is required"},
      {"memory_detail", Json{{"id", "fx-sleep"}}, "Invalid input: Unknown memory category: health"},
      {"memory_glance", Json{{"query", "   "}}, "query is required"},
      {"memory_recall", Json{{"query", 4}}, "query is required"},
      {"memory_recall", Json{{"query", "x"}, {"folderPath", "a/.."}},
       "Memory folder `a` must be under projects, areas, resources, or archives."},
      {"memory_graph_link", Json{{"to_id", "b"}}, "from_id is required"},
      {"memory_graph_link", Json{{"from_id", "a"}}, "to_id is required"},
      {"memory_graph_link", Json{{"from_id", "nope"}, {"to_id", "b"}},
       "File system error: Page not found: nope"},
      {"memory_graph_node", Json::object(), "Node title is required"},
      {"memory_graph_node", Json{{"title", ""}}, "Invalid input: Memory content cannot be empty"},
      {"memory_graph_node", Json{{"title", "T"}, {"area", " "}},
       "Invalid input: Memory area cannot be empty"},
      {"memory_graph_node", Json{{"title", "T"}},
       "Command execution failed: Memory write admission is not available yet in this build."},
  };
  for (const auto& c : cases) {
    const auto before = log_text();
    const auto out = run_memory_tool(c.tool, c.input);
    EXPECT_TRUE(out.is_error) << c.tool << " " << c.input.dump();
    EXPECT_EQ(out.output, c.text) << c.tool << " " << c.input.dump();
    const std::string added = log_text().substr(before.size());
    EXPECT_THAT(added, HasSubstr(core::trim_end(std::string(c.tool) + " failed: " + c.text)))
        << c.tool;
  }
}

TEST_F(MemoryFacadeTest, RandomInputsNeverCrashTheTools) {
  std::mt19937 random(7);
  const auto value = [&](int depth, auto& self) -> Json {
    switch (random() % (depth > 2 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return static_cast<int>(random() % 2000) - 1000;
      case 2:
        return random() % 2 == 0;
      case 3:
        return std::string(random() % 6, static_cast<char>('a' + random() % 26));
      case 4:
        return 2.5;
      case 5: {
        Json array = Json::array();
        for (int i = 0, n = random() % 4; i < n; ++i) array.push_back(self(depth + 1, self));
        return array;
      }
      default: {
        static const char* keys[] = {
            "id",    "query", "limit",     "summary",           "content",
            "tags",  "area",  "links",     "folderPath",        "from_id",
            "to_id", "title", "parent_id", "knowledge_section", "include_ids"};
        Json object = Json::object();
        for (int i = 0, n = random() % 5; i < n; ++i)
          object[keys[random() % 15]] = self(depth + 1, self);
        return object;
      }
    }
  };
  for (int round = 0; round < 40; ++round) {
    for (auto name : kMemoryToolNames) {
      const Json input = value(0, value);
      const auto out = run_memory_tool(name, input);
      EXPECT_FALSE(out.output.empty()) << name << " " << input.dump();
    }
  }
}

TEST_F(MemoryFacadeTest, RecallKeepsOnlyTheFolderAndItsEdges) {
  const auto out = service().recall_for_tool(
      Json{{"query", "Alpha launch budget"}, {"folderPath", "projects/alpha"}, {"limit", 20}});
  ASSERT_FALSE(out.is_error) << out.output;
  EXPECT_THAT(out.output, testing::StartsWith("Memory retrieval pack\nQuery: "));
  EXPECT_THAT(out.output, HasSubstr("Path: projects/alpha/"));
  EXPECT_THAT(out.output, testing::Not(HasSubstr("projects/alphabet")));
  EXPECT_THAT(out.output, testing::Not(HasSubstr("Ana Ruiz")));

  const auto none = service().recall_for_tool(
      Json{{"query", "zebra unicorn"}, {"folderPath", "archives/none"}, {"area", "work"}});
  EXPECT_EQ(none.output,
            "Memory recall mode: lexical scorer (not vector embeddings)\nQuery: zebra "
            "unicorn\narea: work\nfolderPath: archives/none\nFolder: archives/none\nNo memories "
            "found.");
}

TEST_F(MemoryFacadeTest, GlanceIsTheShortRecall) {
  const auto out = service().glance_for_tool(Json{{"query", "Alpha launch"}, {"limit", 20}});
  ASSERT_FALSE(out.is_error) << out.output;
  EXPECT_THAT(out.output, testing::StartsWith("Memory Glance\nQuery: alpha launch\nFrame: terms "));
  EXPECT_THAT(out.output, HasSubstr("Use guidance: carry forward only memories that directly "
                                    "affect this turn; ignore stale or unrelated matches.\n\n"));
  EXPECT_THAT(out.output, HasSubstr("Evidence returned:\n1. "));
  EXPECT_THAT(out.output, testing::Not(HasSubstr("\n9. ")));  // capped at 8
  const auto empty = service().glance_for_tool(Json{{"query", "zebra unicorn"}});
  EXPECT_THAT(empty.output, testing::EndsWith("Returned memories: 0\n\nUse guidance: carry forward "
                                              "only memories that directly affect this turn; "
                                              "ignore stale or unrelated matches.\n\nNo memories "
                                              "found.\n"));
}

TEST_F(MemoryFacadeTest, DetailAreasOutlineChildrenAndArchive) {
  const auto detail = service().detail_for_tool(Json{{"id", "fx-tea"}});
  ASSERT_FALSE(detail.is_error) << detail.output;
  EXPECT_THAT(detail.output,
              testing::StartsWith("Memory: fx-tea\n\nContent: Prefers green tea.\nSection: "
                                  "areas\nArea: preferences\nImportance: high\nCategory: "
                                  "preference\nTags: green-tea\nCreated: "));
  EXPECT_THAT(detail.output,
              testing::EndsWith("\n\n# Tea preference\n\nSummary: Prefers green "
                                "tea.\n\nKnowledge Section: areas\n\nSource: Zentova "
                                "Memory (zentova_memory)\nPath: "
                                "areas/prefs/tea.md\nWritable: true\n\n## "
                                "Markdown\nGreen tea, no sugar."));

  const auto areas = service().list_areas_for_tool(Json::object());
  EXPECT_EQ(areas.output,
            "Knowledge Areas:\n\n- Preferences: 2 memories\n- Work: 0 memories\n- Personal: 1 "
            "memories\n- Technical: 2 memories\n- Projects: 0 memories\n- Contacts: 3 memories\n- "
            "General: 17 memories\n");

  fixture::write_file(root() / "wiki" / "resources" / "node.md",
                      "---\nid: fx-node\ntitle: Drinks\nrecordKind: node\ncategory: fact\n"
                      "importance: low\nsummary: Drinks\n---\n");
  fixture::write_file(
      root() / "wiki" / "resources" / "child.md",
      "---\nid: fx-child\ntitle: Coffee\ncategory: fact\nimportance: low\n"
      "summary: Coffee at noon\nrelations:\n- relation: child_of\n  target: fx-node\n"
      "---\n");
  const auto outline = service().graph_outline_for_tool(Json{{"include_ids", false}});
  EXPECT_THAT(outline.output, testing::StartsWith("# Memory Atlas\n\n- [note] Drinks\n"));
  const auto children = service().graph_children_for_tool(Json{{"parent_id", "fx-node"}});
  EXPECT_EQ(children.output, "Children of fx-node:\n\n- [M] Coffee at noon (fx-child)\n");
  const auto roots = service().graph_children_for_tool(Json{{"include_memories", false}});
  EXPECT_EQ(roots.output, "Graph roots:\n\n- [N] Drinks (fx-node)\n");

  const auto archived = service().archive_for_tool(Json{{"id", "fx-music"}});
  EXPECT_EQ(archived.output, "Archived memory: fx-music");
  EXPECT_FALSE(archived.is_error);
  EXPECT_TRUE(service().workspace()->get_page("fx-music")->archived);
}

TEST_F(MemoryFacadeTest, PromptSourceRendersEveryLimitFromOneLoad) {
  auto ws = service().workspace().value();
  auto source = memory_prompt_source();
  for (std::size_t n = 15; n >= 1; --n) {
    auto plain = mem::prompt_context(ws, n, 2400);
    ASSERT_TRUE(plain);
    EXPECT_EQ(source(n).value(), *plain) << n;
  }
  EXPECT_THAT(source(15).value(), testing::StartsWith("## Zentova Working Memory Brief\n\n- ["));
  EXPECT_EQ(service().get_prompt_context(15).value(), source(15).value());
}

TEST_F(MemoryFacadeTest, RegisteredToolsCarryTheirMarks) {
  agent::ToolRegistry registry;
  register_memory_tools(registry);
  for (auto name : kMemoryToolNames) {
    const auto* spec = registry.find_spec(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_TRUE(spec->silent) << name;
    EXPECT_EQ(spec->mutating, is_mutating_memory_tool(name)) << name;
    EXPECT_EQ(spec->parallel_safe, !is_mutating_memory_tool(name)) << name;
  }
}

}  // namespace
}  // namespace zentova::app::memory_service
