#include <gtest/gtest.h>
#include <sys/stat.h>

#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/tests/workspace_test_util.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using test::mode_of;
using test::put;

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(MemoryLayout, CreatesPrivateFoldersAndIsIdempotent) {
  UmaskGuard mask(022);
  testsupport::TempDir dir;
  WorkspaceConfig config;
  config.root = dir.path() / "deep" / "root";
  for (int round = 0; round < 2; ++round) {
    auto ws = MemoryWorkspace::create(config);
    ASSERT_TRUE(ws) << ws.error().message();
  }
  EXPECT_EQ(mode_of(config.root / "wiki"), 0700u);
  EXPECT_EQ(mode_of(config.root / "index"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "deep"), 0700u);
  for (const auto name : kWikiFolders)
    EXPECT_EQ(mode_of(config.root / "wiki" / name), 0700u) << name;
}

TEST(MemoryLayout, RootThatIsAFileFailsAtWiki) {
  testsupport::TempDir dir;
  put(dir.path() / "file", "x");
  WorkspaceConfig config;
  config.root = dir.path() / "file";
  auto ws = MemoryWorkspace::create(config);
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().message(),
            "I/O error at " + (config.root / "wiki").string() + ": Not a directory (os error 20)");
}

TEST(MemoryMounts, EffectiveMountsAndSnapshots) {
  testsupport::TempDir dir;
  put(dir.path() / "a" / "one.md", "one");
  put(dir.path() / "b" / "two.md", "two");
  put(dir.path() / "b" / "three.md", "three");
  WorkspaceConfig config;
  config.root = dir.path() / "root";
  config.mounts = {
      {"docs",
       "Docs A",
       dir.path() / "a",
       MemoryMountMode::ReadOnly,
       MemoryRepoKind::GenericMarkdownRepo,
       {},
       "ns"},
      {"docs",
       "Docs B",
       dir.path() / "b",
       MemoryMountMode::ReadWrite,
       MemoryRepoKind::OpenclawWorkspace,
       {},
       {}},
      {"gone",
       "Missing",
       dir.path() / "missing",
       MemoryMountMode::ReadOnly,
       MemoryRepoKind::GenericMarkdownRepo,
       {},
       {}},
      {"bad",
       "Latin-1",
       dir.path() / "caf\xE9",
       MemoryMountMode::ReadOnly,
       MemoryRepoKind::GenericMarkdownRepo,
       {},
       {}},
  };
  auto ws = MemoryWorkspace::create(config);
  ASSERT_TRUE(ws);
  const auto mounts = ws->list_mounts();
  ASSERT_TRUE(mounts);
  ASSERT_EQ(mounts->size(), 5u);
  EXPECT_EQ(
      core::dump_json(to_ordered_json((*mounts)[0])),
      R"({"id":"zentova_memory","name":"Zentova Memory","path":")" +
          (config.root / "wiki").string() +
          R"(","mode":"read_write","repoKind":"zentova_wiki","writable":true,"pageCount":0})");
  EXPECT_FALSE((*mounts)[1].writable);
  EXPECT_EQ((*mounts)[1].page_count, 3u);  // both mounts named "docs" count every "docs" page
  EXPECT_TRUE((*mounts)[2].writable);
  EXPECT_EQ((*mounts)[2].page_count, 3u);
  EXPECT_EQ((*mounts)[3].page_count, 0u);
  EXPECT_EQ((*mounts)[4].path, (dir.path() / "caf\uFFFD").string());
  EXPECT_EQ(
      core::dump_json(to_ordered_json(config.mounts[0])),
      R"({"id":"docs","name":"Docs A","path":")" + (dir.path() / "a").string() +
          R"(","mode":"read_only","repoKind":"generic_markdown_repo","includePatterns":[],"namespacePrefix":"ns"})");
}

TEST(MemoryMounts, MountConfigFromJson) {
  const auto mount = read_mount_config_json(
      R"({"id":"p","name":"People","path":"/x","mode":"read_only","repoKind":"generic_markdown_repo","includePatterns":["people/*.md"]})");
  ASSERT_TRUE(mount) << mount.error();
  EXPECT_EQ(mount->include_patterns, std::vector<std::string>{"people/*.md"});
  EXPECT_FALSE(mount->namespace_prefix);
  const auto bad = read_mount_config_json(
      R"({"id":"p","name":"P","path":"/x","mode":"rw","repoKind":"zentova_wiki"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("unknown variant `rw`, expected `read_only` or `read_write`"),
            std::string::npos);
}

TEST(MemoryError, MessageForms) {
  struct Case {
    MemoryError error;
    const char* message;
  };
  const Case cases[] = {
      {MemoryError::io("/w/a\xFF.md", "Permission denied (os error 13)"),
       "I/O error at /w/a\uFFFD.md: Permission denied (os error 13)"},
      {MemoryError::json("/w/index/embeddings.json", "expected value at line 1 column 1"),
       "Failed to parse JSON at /w/index/embeddings.json: expected value at line 1 column 1"},
      {MemoryError::yaml("/w/p.md", "duplicate field `title` at line 2 column 1"),
       "Failed to parse YAML frontmatter at /w/p.md: duplicate field `title` at line 2 column 1"},
      {MemoryError::invalid_input("Refusing to write NUL bytes into /w/p.md"),
       "Invalid input: Refusing to write NUL bytes into /w/p.md"},
      {MemoryError::page_not_found(" Zentova_memory::x "), "Page not found:  Zentova_memory::x "},
      {MemoryError::read_only_mount("docs"), "Mount `docs` is read-only"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

}  // namespace
}  // namespace zentova::memory
