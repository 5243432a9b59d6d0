#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/tests/workspace_test_util.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using test::put;
namespace fs = std::filesystem;

std::string page_file(const std::string& id, const std::string& title, const std::string& extra) {
  return "---\nid: " + id + "\ntitle: " + title + "\n" + extra + "---\nBody.";
}

class MemoryListings : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.root = dir_.path() / "root";
    auto ws = MemoryWorkspace::create(config_);
    ASSERT_TRUE(ws);
    ws_.emplace(std::move(*ws));
  }
  fs::path wiki() const { return config_.root / "wiki"; }
  std::vector<std::string> ids(const PageListOptions& options,
                               const MemorySearch& search = unavailable_memory_search()) {
    std::vector<std::string> out;
    auto pages = ws_->list_pages(options, search);
    EXPECT_TRUE(pages) << pages.error().message();
    if (pages)
      for (const auto& p : *pages) out.push_back(p.id);
    return out;
  }

  testsupport::TempDir dir_;
  WorkspaceConfig config_;
  std::optional<MemoryWorkspace> ws_;
};

TEST_F(MemoryListings, FoldersListAndCreate) {
  const auto initial = ws_->list_native_folders();
  ASSERT_TRUE(initial);
  std::vector<std::string> paths;
  for (const auto& f : *initial) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"projects", "areas", "resources", "archives"}));

  fs::create_directories(wiki() / "projects" / "launch" / "notes");
  fs::create_directories(wiki() / "projects" / "launchpad");
  fs::create_directories(wiki() / "projects" / "B");
  fs::create_directories(wiki() / "projects" / " padded ");
  fs::create_directories(wiki() / "areas" / ".hidden");
  fs::create_directories(wiki() / "people" / "ada");
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", wiki() / "areas" / "link");
  put(wiki() / "projects" / "file.md", "x");
  const auto folders = ws_->list_native_folders();
  ASSERT_TRUE(folders);
  paths.clear();
  for (const auto& f : *folders) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"projects", "projects/B", "projects/launch",
                                             "projects/launch/notes", "projects/launchpad",
                                             "projects/padded", "areas", "areas/.hidden",
                                             "resources", "archives"}));
  EXPECT_EQ(folders->at(3).parent_path, "projects/launch");
  EXPECT_EQ(folders->at(3).name, "notes");
  EXPECT_EQ(folders->at(0).parent_path, std::nullopt);

  // A folder that can't be read is listed, its insides are not, and the walk goes on.
  fs::create_directories(wiki() / "areas" / "closed" / "inner");
  fs::create_directories(wiki() / "resources" / "after");
  fs::permissions(wiki() / "areas" / "closed", fs::perms::none);
  const auto partial = ws_->list_native_folders();
  fs::permissions(wiki() / "areas" / "closed", fs::perms::owner_all);
  ASSERT_TRUE(partial);
  std::set<std::string> seen;
  for (const auto& f : *partial) seen.insert(f.path);
  EXPECT_TRUE(seen.count("areas/closed"));
  EXPECT_TRUE(seen.count("resources/after"));
  if (::geteuid() != 0) {  // root reads it anyway
    EXPECT_FALSE(seen.count("areas/closed/inner"));
  }

  auto made = ws_->create_native_folder("Projects/Launch");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, "projects/Launch");
  EXPECT_EQ(made->parent_path, "projects");
  EXPECT_TRUE(fs::is_directory(wiki() / "projects" / "Launch"));
  EXPECT_TRUE(ws_->create_native_folder("Projects/Launch"));
  EXPECT_EQ(ws_->create_native_folder("people/alice").error().message(),
            "Invalid input: Memory folder `people` must be under projects, areas, resources, or "
            "archives.");
  EXPECT_EQ(ws_->create_native_folder("  ").error().message(),
            "Invalid input: Memory folder path is required.");
}

TEST_F(MemoryListings, FiltersOrderAndLimits) {
  put(wiki() / "notes" / "a.md",
      page_file("a", "Alpha", "updatedAt: '2024-01-01T00:00:00+00:00'\n"));
  put(wiki() / "notes" / "b.md",
      page_file("b", "Beta", "updatedAt: '2024-01-01T00:00:00+00:00'\n"));
  put(wiki() / "notes" / "c.md",
      page_file("c", "Gamma", "updatedAt: '2024-01-01T00:00:00.5+00:00'\nentityKind: person\n"));
  put(wiki() / "notes" / "d.md",
      page_file("d", "Delta", "updatedAt: '2025-01-01T00:00:00+00:00'\narchived: true\n"));
  EXPECT_EQ(ids({}), (std::vector<std::string>{"c", "a", "b"}));  // ".5" sorts first as text
  PageListOptions archived;
  archived.include_archived = true;
  EXPECT_EQ(ids(archived), (std::vector<std::string>{"d", "c", "a", "b"}));
  PageListOptions limited;
  limited.limit = 0;
  EXPECT_TRUE(ids(limited).empty());
  PageListOptions other_mount;
  other_mount.mount_id = "nobody";
  EXPECT_TRUE(ids(other_mount).empty());
  PageListOptions people;
  people.entity_kind = MemoryEntityKind::Person;
  EXPECT_EQ(ids(people), std::vector<std::string>{"c"});

  PageListOptions query;
  query.query = "x";
  auto unavailable = ws_->list_pages(query);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message(),
            "Invalid input: Memory search is not available yet in this build.");

  // A query listing follows the ranking; filtered and repeated hits are dropped, not replaced.
  struct Ranked : MemorySearch {
    mutable std::size_t limit_seen = 0;
    Result<std::vector<MemorySearchHit>, MemoryError> search_with_query(
        const MemoryWorkspace&, std::string_view, std::size_t limit) const override {
      limit_seen = limit;
      return std::vector<MemorySearchHit>{{"b"}, {"d"}, {"missing"}, {"a"}, {"b"}};
    }
  } ranked;
  EXPECT_EQ(ids(query, ranked), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(ranked.limit_seen, 50u);
}

