#include "desktop/infrastructure/tools/file_access_policy.hpp"

#include <gtest/gtest.h>

#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"

namespace zentova::infra::tools {
namespace {

using test::ToolSandbox;
namespace fs = std::filesystem;

class FileAccessPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(box.folder() / "sub");
    test::write_text(box.folder() / "inside.txt", "in");
    test::write_text(box.outside() / "secret.txt", "out");
    fs::create_symlink(box.outside() / "secret.txt", box.folder() / "link_out");
    fs::create_symlink(box.outside(), box.folder() / "dir_out");
    fs::create_symlink(box.folder() / "inside.txt", box.outside() / "link_in");
    fs::create_directories(box.folder().string() + "2");
    canonical = fs::canonical(box.folder());
  }

  tl::expected<fs::path, std::string> resolve(std::string_view path, bool full = false) const {
    FileAccessPolicy policy{box.folder().string(), full};
    return policy.resolve(path);
  }

  std::string outside(std::string_view path) const {
    return file_operations::outside_folder_message(path, canonical);
  }

  ToolSandbox box;
  fs::path canonical;
};

TEST_F(FileAccessPolicyTest, AcceptsPathsThatStayInside) {
  const std::vector<std::pair<std::string, fs::path>> cases{
      {"new/deeper/file.txt", canonical / "new/deeper/file.txt"},
      {"sub/missing/../x.txt", canonical / "sub/x.txt"},
      {".", canonical},
      {(box.outside() / "link_in").string(), canonical / "inside.txt"},
      {"~/notes", canonical / "~/notes"},
      {" inside.txt", canonical / " inside.txt"},
  };
  for (const auto& [path, expected] : cases) {
    auto resolved = resolve(path);
    ASSERT_TRUE(resolved.has_value()) << path << ": " << resolved.error();
    EXPECT_EQ(*resolved, expected) << path;
  }
}

TEST_F(FileAccessPolicyTest, RefusesPathsThatLeave) {
  const std::vector<std::string> cases{
      "../outside/secret.txt", (box.outside() / "secret.txt").string(), "link_out",
      "dir_out/anything",      (box.folder().string() + "2/x"),         "/etc/passwd",
  };
  for (const auto& path : cases) {
    auto resolved = resolve(path);
    ASSERT_FALSE(resolved.has_value()) << path;
    EXPECT_EQ(resolved.error(), outside(path));
  }
  EXPECT_EQ(resolve("   ").error(), "Access denied: path is empty");
}

TEST_F(FileAccessPolicyTest, FullAccessAndNoFolderKeepThePathVerbatim) {
  EXPECT_EQ(*resolve("../x", true), fs::path("../x"));
  FileAccessPolicy none{std::nullopt, false};
  EXPECT_EQ(*none.resolve("relative.txt"), fs::path("relative.txt"));
}

TEST_F(FileAccessPolicyTest, DeletedFolderIsReported) {
  FileAccessPolicy policy{(box.folder() / "gone").string(), false};
  EXPECT_EQ(policy.resolve("x").error(),
            "Access denied: granted folder '" + (box.folder() / "gone").string() +
                "' could not be resolved: No such file or directory (os error 2)");
}

TEST_F(FileAccessPolicyTest, ToolPathFollowsTheApprovalMode) {
  auto refused = file_operations::resolve_tool_path(box.folder().string(), "../outside/secret.txt");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_error);
  box.set_full_access(true);
  auto allowed = file_operations::resolve_tool_path(box.folder().string(), "../outside/secret.txt");
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(allowed->text, "../outside/secret.txt");
  EXPECT_FALSE(allowed->root.has_value());
  // A blank working directory grants nothing and checks nothing.
  auto blank = file_operations::resolve_tool_path(std::string("  "), "/etc/hostname");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->text, "/etc/hostname");
}

}  // namespace
}  // namespace zentova::infra::tools
