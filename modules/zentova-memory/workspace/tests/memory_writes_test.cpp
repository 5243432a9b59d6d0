#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "modules/zentova-memory/model/page_file.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/tests/workspace_test_util.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using test::put;
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  auto text = core::read_file(path);
  return text ? *text : "<unreadable: " + text.error() + ">";
}

UpsertMemoryRequest request(std::string title, MemoryEntityKind kind = MemoryEntityKind::Meeting,
                            std::optional<std::string> id = std::nullopt) {
  UpsertMemoryRequest r;
  r.id = std::move(id);
  r.title = std::move(title);
  r.entity_kind = kind;
  r.body = "Body of " + r.title;
  return r;
}

// Every page file under the wiki, relative to it.
std::set<std::string> wiki_files(const fs::path& wiki) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(wiki))
    if (entry.is_regular_file()) out.insert(entry.path().lexically_relative(wiki).string());
  return out;
}

class MemoryWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    put(dir_.path() / "repo" / "ro.md", "---\nid: repo::ro\ntitle: Read Only\n---\nKeep me.");
    put(dir_.path() / "team" / "shared.md", "---\nid: team::shared\ntitle: Shared\n---\nShared.");
    config_.root = dir_.path() / "root";
    config_.mounts.push_back(MemoryMountConfig{"repo",
                                               "Repo",
                                               dir_.path() / "repo",
                                               MemoryMountMode::ReadOnly,
                                               MemoryRepoKind::GenericMarkdownRepo,
                                               {},
                                               {}});
    config_.mounts.push_back(MemoryMountConfig{"team",
                                               "Team",
                                               dir_.path() / "team",
                                               MemoryMountMode::ReadWrite,
                                               MemoryRepoKind::GenericMarkdownRepo,
                                               {},
                                               {}});
    auto ws = MemoryWorkspace::create(config_);
    ASSERT_TRUE(ws) << ws.error().message();
    ws_.emplace(std::move(*ws));
  }
  fs::path wiki() const { return config_.root / "wiki"; }
  core::Json index(const char* name) {
    auto json = core::parse_json(read(config_.root / "index" / name));
    EXPECT_TRUE(json) << name;
    return json ? *json : core::Json();
  }

  testsupport::TempDir dir_;
  WorkspaceConfig config_;
  std::optional<MemoryWorkspace> ws_;
};

TEST_F(MemoryWrites, CreateUpdateMoveAndIndexes) {
  auto first = ws_->upsert_native_memory(request("Team Sync"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->relative_path, "resources/team-sync.md");
  EXPECT_EQ(first->id.rfind("zentova_memory::", 0), 0u);
  EXPECT_EQ(first->id.size(), 16u + 36u);
  const auto second = ws_->upsert_native_memory(request("Team Sync"));
  ASSERT_TRUE(second);
  const std::string stem = second->id.substr(16, 8);
  EXPECT_EQ(second->relative_path, "resources/team-sync-" + stem + ".md");
  EXPECT_NE(first->id, second->id);

  // A section change moves the file; both index files are rewritten with one time stamp.
  auto update = request("Team Sync Renamed", MemoryEntityKind::Meeting, first->id);
  update.knowledge_section = MemoryKnowledgeSection::Projects;
  update.tags = {"Notes", "NOTES"};
  MemoryRelation derived;
  derived.relation = "mentions";
  derived.target = "x";
  derived.derived = true;
  MemoryRelation kept;
  kept.relation = "about";
  kept.target = "Shared";
  kept.target_page_id = "stale::id";
  kept.target_title = "Stale";
  update.relations = {derived, kept};
  auto moved = ws_->upsert_native_memory(update);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->relative_path, "projects/team-sync.md");
  EXPECT_FALSE(fs::exists(wiki() / "resources" / "team-sync.md"));
  EXPECT_EQ(moved->title, "Team Sync Renamed");
  EXPECT_EQ(moved->created_at, first->created_at);
  // No values in the request: the stored ones stay.
  ASSERT_EQ(moved->values.size(), first->values.size());
  EXPECT_EQ(moved->values.front().text, first->values.front().text);
  EXPECT_EQ(moved->tags, (std::vector<std::string>{"notes", "notes"}));
  const std::string file = read(wiki() / "projects" / "team-sync.md");
  EXPECT_EQ(file.find("mentions"), std::string::npos);
  EXPECT_EQ(file.find("stale::id"), std::string::npos);
  EXPECT_NE(file.find("source: zentova_memory"), std::string::npos);
  // The kept relation resolves again on load.
  ASSERT_FALSE(moved->relations.empty());
  EXPECT_EQ(moved->relations.front().target_page_id, "team::shared");

  const auto atlas = index("atlas.json");
  const auto search = index("search.json");
  EXPECT_EQ(atlas["generatedAt"], search["generatedAt"]);
  std::set<std::string> listed;
  for (const auto& page : search["pages"]) listed.insert(page["id"].get<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{first->id, second->id, "repo::ro", "team::shared"}));
  EXPECT_EQ(atlas["pageCount"], 4);

  // Retitling alone keeps the file.
  auto retitled = ws_->upsert_native_memory([&] {
    auto r = request("Another Title", MemoryEntityKind::Meeting, first->id);
    r.knowledge_section = MemoryKnowledgeSection::Projects;
    return r;
  }());
  ASSERT_TRUE(retitled);
  EXPECT_EQ(retitled->relative_path, "projects/team-sync.md");
}

