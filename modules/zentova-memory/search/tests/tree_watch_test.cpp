// Change notification over a folder tree: quiet trees report nothing, and every kind of change
// below any folder (new folders included once re-armed) reports a change.

#include "modules/zentova-memory/search/tree_watch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

void put(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class TreeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() / "wiki";
    put(root_ / "notes/a.md", "alpha");
    put(root_ / "people/deep/b.md", "beta");
    watch_.arm({root_});
    ASSERT_TRUE(watch_.covers());
    ASSERT_FALSE(watch_.changed());
  }

  testsupport::TempHome home_;
  std::filesystem::path root_;
  TreeWatch watch_;
};

TEST_F(TreeWatchTest, EveryKindOfChangeIsReportedOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
  };
  const std::vector<Case> cases{
      {"edit in a nested folder", [](const auto& r) { put(r / "people/deep/b.md", "beta 2"); }},
      {"new file", [](const auto& r) { put(r / "notes/c.md", "gamma"); }},
      {"rename",
       [](const auto& r) { std::filesystem::rename(r / "notes/c.md", r / "notes/d.md"); }},
      {"permissions",
       [](const auto& r) {
         std::filesystem::permissions(r / "notes/a.md", std::filesystem::perms::owner_read);
       }},
      {"removal", [](const auto& r) { std::filesystem::remove(r / "notes/d.md"); }},
      {"new folder", [](const auto& r) { std::filesystem::create_directory(r / "places"); }},
  };
  for (const auto& c : cases) {
    c.change(root_);
    EXPECT_TRUE(watch_.changed()) << c.what;
    EXPECT_FALSE(watch_.changed()) << c.what << ": the queue is drained";
    watch_.arm({root_});
  }
  // A file in the folder made above is seen once the watches are armed again.
  put(root_ / "places/home.md", "home");
  EXPECT_TRUE(watch_.changed());
}

TEST_F(TreeWatchTest, OnlyFolderChangesAskForNewWatches) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
    bool rearm;
  };
  const std::vector<Case> cases{
      {"edit", [](const auto& r) { put(r / "people/deep/b.md", "beta 3"); }, false},
      {"new file", [](const auto& r) { put(r / "notes/e.md", "epsilon"); }, false},
      {"file removed", [](const auto& r) { std::filesystem::remove(r / "notes/e.md"); }, false},
      {"new folder", [](const auto& r) { std::filesystem::create_directory(r / "trips"); }, true},
      {"folder moved",
       [](const auto& r) { std::filesystem::rename(r / "people/deep", r / "people/deeper"); },
       true},
      {"folder removed", [](const auto& r) { std::filesystem::remove_all(r / "notes"); }, true},
  };
  for (const auto& c : cases) {
    c.change(root_);
    EXPECT_TRUE(watch_.changed()) << c.what;
    EXPECT_EQ(watch_.needs_arming(), c.rearm) << c.what;
    if (watch_.needs_arming()) watch_.arm({root_});
    EXPECT_FALSE(watch_.needs_arming()) << c.what;
  }
  // Kept watches still see the next change.
  put(root_ / "people/deeper/f.md", "phi");
  EXPECT_TRUE(watch_.changed());
}

TEST_F(TreeWatchTest, UncoverableTreesAlwaysReportChanges) {
  watch_.arm({root_, home_.path() / "missing"});
  EXPECT_FALSE(watch_.covers());
  EXPECT_TRUE(watch_.needs_arming());
  EXPECT_TRUE(watch_.changed());
  EXPECT_TRUE(watch_.changed());
}

}  // namespace
}  // namespace zentova::memory
