#include "core/fs/private_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/temp_home.hpp"

namespace zentova::core {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The uid of an account that is not ours, for files planted by "someone else".
constexpr uid_t kOtherUser = 65534;

class PrivatePathsTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  TightenedFn recorder() {
    return [this](std::string_view message) { warnings.emplace_back(message); };
  }

  testsupport::TempDir dir;
  std::vector<std::string> warnings;
  mode_t old_umask_ = 022;
};

TEST_F(PrivatePathsTest, FoldersAreCreatedPrivateAndLooseOnesTightenedFromTheRootDown) {
  const fs::path above = dir.path() / "home";
  fs::create_directories(above);
  fs::permissions(above, fs::perms(0755));
  const fs::path root = above / ".data";
  fs::create_directories(root);
  fs::permissions(root, fs::perms(0755));
  const fs::path leaf = root / "a" / "b";
  ASSERT_TRUE(create_private_dirs(leaf, root, recorder()));
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "a"), 0700u);
  EXPECT_EQ(mode_of(leaf), 0700u);
  EXPECT_EQ(mode_of(above), 0755u);  // above the root: left alone
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Tightened permissions of " + root.string() + " from 0755 to 0700 (private data)");
  // Nothing more to tighten the second time.
  ASSERT_TRUE(create_private_dirs(leaf, root, recorder()));
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(PrivatePathsTest, SomeoneElsesFolderOrAFileInTheWayIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
  const fs::path root = dir.path() / "data";
  fs::create_directories(root);
  ASSERT_EQ(::chown(root.c_str(), kOtherUser, kOtherUser), 0);
  auto refused = create_private_dirs(root / "sub", root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing " + root.string() + ": it belongs to another user");

  const fs::path file = dir.path() / "plain";
  std::ofstream(file) << "x";
  EXPECT_FALSE(create_private_dirs(file / "sub", file));
}

TEST_F(PrivatePathsTest, FilesAreCreatedPrivateTightenedOrRefused) {
  const fs::path fresh = dir.path() / "fresh.db";
  ASSERT_TRUE(create_private_database_file(fresh, recorder()));
  EXPECT_EQ(mode_of(fresh), 0600u);

  const fs::path loose = dir.path() / "loose.db";
  std::ofstream(loose) << "x";
  fs::path wal = loose;
  wal += "-wal";
  std::ofstream(wal) << "x";
  fs::permissions(loose, fs::perms(0644));
  fs::permissions(wal, fs::perms(0664));
  ASSERT_TRUE(create_private_database_file(loose, recorder()));
  EXPECT_EQ(mode_of(loose), 0600u);
  EXPECT_EQ(mode_of(wal), 0600u);
  EXPECT_EQ(warnings.size(), 2u);

  const fs::path target = dir.path() / "target";
  std::ofstream(target) << "x";
  const fs::path linked = dir.path() / "linked";
  fs::create_hard_link(target, linked);
  const fs::path symlinked = dir.path() / "symlinked";
  fs::create_symlink(target, symlinked);
  for (const auto& path : {linked, symlinked, fs::path("/dev/null")}) {
    EXPECT_FALSE(create_private_file(path)) << path;
  }
  if (::geteuid() == 0) {
    const fs::path foreign = dir.path() / "foreign";
    std::ofstream(foreign) << "x";
    ASSERT_EQ(::chown(foreign.c_str(), kOtherUser, kOtherUser), 0);
    ::chmod(foreign.c_str(), 0644);
    EXPECT_FALSE(create_private_file(foreign));
    EXPECT_FALSE(tighten_private_file(foreign));
    EXPECT_EQ(mode_of(foreign), 0644u);
  }
  EXPECT_TRUE(tighten_private_file(dir.path() / "missing"));
}

}  // namespace
}  // namespace zentova::core