TEST_F(MemoryWrites, RequestedIdsStayInsideTheWiki) {
  struct Case {
    std::optional<std::string> id;
    std::string title;
    std::string path;
  };
  const Case cases[] = {
      {"zentova_memory::team-sync", "Other Title", "resources/team-sync.md"},
      {"x::../../etc", "Whatever", "resources/etc.md"},
      {std::nullopt, "\xE8\xA8\x98\xE6\x86\xB6", "resources/memory.md"},
      {"x::", "Titled", "resources/memory-memory.md"},
  };
  for (const auto& c : cases) {
    auto page = ws_->upsert_native_memory(request(c.title, MemoryEntityKind::Note, c.id));
    ASSERT_TRUE(page) << c.title << ": " << page.error().message();
    EXPECT_EQ(page->relative_path, c.path);
    if (c.id) {
      EXPECT_EQ(page->id, *c.id);
    }
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "etc.md"));
  EXPECT_FALSE(fs::exists(config_.root / "etc.md"));
}

TEST_F(MemoryWrites, ReadOnlyMountIsRefusedAndUntouched) {
  const fs::path file = dir_.path() / "repo" / "ro.md";
  const std::string before = read(file);
  const std::string message = "Mount `repo` is read-only";
  auto update = ws_->upsert_native_memory(request("X", MemoryEntityKind::Note, "repo::ro"));
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().message(), message);
  EXPECT_EQ(ws_->archive_page("repo::ro").error().message(), message);
  EXPECT_EQ(ws_->delete_page("repo::ro").error().message(), message);
  EXPECT_EQ(read(file), before);
  EXPECT_EQ(wiki_files(wiki()).size(), 0u);
  EXPECT_FALSE(fs::exists(config_.root / "index" / "search.json"));
}

TEST_F(MemoryWrites, UnreadablePageFileStopsAnUpdateInsteadOfCreatingADuplicate) {
  // The stored page can't be read: an upsert of its id must not create a second page.
  put(wiki() / "areas" / "ada.md", "---\nid: zentova_memory::ada\ntags: x\n---\nValues here.");
  auto upsert = ws_->upsert_native_memory(
      request("Ada", MemoryEntityKind::Person, std::string("zentova_memory::ada")));
  ASSERT_FALSE(upsert);
  EXPECT_EQ(upsert.error().kind(), MemoryError::Kind::Yaml);
  EXPECT_EQ(wiki_files(wiki()), std::set<std::string>{"areas/ada.md"});
}

