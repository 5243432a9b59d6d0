// Runs `zentova --cli memory ...` as separate processes over a small wiki and a read-only
// mount in a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> ids_of(const Json& records, const char* key = "id") {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.at(key).get<std::string>());
  return out;
}

class MemoryCliTest : public ::testing::Test {
 protected:
  testsupport::TempDir root;
  fs::path home = root.path() / "home";
  fs::path wiki = home / ".zentova" / "zentova_memory" / "wiki";
  const std::string program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";

  void SetUp() override {
    put(wiki / "projects" / "alpha.md",
        "---\nid: zentova_memory::alpha-launch\ntitle: Alpha Launch\nentityKind: project\n"
        "area: work\ntags: [launch]\nsummary: Launch plan for Alpha\nrelations:\n"
        "- relation: child_of\n  target: Programs\n- relation: works_with\n  target: Ada\n"
        "updatedAt: '2026-01-02T00:00:00Z'\n---\n# Alpha\n\nThe launch is in March.\n");
    put(wiki / "areas" / "health.md",
        "---\nid: zentova_memory::health\ntitle: Health\nentityKind: health_area\narea: health\n"
        "tags: [fitness]\nupdatedAt: '2026-01-03T00:00:00Z'\n---\nRunning three times a week.\n");
    put(wiki / "resources" / "blank.md",
        "---\nid: zentova_memory::blank\ntitle: Blank\narea: misc\n"
        "updatedAt: '2026-01-01T00:00:00Z'\n---\n   \n\n");
    put(wiki / "archives" / "old.md",
        "---\nid: zentova_memory::old\ntitle: Old\narchived: true\narea: attic\ntags: [dusty]\n"
        "---\nold\n");
    // A stored copy of a demo page, and a user page that carries a demo id of its own.
    put(wiki / "areas" / "mira.md",
        "---\nid: zentova_memory::mira-castell\ntitle: Mira Castell\narea: contacts\n"
        "tags: [demo_seed]\n---\nDemo copy\n");
    put(wiki / "areas" / "tessa.md",
        "---\nid: zentova_memory::tessa-vorn\ntitle: Tessa Vorn\narea: contacts\n"
        "tags: [colleague]\n---\nMy own notes on Tessa.\n");
    put(home / "notes" / "people" / "ada.md", "---\ntitle: Ada\n---\nAda works on alpha.\n");
    // The mounted notes are a git checkout, mounted read-only.
    core::ProcessSpec git;
    git.program = "/usr/bin/git";
    git.args = {"-C", (home / "notes").string(), "init", "-q"};
    ASSERT_TRUE(core::run_process(git));
    const Json mount = {{"id", "notes"},
                        {"name", "Notes"},
                        {"path", (home / "notes").string()},
                        {"mode", "read_only"},
                        {"repoKind", "generic_markdown_repo"},
                        {"includePatterns", Json::array()},
                        {"namespacePrefix", nullptr}};
    put(home / ".zentova" / "v1" / "app_settings.json",
        Json{{"mountedMemoryRepos", Json::array({mount})}}.dump());
  }

  core::ProcessSpec spec(std::vector<std::string> args) const {
    core::ProcessSpec out;
    out.program = program;
    out.args = {"--cli", "memory"};
    out.args.insert(out.args.end(), args.begin(), args.end());
    out.args.push_back("--json");
    out.env = std::map<std::string, std::string>{
        {"HOME", home.string()},
        {"PATH", "/usr/bin:/bin"},
        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
        {"ZENTOVA_LOG_PATH", (root.path() / "log").string()},
        {"APP_LOG_SQLITE_PATH", (root.path() / "logs.sqlite").string()}};
    out.cwd = root.path().string();
    out.timeout = std::chrono::seconds(120);
    return out;
  }

  // The envelope of a command and its exit code (0 for ok, 1 otherwise).
  Json envelope(std::vector<std::string> args, int expected_exit = 0) const {
    auto out = core::run_process(spec(std::move(args)));
    EXPECT_TRUE(out) << out.error();
    if (!out) return Json();
    EXPECT_EQ(out->exit_code, expected_exit) << out->stderr_text;
    return Json::parse(out->stdout_text);
  }
  Json result(std::vector<std::string> args) const {
    Json env = envelope(std::move(args));
    EXPECT_EQ(env.value("status", ""), "ok") << env.dump();
    return env.value("result", Json());
  }
  std::string error(std::vector<std::string> args) const {
    Json env = envelope(std::move(args), 1);
    EXPECT_EQ(env.value("status", ""), "error") << env.dump();
    return env.value("message", "");
  }
};

