// Native writes through the memory probe: the scenario a user meets, the index files as another
// JSON reader sees them, writers in two processes plus threads, and writers killed mid-write.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "modules/zentova-memory/model/page_file.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/tests/integration/probe_runner.hpp"
#include "modules/zentova-memory/workspace/tests/workspace_test_util.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using test::kProbe;
using test::put;
using test::run;
namespace fs = std::filesystem;

core::Json json_of(const core::ProcessOutput& out) {
  auto json = core::parse_json(out.stdout_text);
  EXPECT_TRUE(json) << out.stdout_text << out.stderr_text;
  return json ? *json : core::Json();
}

class MemoryWritesProbe : public ::testing::Test {
 protected:
  fs::path root() const { return home_.path() / ".zentova" / "zentova_memory"; }
  fs::path wiki() const { return root() / "wiki"; }
  core::ProcessOutput probe(std::vector<std::string> args,
                            std::optional<std::string> input = std::nullopt) {
    return run(kProbe, std::move(args), home_.path(), std::move(input));
  }
  std::string generated_at(const char* file) {
    auto json = core::parse_json(core::read_file(root() / "index" / file).value_or("{}"));
    return json && json->contains("generatedAt") ? (*json)["generatedAt"].get<std::string>() : "";
  }

  testsupport::TempDir home_;
};

TEST_F(MemoryWritesProbe, UserScenario) {
  const auto first = probe({"upsert"}, R"({"title":"Team Sync","entityKind":"meeting"})");
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  const auto page = json_of(first);
  EXPECT_EQ(page["relativePath"], "resources/team-sync.md");
  EXPECT_TRUE(fs::exists(wiki() / "resources" / "team-sync.md"));
  const std::string id = page["id"];

  const auto second = json_of(probe({"upsert"}, R"({"title":"Team Sync","entityKind":"meeting"})"));
  const std::string stem = second["id"].get<std::string>().substr(16, 8);
  EXPECT_EQ(second["relativePath"], "resources/team-sync-" + stem + ".md");

  // A section change moves the file; both index files carry one new time stamp.
  const std::string before = generated_at("search.json");
  const auto moved =
      probe({"upsert"},
            R"({"id":")" + id +
                R"(","title":"Team Sync","entityKind":"meeting","knowledge_section":"projects"})");
  ASSERT_EQ(moved.exit_code, 0) << moved.stderr_text;
  EXPECT_EQ(json_of(moved)["relativePath"], "projects/team-sync.md");
  EXPECT_FALSE(fs::exists(wiki() / "resources" / "team-sync.md"));
  EXPECT_NE(generated_at("search.json"), before);
  EXPECT_EQ(generated_at("search.json"), generated_at("atlas.json"));

  ASSERT_EQ(probe({"archive", id}).exit_code, 0);
  EXPECT_TRUE(fs::exists(wiki() / "archives" / "team-sync.md"));
  EXPECT_FALSE(fs::exists(wiki() / "projects" / "team-sync.md"));
  ASSERT_EQ(probe({"delete", id}).exit_code, 0);
  EXPECT_FALSE(fs::exists(wiki() / "archives" / "team-sync.md"));
  const auto gone = probe({"delete", id});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.stderr_text, "error: Page not found: " + id + "\n");

  // A query listing follows the search; no page holds this word.
  const auto query = probe({"list", R"({"query":"qzxvj"})"});
  EXPECT_EQ(query.exit_code, 0) << query.stderr_text;
  EXPECT_EQ(query.stdout_text, "[]\n");
  const auto unknown_mount = probe({"list", R"({"mountId":"nobody"})"});
  EXPECT_EQ(unknown_mount.stdout_text, "[]\n");
  const auto folder = json_of(probe({"mkdir", "Projects/Launch"}));
  EXPECT_EQ(folder["path"], "projects/Launch");
  EXPECT_TRUE(fs::is_directory(wiki() / "projects" / "Launch"));
  const auto folders = json_of(probe({"folders"}));
  EXPECT_EQ(folders[1]["path"], "projects/Launch");

  const auto bad_folder =
      probe({"upsert"}, R"({"title":"X","folder":"areas/../x","entityKind":"person"})");
  EXPECT_EQ(bad_folder.exit_code, 1);
  EXPECT_EQ(bad_folder.stderr_text, "error: Invalid input: Invalid memory folder segment `..`.\n");
}

