// The memory probe against a fresh HOME with a git repository mounted read-only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json/json.hpp"
#include "modules/zentova-memory/workspace/tests/integration/probe_runner.hpp"
#include "modules/zentova-memory/workspace/tests/workspace_test_util.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using test::mode_of;
using test::put;

using test::kProbe;
using test::run;

class MemoryProbe : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }

  // A repository with nested folders, links out of it, a non-UTF-8 name and a name with "\".
  std::filesystem::path make_repo() {
    const auto repo = home_.path() / "repo";
    put(repo / "people" / "ada.md", "---\ntitle: Ada\nentityKind: person\n---\nMathematician.");
    put(repo / "people" / "team" / "lead.md", "# Team Lead\n\nRuns the team.");
    put(repo / "people" / "caf\xE9-owner.md", "Owns the cafe.");
    put(repo / "people" / "back\\slash.md", "A name with a backslash.");
    put(repo / "people" / "broken.md", "---\ntags: x\n---\nbroken");
    put(repo / "people" / "latin1.md", "Caf\xE9 in Latin-1");
    put(repo / "people" / "._ada.md", "resource fork");
    put(repo / "places" / "paris.md", "Not included.");
    put(outside_.path() / "secret.md", "outside");
    put(outside_.path() / "dir" / "inner.md", "outside folder");
    std::filesystem::create_symlink(outside_.path() / "secret.md", repo / "people" / "link.md");
    std::filesystem::create_symlink(outside_.path() / "dir", repo / "people" / "linked");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"init", "-q"}, {"add", "-A"}, {"commit", "-q", "-m", "pages"}}) {
      const auto out = run("git", args, home_.path(), std::nullopt, repo.string());
      EXPECT_TRUE(out.success()) << out.stderr_text;
    }
    return repo;
  }

  std::string mount_json(const std::filesystem::path& repo) {
    return R"({"id":"people","name":"People","path":")" + repo.string() +
           R"(","mode":"read_only","repoKind":"generic_markdown_repo","includePatterns":["people/*.md"]})";
  }

  testsupport::TempDir home_;
  testsupport::TempDir outside_;
  mode_t old_mask_ = 0;
};

TEST_F(MemoryProbe, MountsPagesAndSkippedFiles) {
  const auto root = home_.path() / ".zentova" / "zentova_memory";
  const auto fresh = run(kProbe, {"mounts"}, home_.path());
  ASSERT_EQ(fresh.exit_code, 0) << fresh.stderr_text;
  EXPECT_EQ(mode_of(home_.path() / ".zentova"), 0700u);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "index"), 0700u);
  EXPECT_EQ(mode_of(root / "wiki" / "people"), 0700u);

  const auto repo = make_repo();
  put(root / "wiki" / "plans" / "summer-trip.md", "Pack light and see [[Beach House]].\n");

  const auto mounts = run(kProbe, {"--mount", mount_json(repo), "mounts"}, home_.path());
  ASSERT_EQ(mounts.exit_code, 0) << mounts.stderr_text;
  const auto rows = core::parse_json(mounts.stdout_text);
  ASSERT_TRUE(rows) << mounts.stdout_text;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["pageCount"], 1);
  EXPECT_EQ((*rows)[1]["id"], "people");
  EXPECT_EQ((*rows)[1]["writable"], false);
  EXPECT_EQ((*rows)[1]["pageCount"], 4);  // ada, team/lead, the Latin-1 name, the backslash name

  const std::string& err = mounts.stderr_text;
  EXPECT_NE(
      err.find("[WARN] Skipping memory page file " + (repo / "people" / "broken.md").string() +
               ": Failed to parse YAML frontmatter at "),
      std::string::npos)
      << err;
  EXPECT_NE(
      err.find("[WARN] Skipping memory page file " + (repo / "people" / "latin1.md").string() +
               ": I/O error at " + (repo / "people" / "latin1.md").string() +
               ": stream did not contain valid UTF-8"),
      std::string::npos)
      << err;
  EXPECT_EQ(err.find("._ada"), std::string::npos);
  EXPECT_EQ(err.find("link"), std::string::npos);

  const auto page =
      run(kProbe, {"--mount", mount_json(repo), "page", "zentova_memory::plans/summer-trip"},
          home_.path());
  ASSERT_EQ(page.exit_code, 0) << page.stderr_text;
  const std::string& text = page.stdout_text;
  for (const char* expected :
       {"---\nid: zentova_memory::plans/summer-trip\ntitle: summer trip\nslug: plans/summer-trip\n",
        "\nknowledge_section: resources\narea: general\ncategory: general\nimportance: "
        "medium\nsource: zentova_memory\n",
        "- id: zentova_memory::plans/summer-trip::value-0001\n", "\nrelations: []\n",
        "\n---\n\nPack light and see [[Beach House]].\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---- in ----\n" << text;
  }

  const auto lead =
      run(kProbe, {"--mount", mount_json(repo), "page", "people::people/team/lead"}, home_.path());
  ASSERT_EQ(lead.exit_code, 0) << lead.stderr_text;
  EXPECT_NE(lead.stdout_text.find("\ntitle: Team Lead\n"), std::string::npos);

  // An id that is not among the readable pages answers the first skipped file's error.
  const auto missing =
      run(kProbe, {"--mount", mount_json(repo), "page", "people::nobody"}, home_.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.stderr_text.find("error: Failed to parse YAML frontmatter at " +
                                     (repo / "people" / "broken.md").string()),
            std::string::npos)
      << missing.stderr_text;
}

TEST_F(MemoryProbe, WriteAndErrors) {
  const auto target = home_.path() / ".zentova" / "zentova_memory" / "wiki" / "new" / "page.md";
  const auto written =
      run(kProbe, {"write", target.string()}, home_.path(), "---\ntitle: New\n---\n\nBody\n");
  ASSERT_EQ(written.exit_code, 0) << written.stderr_text;
  EXPECT_EQ(testsupport::read_file(target), "---\ntitle: New\n---\n\nBody\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(target.parent_path()), 0700u);

  const auto empty_home = run(kProbe, {"page", "zentova_memory::nothing"}, home_.path());
  EXPECT_EQ(empty_home.exit_code, 1);
  EXPECT_EQ(empty_home.stderr_text, "error: Page not found: zentova_memory::nothing\n");

  put(home_.path() / "file-root", "x");
  const auto file_root =
      run(kProbe, {"--root", (home_.path() / "file-root").string(), "mounts"}, home_.path());
  EXPECT_EQ(file_root.exit_code, 1);
  EXPECT_EQ(file_root.stderr_text, "error: I/O error at " +
                                       (home_.path() / "file-root" / "wiki").string() +
                                       ": Not a directory (os error 20)\n");

  const auto bad_pattern = run(
      kProbe,
      {"--mount",
       R"({"id":"x","name":"X","path":"/tmp","mode":"read_only","repoKind":"zentova_wiki","includePatterns":["a***"]})",
       "mounts"},
      home_.path());
  EXPECT_EQ(bad_pattern.exit_code, 1);
  EXPECT_EQ(
      bad_pattern.stderr_text.rfind("error: Invalid input: Invalid include pattern `a***`: ", 0),
      0u);
}

}  // namespace
}  // namespace zentova::memory