TEST_F(MemoryWrites, CandidateWithBrokenFrontMatterStopsTheWrite) {
  put(wiki() / "resources" / "team-sync.md", "---\ntitle: [unclosed\n---\nx");
  auto upsert = ws_->upsert_native_memory(request("Team Sync"));
  ASSERT_FALSE(upsert);
  EXPECT_EQ(upsert.error().kind(), MemoryError::Kind::Yaml);
  EXPECT_NE(upsert.error().message().find((wiki() / "resources" / "team-sync.md").string()),
            std::string::npos);
  EXPECT_EQ(wiki_files(wiki()).size(), 1u);
}

TEST_F(MemoryWrites, LocationCandidates) {
  auto lock = ws_->lock_for_writing();
  ASSERT_TRUE(lock);
  const auto S = MemoryKnowledgeSection::Projects;
  put(wiki() / "projects" / "team-sync.md", "---\nid: other\n---\n");
  auto taken = ws_->native_write_location(*lock, S, "Team Sync", "zentova_memory::team-sync",
                                          std::nullopt, std::nullopt);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->relative_path, "projects/team-sync-team-syn.md");
  EXPECT_EQ(taken->slug, "team-sync-team-syn");
  put(wiki() / "projects" / "team-sync-team-syn.md", "---\nid: zentova_memory::team-sync\n---\n");
  EXPECT_EQ(ws_->native_write_location(*lock, S, "Team Sync", "zentova_memory::team-sync",
                                       std::nullopt, std::nullopt)
                ->relative_path,
            "projects/team-sync-team-syn.md");
  // The caller's own file is kept even when it carries another id.
  EXPECT_EQ(ws_->native_write_location(*lock, S, "Team Sync", "zentova_memory::x",
                                       wiki() / "projects" / "team-sync.md", std::nullopt)
                ->relative_path,
            "projects/team-sync.md");
  auto wrong =
      ws_->native_write_location(*lock, S, "T", "i", std::nullopt, std::string("resources/a"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "Invalid input: Folder `resources/a` belongs to `resources`, but the page knowledge "
            "section is `projects`.");

  // A thousand names taken by other pages.
  put(wiki() / "projects" / "full.md", "---\nid: other\n---\n");
  put(wiki() / "projects" / "full-full.md", "---\nid: other\n---\n");
  for (int i = 2; i < 1000; ++i)
    put(wiki() / "projects" / ("full-full-" + std::to_string(i) + ".md"), "no front matter");
  auto full = ws_->native_write_location(*lock, S, "Full", "full", std::nullopt, std::nullopt);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(),
            "Invalid input: Could not find a collision-free path for memory `full`");
}

TEST_F(MemoryWrites, FailureAfterTheWriteIsReportedWithThePageOnDisk) {
  fs::create_directories(config_.root / "index" / "search.json" / "blocker");
  auto page = ws_->upsert_native_memory(request("Team Sync"));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind(), MemoryError::Kind::Io);
  EXPECT_NE(page.error().message().find("search.json"), std::string::npos);
  EXPECT_EQ(wiki_files(wiki()), std::set<std::string>{"resources/team-sync.md"});
}

TEST_F(MemoryWrites, ArchiveAndDelete) {
  auto req = request("Launch Plan", MemoryEntityKind::Project);
  req.folder = "projects/launch";
  auto page = ws_->upsert_native_memory(req);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->relative_path, "projects/launch/launch-plan.md");

  ASSERT_TRUE(ws_->archive_page(page->id));
  auto archived = ws_->get_page(page->id);
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->relative_path, "archives/launch-plan.md");
  EXPECT_TRUE(archived->archived);
  EXPECT_EQ(archived->knowledge_section, MemoryKnowledgeSection::Archives);
  EXPECT_FALSE(fs::exists(wiki() / "projects" / "launch" / "launch-plan.md"));
  ASSERT_TRUE(ws_->archive_page(page->id));  // again: stays in place
  EXPECT_EQ(ws_->get_page(page->id)->relative_path, "archives/launch-plan.md");

  // An upsert brings it back.
  auto back =
      ws_->upsert_native_memory(request("Launch Plan", MemoryEntityKind::Project, page->id));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->archived);
  EXPECT_EQ(back->relative_path, "projects/launch-plan.md");

  ASSERT_TRUE(ws_->delete_page(page->id));
  EXPECT_EQ(wiki_files(wiki()).size(), 0u);
  auto gone = ws_->delete_page(page->id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Page not found: " + page->id);
  EXPECT_EQ(ws_->archive_page("nope").error().message(), "Page not found: nope");
  EXPECT_EQ(index("search.json")["pages"].size(), 2u);  // the two mounted pages
}