TEST_F(MemoryWritesProbe, ReadOnlyMountRefusal) {
  const auto repo = home_.path() / "repo";
  put(repo / "notes.md", "---\nid: repo::notes\ntitle: Notes\n---\nKeep.");
  const std::string mount = R"({"id":"repo","name":"Repo","path":")" + repo.string() +
                            R"(","mode":"read_only","repoKind":"generic_markdown_repo"})";
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--mount", mount, "archive", "repo::notes"},
                                             {"--mount", mount, "delete", "repo::notes"},
                                             {"--mount", mount, "upsert"}}) {
    const auto out = probe(args, R"({"id":"repo::notes","title":"Changed"})");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.stderr_text, "error: Mount `repo` is read-only\n");
  }
  EXPECT_EQ(testsupport::read_file(repo / "notes.md"),
            "---\nid: repo::notes\ntitle: Notes\n---\nKeep.");
}

TEST_F(MemoryWritesProbe, DemoSeedPreviewAtlasAndPurge) {
  const auto preview = probe({"preview-demo"});
  ASSERT_EQ(preview.exit_code, 0) << preview.stderr_text;
  EXPECT_EQ(json_of(preview).size(), 9u);
  EXPECT_FALSE(fs::exists(root() / "index" / "atlas.json"));
  EXPECT_TRUE(fs::is_empty(wiki() / "areas"));

  ASSERT_EQ(probe({"seed-demo"}).exit_code, 0);
  const auto atlas = json_of(probe({"atlas"}));
  EXPECT_EQ(atlas["pageCount"], 9);
  EXPECT_EQ(atlas["entityCounts"]["person"], 2);
  EXPECT_GE(atlas["relationCounts"]["works_at"].get<int>(), 2);
  const auto snapshot = json_of(probe({"snapshot", "3"}));
  EXPECT_EQ(snapshot["pageCount"], 9);
  EXPECT_EQ(snapshot["promptMemoryCount"], 3);

  // Another JSON reader sees the keys in order and the same pretty form.
  const std::string script =
      "import json, sys\n"
      "for name in sys.argv[1:]:\n"
      "    text = open(name, encoding='utf-8').read()\n"
      "    data = json.loads(text)\n"
      "    again = json.dumps(data, indent=2, ensure_ascii=False)\n"
      "    print(name, again == text, list(data.keys()), list(data['pages'][0].keys())[:3])\n";
  const auto python = run("python3",
                          {"-c", script, (root() / "index" / "atlas.json").string(),
                           (root() / "index" / "search.json").string()},
                          home_.path());
  ASSERT_EQ(python.exit_code, 0) << python.stderr_text;
  EXPECT_NE(python.stdout_text.find(
                "atlas.json True ['generatedAt', 'pageCount', 'relationCount', 'mounts', "
                "'entityCounts', 'relationCounts', 'pages'] ['id', 'title', 'slug']"),
            std::string::npos)
      << python.stdout_text;
  EXPECT_NE(python.stdout_text.find("search.json True ['generatedAt', 'pages'] ['id', 'title', "
                                    "'slug']"),
            std::string::npos)
      << python.stdout_text;

  EXPECT_EQ(probe({"purge-demo"}).stdout_text, "9\n");
  EXPECT_EQ(probe({"purge-demo"}).stdout_text, "0\n");
  EXPECT_EQ(probe({"list"}).stdout_text, "[]\n");
}

std::string request_json(const std::string& title, const std::optional<std::string>& id,
                         const std::string& body) {
  core::Json r = {{"title", title}, {"entityKind", "note"}, {"body", body}};
  if (id) r["id"] = *id;
  return r.dump();
}

