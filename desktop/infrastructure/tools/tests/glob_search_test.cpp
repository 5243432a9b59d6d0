#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"

namespace zentova::infra::tools {
namespace {

using nlohmann::json;
using test::write_text;
namespace fs = std::filesystem;

class GlobSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(root() / "a.rs", "");
    write_text(root() / "b.txt", "");
    write_text(root() / "src/lib.rs", "");
    write_text(root() / "src/deep/x.rs", "");
    write_text(root() / ".zentova/cache.rs", "");
    write_text(box.outside() / "out.rs", "");
    fs::create_symlink(box.outside(), root() / "zlink");
  }
  fs::path root() const { return box.folder(); }
  ToolOutput run(const json& input) { return box.run("glob_search", input); }
  std::string line(const char* kind, const std::string& relative) const {
    return std::string("[") + kind + "] " + root().string() + "/" + relative;
  }
  test::ToolSandbox box;
};

TEST_F(GlobSearchTest, WalksSortedSkippingTheDataFolderAndLinks) {
  // Neither .zentova/cache.rs nor zlink/out.rs (through the link) is listed.
  EXPECT_EQ(run({{"pattern", "**/*.rs"}}).output, "Found 3 matches:\n" + line("file", "a.rs") +
                                                      "\n" + line("file", "src/deep/x.rs") + "\n" +
                                                      line("file", "src/lib.rs"));
  EXPECT_EQ(run({{"pattern", "z*"}}).output, "Found 1 matches:\n" + line("file", "zlink"));
  // Named explicitly, the base folder's .zentova is entered.
  auto with_base = run({{"pattern", "**/cache.rs"}, {"base_path", root().string()}});
  EXPECT_EQ(with_base.output, "Found 1 matches:\n" + line("file", ".zentova/cache.rs"));
  EXPECT_EQ(run({{"pattern", "*"}, {"limit", 0}}).output,
            "Found 1 matches:\n" + line("file", "a.rs"));
}

TEST_F(GlobSearchTest, PatternShapes) {
  EXPECT_EQ(run({{"pattern", "*.txt"}}).output, "Found 1 matches:\n" + line("file", "b.txt"));
  EXPECT_EQ(run({{"pattern", "src"}}).output, "Found 1 matches:\n" + line("dir", "src"));
  EXPECT_EQ(run({{"pattern", "s*/**"}, {"limit", 2}}).output,
            "Found 2 matches:\n" + line("dir", "src/deep") + "\n" + line("file", "src/deep/x.rs"));
  EXPECT_EQ(
      run({{"pattern", "missing/*.rs"}}),
      ToolOutput::success("No files found matching pattern: " + root().string() + "/missing/*.rs"));
  EXPECT_EQ(run({{"pattern", "  "}}), ToolOutput::error("Glob pattern is required"));
  EXPECT_EQ(run({{"pattern", "src/a**"}}),
            ToolOutput::error("Invalid glob pattern: error parsing glob 'a**': invalid use "
                              "of **; must be one path component at position 1"));
}

TEST_F(GlobSearchTest, RootsOutsideTheFolderAreRefusedUnlessFullAccess) {
  const std::string outside = (box.outside() / "*.rs").string();
  auto refused = run({{"pattern", outside}});
  EXPECT_TRUE(refused.is_error);
  EXPECT_NE(refused.output.find("is outside the granted folder"), std::string::npos);
  box.set_full_access(true);
  EXPECT_EQ(run({{"pattern", outside}}).output,
            "Found 1 matches:\n[file] " + (box.outside() / "out.rs").string());
}

TEST_F(GlobSearchTest, UnreadableFoldersAreCounted) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::create_directories(root() / "locked/inner");
  ::chmod((root() / "locked").c_str(), 0);
  auto out = run({{"pattern", "**/nothing"}});
  ::chmod((root() / "locked").c_str(), 0755);
  EXPECT_NE(out.output.find("Skipped 1 traversal errors while scanning.\nSample errors:\n[error] "),
            std::string::npos)
      << out.output;
}

}  // namespace
}  // namespace zentova::infra::tools
