#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/tests/workspace_test_util.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using test::mode_of;
using test::put;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class WriteString : public ::testing::Test {
 protected:
  void SetUp() override {
    old_mask_ = ::umask(022);
    WorkspaceConfig config;
    config.root = dir_.path() / "root";
    auto ws = MemoryWorkspace::create(config);
    ASSERT_TRUE(ws);
    ws_.emplace(std::move(*ws));
  }
  void TearDown() override { ::umask(old_mask_); }

  testsupport::TempDir dir_;
  std::optional<MemoryWorkspace> ws_;
  mode_t old_mask_ = 0;
};

TEST_F(WriteString, CreatesPrivateFoldersAndFilesAndKeepsAReplacedFilesMode) {
  const auto target = ws_->config().root / "wiki" / "new" / "deeper" / "page.md";
  {
    auto lock = ws_->lock_for_writing();
    ASSERT_TRUE(lock);
    ASSERT_TRUE(MemoryWorkspace::write_string(*lock, target, "first"));
  }
  EXPECT_EQ(testsupport::read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(target.parent_path()), 0700u);
  EXPECT_EQ(mode_of(target.parent_path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(ws_->config().root / "wiki.lock"), 0600u);

  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  auto lock = ws_->lock_for_writing();
  ASSERT_TRUE(lock);
  ASSERT_TRUE(MemoryWorkspace::write_string(*lock, target, "second"));
  EXPECT_EQ(testsupport::read_file(target), "second");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"page.md"});
}

TEST_F(WriteString, TemporaryNames) {
  const std::string uuid = "0b7f1e9c-1d2e-4f3a-8b4c-5d6e7f8a9b0c";
  EXPECT_EQ(MemoryWorkspace::temporary_path_for("/w/a.md", uuid), "/w/.a.md.tmp-" + uuid);
  EXPECT_EQ(MemoryWorkspace::temporary_path_for("/w/caf\xE9.md", uuid), "/w/.memory.tmp-" + uuid);
  EXPECT_EQ(MemoryWorkspace::temporary_path_for("/", uuid), "/.memory.tmp-" + uuid);
}

TEST_F(WriteString, FailedRenameLeavesNothingBehind) {
  const auto folder = ws_->config().root / "index";
  const auto target = folder / "search.json";
  put(target / "occupied", "a folder stands where the file should go");
  auto lock = ws_->lock_for_writing();
  ASSERT_TRUE(lock);
  const auto written = MemoryWorkspace::write_string(*lock, target, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "I/O error at " + target.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"search.json"});
  EXPECT_EQ(names_in(target), std::vector<std::string>{"occupied"});
}

TEST_F(WriteString, ParentThatCannotBeCreated) {
  put(dir_.path() / "plain-file", "x");
  const auto target = dir_.path() / "plain-file" / "sub" / "page.md";
  auto lock = ws_->lock_for_writing();
  ASSERT_TRUE(lock);
  const auto written = MemoryWorkspace::write_string(*lock, target, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "I/O error at " + target.parent_path().string() + ": Not a directory (os error 20)");
}

// Two processes replace one file 1,000 times each while this one reads it: every read sees one
// whole version, and no temporary file is left.
TEST_F(WriteString, TwoProcessesNeverInterleave) {
  const auto target = ws_->config().root / "wiki" / "shared.md";
  const std::string a(64 * 1024, 'a');
  const std::string b(96 * 1024, 'b');
  {
    auto lock = ws_->lock_for_writing();
    ASSERT_TRUE(MemoryWorkspace::write_string(*lock, target, a));
  }
  std::vector<pid_t> children;
  for (const std::string* text : {&a, &b}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < 1000; ++i) {
        auto lock = ws_->lock_for_writing();
        if (!lock || !MemoryWorkspace::write_string(*lock, target, *text)) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  int reads = 0;
  std::vector<int> statuses(children.size(), -1);
  auto running = [&] {
    bool any = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (statuses[i] != -1) continue;
      int status = 0;
      if (::waitpid(children[i], &status, WNOHANG) == children[i])
        statuses[i] = status;
      else
        any = true;
    }
    return any;
  };
  do {
    const std::string seen = testsupport::read_file(target);
    ASSERT_TRUE(seen == a || seen == b) << "a torn file of " << seen.size() << " bytes";
    ++reads;
  } while (running());
  for (const int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(reads, 0);
  for (const auto& name : names_in(target.parent_path())) {
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zentova::memory