// Writers in this process and in two probe processes on the same titles: no page replaces
// another, every write is listed, nothing temporary is left.
TEST_F(MemoryWritesProbe, WritersInThreadsAndProcesses) {
  WorkspaceConfig config;
  config.root = root();
  ASSERT_TRUE(MemoryWorkspace::create(config));
  std::mutex mutex;
  std::map<std::string, std::string> bodies;  // page id -> body of a writer without a given id
  std::set<std::string> shared_ids;
  const auto record = [&](const std::string& id, const std::string& body, bool shared) {
    std::lock_guard lock(mutex);
    if (shared) {
      shared_ids.insert(id);
    } else {
      EXPECT_TRUE(bodies.emplace(id, body).second) << id;
    }
  };
  std::vector<std::jthread> writers;
  for (int p = 0; p < 2; ++p) {
    writers.emplace_back([&, p] {
      for (int i = 0; i < 15; ++i) {
        const bool shared = i % 4 == 0;
        const std::string body = "process " + std::to_string(p) + " item " + std::to_string(i);
        const auto out = probe(
            {"upsert"},
            request_json("Same Title",
                         shared ? std::optional<std::string>("zentova_memory::same") : std::nullopt,
                         body));
        ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
        record(json_of(out)["id"], body, shared);
      }
    });
  }
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      auto ws = MemoryWorkspace::create(config);
      for (int i = 0; i < 8; ++i) {
        const bool shared = i % 4 == 0;
        UpsertMemoryRequest r;
        r.title = "Same Title";
        if (shared) r.id = "zentova_memory::same";
        r.body = "thread " + std::to_string(t) + " item " + std::to_string(i);
        auto page = ws->upsert_native_memory(r);
        ASSERT_TRUE(page) << page.error().message();
        record(page->id, r.body, shared);
      }
    });
  }
  writers.clear();

  auto ws = MemoryWorkspace::create(config);
  auto loaded = ws->load_all_pages();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->skipped.empty());
  std::map<std::string, int> per_id;
  std::set<std::string> files;
  for (const auto& page : loaded->pages) {
    ++per_id[page.id];
    EXPECT_TRUE(files.insert(page.relative_path).second) << page.relative_path;
  }
  EXPECT_EQ(loaded->pages.size(), bodies.size() + shared_ids.size());
  for (const auto& [id, body] : bodies) {
    EXPECT_EQ(per_id[id], 1) << id;
    auto page = MemoryWorkspace::find_page(*loaded, id);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, body);
  }
  for (const auto& id : shared_ids) EXPECT_EQ(per_id[id], 1) << id;
  const auto search =
      core::parse_json(core::read_file(root() / "index" / "search.json").value_or("{}"));
  ASSERT_TRUE(search);
  EXPECT_EQ((*search)["pages"].size(), loaded->pages.size());
  test::expect_no_temporaries(root());
}

// Writers killed at random moments: every page file still parses and every write that reported
// success is on disk.
TEST_F(MemoryWritesProbe, KilledWritersLeaveNoBrokenPage) {
  std::mt19937 random(7);
  std::set<std::string> reported;
  for (int i = 0; i < 200; ++i) {
    const std::optional<std::string> id =
        i % 3 == 0 ? std::optional<std::string>("zentova_memory::kept-" + std::to_string(i % 5))
                   : std::nullopt;
    auto spec = test::probe_spec(kProbe, {"upsert"}, home_.path(),
                                 request_json("Killed Title", id, "body " + std::to_string(i)));
    spec.stderr_mode = core::Stdio::Null;
    auto child = core::ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->write_stdin(*spec.stdin_data));
    child->close_stdin();
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 25'000)(random)));
    ::kill(child->pid(), SIGKILL);
    std::string out;
    for (;;) {
      auto line = child->read_line(core::Stream::Stdout);
      if (!line || !*line) break;
      out += **line + "\n";
    }
    const auto status = child->wait();
    if (status && status->success()) {
      auto json = core::parse_json(out);
      ASSERT_TRUE(json) << out;
      reported.insert((*json)["id"].get<std::string>());
    }
  }
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(wiki())) {
    if (entry.path().extension() != ".md") continue;
    ++files;
    const auto text = core::read_file(entry.path());
    ASSERT_TRUE(text);
    EXPECT_TRUE(parse_frontmatter(entry.path(), *text)) << entry.path();
  }
  WorkspaceConfig config;
  config.root = root();
  auto loaded = MemoryWorkspace::create(config)->load_all_pages();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->skipped.empty());
  EXPECT_EQ(loaded->pages.size(), files);
  for (const auto& id : reported) EXPECT_TRUE(MemoryWorkspace::find_page(*loaded, id)) << id;
  RecordProperty("reported_successes", static_cast<int>(reported.size()));
}

}  // namespace
}  // namespace zentova::memory