TEST_F(MemoryCliTest, ListsMountsEntriesAreasAndTags) {
  const Json mounts = result({"mounts"})["mounts"];
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0]["id"], "zentova_memory");
  EXPECT_EQ(mounts[0]["namespacePrefix"], "zentova_memory");
  EXPECT_EQ(mounts[0]["includePatterns"], Json::array({"**/*.md"}));
  EXPECT_EQ(mounts[0]["isActiveBackend"], true);
  EXPECT_EQ(mounts[1]["id"], "notes");
  EXPECT_EQ(mounts[1]["mode"], "read_only");
  EXPECT_EQ(mounts[1]["writable"], false);
  EXPECT_EQ(mounts[1]["pageCount"], 1);

  // Archived pages and the stored demo copy are never listed; a user page with a demo id is.
  const Json memories = result({"list"})["memories"];
  auto ids = ids_of(memories);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"notes::people/ada", "zentova_memory::alpha-launch",
                                           "zentova_memory::blank", "zentova_memory::health",
                                           "zentova_memory::tessa-vorn"}));
  const Json alpha = result({"list", "--tags", " LAUNCH ,"})["memories"];
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(alpha[0]["parentId"], "Programs");
  // The relation's target resolves to the mounted page, whose id is the link's target.
  EXPECT_EQ(alpha[0]["links"],
            Json::parse(R"([{"relation":"works_with","targetId":"notes::people/ada"}])"));
  EXPECT_EQ(alpha[0]["hasDetail"], true);
  const Json blank = result({"list", "--area", "misc"})["memories"];
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_FALSE(blank[0].contains("parentId"));
  EXPECT_EQ(result({"list", "--area", "Misc"})["memories"], Json::array());
  EXPECT_EQ(result({"list", "--limit", "+1"})["memories"].size(), 1u);
  EXPECT_EQ(error({"list", "--limit", "abc"}), "Invalid --limit 'abc'");

  EXPECT_EQ(result({"areas"})["areas"],
            Json::array({"contacts", "general", "health", "misc", "work"}));
  const Json tags = result({"tags"})["tags"];
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "dusty"), 0);  // archived only
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "fitness"), 1);
}

TEST_F(MemoryCliTest, PagesAndSinglePages) {
  // Newest first; the three dated pages come last, in date order.
  const auto listed = ids_of(result({"pages"})["pages"]);
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(listed.begin() + 2, listed.end()),
            (std::vector<std::string>{"zentova_memory::health", "zentova_memory::alpha-launch",
                                      "zentova_memory::blank"}));
  EXPECT_EQ(ids_of(result({"pages", "--limit", "0"})["pages"]), std::vector<std::string>{});
  const Json health = result({"pages", "--entity-kind", " Health-Area "})["pages"];
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0]["id"], "zentova_memory::health");
  EXPECT_EQ(health[0]["kind"], "item");
  EXPECT_EQ(health[0]["ingest"], nullptr);
  EXPECT_EQ(error({"pages", "--entity-kind", "planet"}),
            "Invalid input: Unknown memory entity kind `planet`");
  const Json archived = result(
      {"pages", "--include-archived", "--mount-id", "zentova_memory", "--limit", "10"})["pages"];
  auto archived_ids = ids_of(archived);
  EXPECT_NE(std::find(archived_ids.begin(), archived_ids.end(), "zentova_memory::old"),
            archived_ids.end());
  EXPECT_EQ(std::find(archived_ids.begin(), archived_ids.end(), "zentova_memory::mira-castell"),
            archived_ids.end());
  // A query listing keeps the search's hits (the weaker ones too), then orders them newest
  // first like every listing.
  const auto queried = ids_of(result({"pages", "--query", " march "})["pages"]);
  EXPECT_NE(std::find(queried.begin(), queried.end(), "zentova_memory::alpha-launch"),
            queried.end());
  EXPECT_EQ(std::find(queried.begin(), queried.end(), "zentova_memory::mira-castell"),
            queried.end());

  const Json detail = result({"page", "zentova_memory::alpha-launch"});
  EXPECT_EQ(detail["page"]["title"], "Alpha Launch");
  EXPECT_EQ(detail["relations"].size(), 2u);
  EXPECT_EQ(detail, result({"page", "get", "zentova_memory::alpha-launch"}));
  EXPECT_EQ(result({"page", "content", "zentova_memory::alpha-launch"})["content"],
            "# Alpha\n\nThe launch is in March.");
  EXPECT_EQ(result({"content", "zentova_memory::blank"})["content"], nullptr);
  EXPECT_EQ(error({"page", "zentova_memory::mira-castell"}),
            "Memory page `zentova_memory::mira-castell` is only available during an active demo "
            "session.");
  EXPECT_EQ(result({"page", "zentova_memory::tessa-vorn"})["markdown"], "My own notes on Tessa.");
  EXPECT_EQ(error({"page", "get"}),
            "memory page get requires a value as positional argument 2 or --id VALUE");
  EXPECT_EQ(error({"page", "nope"}), "File system error: Page not found: nope");
}