TEST_F(MemoryListings, IndexSnapshotCounts) {
  put(wiki() / "areas" / "p.md",
      page_file("p", "Pat",
                "entityKind: health_area\nrelations:\n- relation: child_of\n  target: q\n"
                "- relation: self\n  target: p\n- relation: knows\n  target: q\n"));
  put(wiki() / "areas" / "q.md", page_file("q", "Quinn", "entityKind: concept\n"));
  put(wiki() / "areas" / "z.md", page_file("z", "Zed", "entityKind: note\narchived: true\n"));
  WikiPage extra;
  extra.id = "extra";
  extra.entity_kind = MemoryEntityKind::Note;
  auto snapshot = ws_->index_snapshot(7, {extra});
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(snapshot->page_count, 3u);
  EXPECT_EQ(snapshot->prompt_memory_count, 7u);
  EXPECT_EQ(snapshot->mount_count, 1u);
  EXPECT_EQ(snapshot->entity_counts,
            (std::vector<MemoryIndexCount>{{"concept", 1}, {"healtharea", 1}, {"note", 1}}));
  EXPECT_EQ(snapshot->relation_counts, (std::vector<MemoryIndexCount>{{"knows", 1}}));
  EXPECT_EQ(snapshot->explicit_relation_count, 1u);
  EXPECT_EQ(snapshot->derived_relation_count, 0u);
  EXPECT_EQ(snapshot->search_fields.size(), 14u);
}

TEST_F(MemoryListings, AtlasFileOfAnEmptyAndAFilledStore) {
  auto empty = ws_->atlas();
  ASSERT_TRUE(empty);
  const auto text = core::read_file(config_.root / "index" / "atlas.json");
  ASSERT_TRUE(text);
  EXPECT_NE(text->back(), '\n');
  EXPECT_NE(text->find("\n  \"entityCounts\": {},\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n  \"pages\": []\n}"), std::string::npos);
  ASSERT_EQ(empty->mounts.size(), 1u);
  EXPECT_EQ(empty->mounts[0].page_count, 0u);

  put(wiki() / "areas" / "p.md",
      page_file("p", "Pat",
                "entityKind: person\nrelations:\n- relation: self\n  target: other\n"
                "  targetPageId: p\n- relation: child_of\n  target: q\n"));
  put(wiki() / "areas" / "q.md", page_file("q", "Quinn", "entityKind: body_area\n"));
  put(wiki() / "areas" / "r.md", "---\nid: r\ntitle: Ray\nentityKind: person\n---\nSee [[Quinn]].");
  ASSERT_TRUE(ws_->write_indexes());
  auto atlas = core::parse_ordered_json(*core::read_file(config_.root / "index" / "atlas.json"));
  auto search = core::parse_ordered_json(*core::read_file(config_.root / "index" / "search.json"));
  ASSERT_TRUE(atlas && search);
  EXPECT_EQ((*atlas)["generatedAt"], (*search)["generatedAt"]);
  // The self relation is not counted; the wiki link is a derived relation typed by the kinds.
  EXPECT_EQ((*atlas)["relationCount"], 2);
  EXPECT_EQ((*atlas)["relationCounts"],
            core::parse_ordered_json(R"({"child_of":1,"mentions":1})").value());
  EXPECT_EQ((*atlas)["entityCounts"],
            core::parse_ordered_json(R"({"bodyarea":1,"person":2})").value());
  EXPECT_EQ((*atlas)["pages"][0]["relationCount"], 2);  // every relation of the page
  EXPECT_EQ((*atlas)["pages"][2]["relationCount"], 1);
  EXPECT_EQ((*search)["pages"].size(), 3u);
}

TEST_F(MemoryListings, DemoPreviewAndPurge) {
  const auto preview = ws_->preview_demo_pages();
  ASSERT_EQ(preview.size(), 9u);
  EXPECT_EQ(preview[0].relations.front().target_page_id, "zentova_memory::aster-labs");
  EXPECT_TRUE(fs::is_empty(wiki() / "areas"));
  EXPECT_FALSE(fs::exists(config_.root / "index" / "atlas.json"));

  for (auto& r : demo_seed_pages()) ASSERT_TRUE(ws_->upsert_native_memory(std::move(r)));
  put(wiki() / "notes" / "mine.md", page_file("mine", "Mine", ""));
  auto atlas = ws_->atlas();
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->page_count, 10u);
  EXPECT_EQ(atlas->entity_counts["person"], 2u);
  EXPECT_GE(atlas->relation_counts["works_at"], 2u);
  ASSERT_TRUE(ws_->archive_page("zentova_memory::tessa-vorn"));  // archived pages go too
  EXPECT_EQ(ws_->purge_demo_pages().value(), 9u);
  EXPECT_EQ(ws_->purge_demo_pages().value(), 0u);
  auto left = ws_->load_all_pages();
  ASSERT_EQ(left->pages.size(), 1u);
  EXPECT_EQ(left->pages[0].id, "mine");
}

}  // namespace
}  // namespace zentova::memory