TEST_F(MemoryWrites, UpdatingAWritableMountPageMovesItIntoTheWiki) {
  auto page = ws_->upsert_native_memory(request("Shared", MemoryEntityKind::Note, "team::shared"));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->mount_id, "zentova_memory");
  EXPECT_EQ(page->id, "team::shared");
  EXPECT_FALSE(fs::exists(dir_.path() / "team" / "shared.md"));
}

TEST_F(MemoryWrites, DeadWritersTemporariesAreRemovedAndLongTitlesSave) {
  put(wiki() / "resources" / ".team-sync.md.tmp-dead", "half");
  put(config_.root / "index" / ".search.json.tmp-dead", "half");
  put(wiki() / "resources" / ".other.md.tmp-alive", "someone else's");
  ASSERT_TRUE(ws_->upsert_native_memory(request("Team Sync")));
  EXPECT_FALSE(fs::exists(wiki() / "resources" / ".team-sync.md.tmp-dead"));
  EXPECT_FALSE(fs::exists(config_.root / "index" / ".search.json.tmp-dead"));
  EXPECT_TRUE(fs::exists(wiki() / "resources" / ".other.md.tmp-alive"));

  std::string title;
  for (int i = 0; i < 60; ++i) title += "Quarterly ";
  auto first = ws_->upsert_native_memory(request(title));
  ASSERT_TRUE(first) << first.error().message();
  auto second = ws_->upsert_native_memory(request(title));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_LE(fs::path(second->relative_path).filename().string().size(), 140u);
}

TEST_F(MemoryWrites, ConcurrentWritersNeverShareAFile) {
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::vector<std::vector<WikiPage>> written(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto ws = MemoryWorkspace::create(config_);  // one handle per caller
      for (int i = 0; i < kEach; ++i) {
        std::optional<std::string> id;
        if (i % 3 == 0) id = "zentova_memory::shared-" + std::to_string(i % 2);
        auto r = request("Same Title", MemoryEntityKind::Note, id);
        r.body = "writer " + std::to_string(t) + " item " + std::to_string(i);
        auto page = ws->upsert_native_memory(r);
        ASSERT_TRUE(page) << page.error().message();
        written[t].push_back(std::move(*page));
      }
    });
  }
  threads.clear();

  auto loaded = ws_->load_all_pages();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->skipped.empty());
  std::map<std::string, int> per_id;
  std::set<std::string> files;
  for (const auto& page : loaded->pages) {
    ++per_id[page.id];
    EXPECT_TRUE(files.insert(page.relative_path).second);
  }
  std::set<std::string> search_ids;
  const auto search = index("search.json");
  for (const auto& page : search["pages"]) search_ids.insert(page["id"].get<std::string>());
  for (const auto& pages : written) {
    for (const auto& page : pages) {
      EXPECT_EQ(per_id[page.id], 1) << page.id;
      EXPECT_EQ(search_ids.count(page.id), 1u);
      if (page.id.find("shared-") == std::string::npos) {
        // Pages without a requested id have one writer: their content is what it wrote.
        auto stored = MemoryWorkspace::find_page(*loaded, page.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->body, page.body);
      }
    }
  }
  test::expect_no_temporaries(config_.root);
}

}  // namespace
}  // namespace zentova::memory