TEST_F(MemoryCliTest, SearchAtlasAndFolders) {
  const Json results = result({"search", "march", "--limit", "0"})["results"];
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["page"]["id"], "zentova_memory::alpha-launch");
  EXPECT_EQ(result({"search", "   "})["results"], Json::array());

  const fs::path atlas_file = wiki.parent_path() / "index" / "atlas.json";
  fs::remove(atlas_file);
  const Json atlas = result({"atlas", "extra", "words"});
  EXPECT_EQ(atlas["pageCount"], 7);
  EXPECT_TRUE(fs::exists(atlas_file));

  const Json folder = result({"folders", "create", "projects/new"});
  EXPECT_EQ(folder["path"], "projects/new");
  EXPECT_EQ(folder["parentPath"], "projects");
  EXPECT_EQ(folder["knowledgeSection"], "projects");
  struct stat st {};
  ASSERT_EQ(::stat((wiki / "projects" / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(
      result({"folders", "create", "--payload", R"({"folderPath":"areas/health/runs"})"})["path"],
      "areas/health/runs");
  for (const char* outside : {"projects/../../etc", "/etc", "notes/x"}) {
    const std::string message = error({"folders", "create", outside});
    EXPECT_EQ(message.rfind("File system error: ", 0), 0u) << message;
  }
  EXPECT_FALSE(fs::exists(wiki.parent_path().parent_path() / "etc"));
  EXPECT_EQ(error({"folders", "list"}), "Unknown memory folders command 'list'. Expected create.");
}

// A wiki root written with "~" lies under HOME (not in a folder named "~" of the current
// folder), and mount entries without an id or of an unknown kind are left out.
TEST_F(MemoryCliTest, SettingsChooseTheRootAndTheMounts) {
  const Json blank_id = {{"id", " "},
                         {"name", "Blank"},
                         {"path", (home / "notes").string()},
                         {"mode", "read_only"},
                         {"repoKind", "generic_markdown_repo"}};
  const Json odd_kind = {{"id", "odd"},
                         {"name", "Odd"},
                         {"path", (home / "notes").string()},
                         {"mode", "read_only"},
                         {"repoKind", "svn_checkout"}};
  put(home / ".zentova" / "v1" / "app_settings.json",
      Json{{"zentovaMemoryNativeWikiRoot", "~/elsewhere"},
           {"mountedMemoryRepos", Json::array({blank_id, odd_kind})}}
          .dump());
  put(home / "elsewhere" / "wiki" / "projects" / "p.md",
      "---\nid: zentova_memory::p\ntitle: Elsewhere\n---\nA page under the other root.\n");

  const Json mounts = result({"mounts"})["mounts"];
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0]["path"], (home / "elsewhere" / "wiki").string());
  EXPECT_EQ(ids_of(result({"list"})["memories"]), std::vector<std::string>{"zentova_memory::p"});
  EXPECT_FALSE(fs::exists(root.path() / "~"));
}

// The service commands run the same memory commands as the window, in this process.
TEST_F(MemoryCliTest, ReadsRunTheMemoryCommands) {
  const std::string summary = result({"summary"})["summary"];
  EXPECT_NE(summary.find("Alpha Launch"), std::string::npos) << summary;
  EXPECT_EQ(result({})["summary"], summary);  // `memory` alone
  const std::string detail = result({"detail", "zentova_memory::alpha-launch"})["detail"];
  EXPECT_EQ(detail.rfind("# Alpha Launch\n", 0), 0u) << detail;
  EXPECT_EQ(error({"detail", "nope"}), "File system error: Page not found: nope");

  struct LimitCase {
    std::vector<std::string> args;
    int limit;
  };
  for (const auto& [args, limit] :
       std::vector<LimitCase>{{{"recall-preview", "launch"}, 24},
                              {{"recall-preview", "launch", "--limit", "0"}, 1},
                              {{"recall-preview", "launch", "--limit", "500"}, 50}}) {
    const Json preview = result(args);
    EXPECT_EQ(preview["limit"], limit);
    EXPECT_EQ(preview["toolName"], "memory_recall");
    EXPECT_NE(preview["resource"].get<std::string>().find("Alpha Launch"), std::string::npos);
  }

  // The snapshot: listed pages (no archived page, no stored demo copy), demo state empty.
  const Json snapshot = result({"snapshot"});
  auto prompt_ids = ids_of(snapshot["promptMemories"]);
  std::sort(prompt_ids.begin(), prompt_ids.end());
  EXPECT_EQ(prompt_ids,
            (std::vector<std::string>{"notes::people/ada", "zentova_memory::alpha-launch",
                                      "zentova_memory::blank", "zentova_memory::health",
                                      "zentova_memory::tessa-vorn"}));
  EXPECT_EQ(snapshot["wikiPages"].size(), 5u);
  EXPECT_EQ(snapshot["atlas"]["entities"].size(), 5u);
  EXPECT_EQ(snapshot["demoSeed"],
            Json::parse(R"({"supported":true,"lastSeededAt":null,"datasetId":null})"));
  EXPECT_EQ(snapshot["warnings"], Json::array());
  EXPECT_EQ(snapshot["index"]["promptMemoryCount"], 5);
  EXPECT_EQ(snapshot["atlas"]["generatedAt"], snapshot["generatedAt"]);
  EXPECT_EQ(snapshot["mounts"].size(), 2u);
}

TEST_F(MemoryCliTest, WritesDeletionsAndTheTextsOfWhatIsNotInThisBuild) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"page", "create", "--payload", R"({"title":"Trip"})"},
       "Command execution failed: Memory write admission is not available yet in this build."},
      {{"delete-many", "--ids", "a"},
       "memory delete-many requires --yes to avoid accidental deletion."},
      {{"clear-all"}, "memory clear-all requires --yes to avoid accidental deletion."},
      {{"sleep"}, "Memory sleep is not available yet in this build."},
      {{"sleep", "tick"}, "Memory sleep is not available yet in this build."},
      {{"organize"}, "Memory organization is not available yet in this build."},
      {{"ingest"}, "Memory ingest runs are not available yet in this build."},
      {{"ingest", "runs", "get", "r1"}, "Memory ingest runs are not available yet in this build."},
      {{"ingest", "runs", "delete", "r1"},
       "memory ingest runs delete requires --yes to avoid accidental deletion."},
      {{"ingest", "browser-scan", "--payload", "{}"},
       "Memory ingest runs are not available yet in this build."},
      {{"Summary"},
       "Unknown memory command 'Summary'. Expected summary, list, areas, tags, mounts, folders, "
       "pages, page, detail, content, search, recall-preview, snapshot, atlas, sleep, organize, "
       "delete, delete-many, or clear-all."},
  };
  for (const auto& [args, message] : refused) EXPECT_EQ(error(args), message);

  // An edit from a payload file under HOME.
  put(home / "edit.json", R"({"id":"zentova_memory::health","summary":"Runs and swims"})");
  const Json edited = result({"page", "update", "--file", "~/edit.json"});
  EXPECT_EQ(edited["page"]["summary"], "Runs and swims");
  EXPECT_EQ(result({"page", "zentova_memory::health"})["page"]["summary"], "Runs and swims");

  // delete archives, --hard removes the file.
  EXPECT_EQ(result({"delete", "zentova_memory::blank"}),
            Json::parse(R"({"id":"zentova_memory::blank","hardDelete":false})"));
  EXPECT_FALSE(fs::exists(wiki / "resources" / "blank.md"));
  const Json archived = result({"page", "zentova_memory::blank"});
  EXPECT_EQ(archived["page"]["archived"], true);
  EXPECT_EQ(result({"delete", "zentova_memory::old", "--hard"})["hardDelete"], true);
  EXPECT_EQ(error({"page", "zentova_memory::old"}),
            "File system error: Page not found: zentova_memory::old");

  // A user's page with a demo id is archived like any page; the stored demo copy is left alone.
  EXPECT_EQ(result({"delete", "zentova_memory::tessa-vorn"})["hardDelete"], false);
  EXPECT_EQ(result({"page", "zentova_memory::tessa-vorn"})["page"]["archived"], true);
  EXPECT_EQ(result({"delete", "zentova_memory::mira-castell", "--hard"})["hardDelete"], true);
  EXPECT_TRUE(fs::exists(wiki / "areas" / "mira.md"));

  EXPECT_EQ(
      result({"delete-many", "--yes", "--ids",
              " zentova_memory::health, ,zentova_memory::alpha-launch "}),
      Json::parse(
          R"({"ids":["zentova_memory::health","zentova_memory::alpha-launch"],"count":2,"hardDelete":false})"));
  EXPECT_EQ(ids_of(result({"list"})["memories"]), std::vector<std::string>{"notes::people/ada"});

  // clear-all --hard removes every native page (the demo copy too) and leaves the mount alone.
  EXPECT_EQ(result({"clear-all", "--yes", "--hard"}),
            Json::parse(R"({"cleared":true,"hardDelete":true})"));
  EXPECT_EQ(result({"pages", "--include-archived", "--mount-id", "zentova_memory"})["pages"],
            Json::array());
  EXPECT_TRUE(fs::exists(home / "notes" / "people" / "ada.md"));
  EXPECT_EQ(ids_of(result({"list"})["memories"]), std::vector<std::string>{"notes::people/ada"});
  // Every change replaced the change stamp, a private file.
  struct stat st {};
  ASSERT_EQ(::stat((wiki.parent_path() / "index" / ".change-stamp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zentova::cli
