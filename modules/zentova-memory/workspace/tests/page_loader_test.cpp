#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/page_file.hpp"
#include "modules/zentova-memory/workspace/include_pattern.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/tests/workspace_test_util.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using test::put;

const WikiPage* find(const std::vector<WikiPage>& pages, std::string_view id) {
  for (const auto& p : pages) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

class PageLoader : public test::WikiWorkspaceTest {
 protected:
  LoadedPages load() {
    auto loaded = workspace().load_all_pages();
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded ? std::move(*loaded) : LoadedPages{};
  }
};

TEST_F(PageLoader, FallbacksOfAPageWithoutFrontMatter) {
  put(wiki_ / "plans" / "summer-trip.md", "Pack light.\nBook the train.\n");
  const auto loaded = load();
  ASSERT_EQ(loaded.pages.size(), 1u);
  const WikiPage& p = loaded.pages[0];
  EXPECT_EQ(p.id, "zentova_memory::plans/summer-trip");
  EXPECT_EQ(p.title, "summer trip");
  EXPECT_EQ(p.slug, "plans/summer-trip");
  EXPECT_EQ(p.relative_path, "plans/summer-trip.md");
  EXPECT_EQ(p.knowledge_section, MemoryKnowledgeSection::Resources);
  EXPECT_EQ(p.entity_kind, MemoryEntityKind::Note);
  EXPECT_EQ(p.area, "general");
  EXPECT_EQ(p.category, "general");
  EXPECT_EQ(p.importance, "medium");
  EXPECT_EQ(p.summary, "Pack light.");
  EXPECT_EQ(p.excerpt, "Pack light. Book the train.");
  EXPECT_EQ(p.body, "Pack light.\nBook the train.");
  EXPECT_TRUE(p.writable);
  EXPECT_EQ(p.mount_name, "Zentova Memory");
  ASSERT_EQ(p.values.size(), 1u);
  EXPECT_EQ(p.values[0].id, "zentova_memory::plans/summer-trip::value-0001");
  EXPECT_TRUE(p.relations.empty());
  // File times, in UTC with a numeric offset.
  EXPECT_TRUE(core::parse_rfc3339(p.created_at)) << p.created_at;
  EXPECT_NE(p.updated_at.find("+00:00"), std::string::npos) << p.updated_at;
  EXPECT_EQ(p.values[0].updated_at, p.updated_at);
}

TEST_F(PageLoader, FieldRules) {
  put(wiki_ / "a-heading.md", "# The Heading\n\nText");
  put(wiki_ / "ideas" / "big idea.md", "x");
  put(wiki_ / "deep" / "er" / "still" / "page.md",
      "---\nsummary: '   '\narea: '  Home Office '\ncategory: ''\ntags: [ÀB, x]\nimportance: HIGH\n"
      "entityKind: goal\nrelations:\n- target: Declared\n---\nSee [[Team Sync]] and [[  ]] and "
      "[doc](../d.md).");
  put(wiki_ / "old.md", "---\narchived: true\nentityKind: person\n---\nold");
  put(wiki_ / "dup1.md", "---\nid: same\n---\n");
  put(wiki_ / "dup2.md", "---\nid: same\n---\n");
  const auto loaded = load();
  ASSERT_TRUE(loaded.skipped.empty());
  EXPECT_EQ(find(loaded.pages, "zentova_memory::a-heading")->title, "The Heading");
  EXPECT_TRUE(find(loaded.pages, "zentova_memory::ideas/big-idea"));
  const WikiPage* deep = find(loaded.pages, "zentova_memory::deep/er/still/page");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->summary, "See [[Team Sync]] and [[  ]] and [doc](../d.md).");
  EXPECT_EQ(deep->area, "  home office ");
  EXPECT_EQ(deep->category, "general");
  EXPECT_EQ(deep->tags, (std::vector<std::string>{"àb", "x"}));
  EXPECT_EQ(deep->importance, "high");
  EXPECT_EQ(deep->knowledge_section, MemoryKnowledgeSection::Projects);
  ASSERT_EQ(deep->relations.size(), 3u);
  EXPECT_FALSE(deep->relations[0].derived);
  EXPECT_EQ(deep->relations[1].target, "Team Sync");
  EXPECT_TRUE(deep->relations[1].derived);
  EXPECT_EQ(deep->relations[2].target, "d");
  EXPECT_EQ(find(loaded.pages, "zentova_memory::old")->knowledge_section,
            MemoryKnowledgeSection::Archives);
  int same = 0;
  for (const auto& p : loaded.pages) same += p.id == "same";
  EXPECT_EQ(same, 2);
  // Walk order: names sorted, depth first.
  std::vector<std::string> paths;
  for (const auto& p : loaded.pages) paths.push_back(p.relative_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a-heading.md", "deep/er/still/page.md", "dup1.md",
                                             "dup2.md", "ideas/big idea.md", "old.md"}));
}

TEST_F(PageLoader, FilesThatAreNotRead) {
  testsupport::TempDir outside;
  put(outside.path() / "secret.md", "outside file");
  put(outside.path() / "folder" / "inner.md", "outside folder");
  put(wiki_ / "kept.md", "kept");
  put(wiki_ / "._kept.md", "resource fork");
  put(wiki_ / "upper.MD", "upper");
  put(wiki_ / "backup.md.bak", "bak");
  put(wiki_ / ".md", "no stem");
  std::filesystem::create_symlink(outside.path() / "secret.md", wiki_ / "link.md");
  std::filesystem::create_symlink(outside.path() / "folder", wiki_ / "linked-folder");
  ASSERT_EQ(::mkfifo((wiki_ / "fifo.md").c_str(), 0600), 0);
  const auto loaded = load();
  ASSERT_EQ(loaded.pages.size(), 1u);
  EXPECT_EQ(loaded.pages[0].relative_path, "kept.md");
  EXPECT_TRUE(loaded.skipped.empty());
}

TEST_F(PageLoader, UnreadableFilesAreSkippedAndTheRestLoads) {
  testsupport::TempDir mount;
  put(mount.path() / "people" / "ada.md", "---\ntitle: Ada\n---\nAda");
  put(mount.path() / "people" / "broken.md", "---\ntags: x\n---\n");
  put(mount.path() / "people" / "latin1.md", "caf\xE9");
  put(wiki_ / "note.md", "note");
  // Over the size limit (sparse, so it costs no disk).
  {
    const int fd = ::open((mount.path() / "people" / "huge.md").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxPageFileBytes) + 1), 0);
    ::close(fd);
  }
  config_.mounts = {{"people",
                     "People",
                     mount.path(),
                     MemoryMountMode::ReadOnly,
                     MemoryRepoKind::GenericMarkdownRepo,
                     {},
                     {}}};
  const auto loaded = load();
  ASSERT_EQ(loaded.pages.size(), 2u);
  ASSERT_EQ(loaded.skipped.size(), 3u);
  const auto people = mount.path() / "people";
  EXPECT_EQ(loaded.skipped[0].error.message(),
            "Failed to parse YAML frontmatter at " + (people / "broken.md").string() +
                ": invalid type: string \"x\", expected a sequence at line 1 column 7");
  EXPECT_EQ(loaded.skipped[1].error.message(),
            "I/O error at " + (people / "huge.md").string() +
                ": file of 8388609 bytes exceeds the 8388608-byte limit of a page file");
  EXPECT_EQ(loaded.skipped[2].error.message(), "I/O error at " + (people / "latin1.md").string() +
                                                   ": stream did not contain valid UTF-8");

  const MemoryWorkspace ws = workspace();
  const auto ada = ws.get_page("Ada");
  EXPECT_FALSE(ada);
  const auto by_id = ws.get_page("people::people/ada");
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->title, "Ada");
  EXPECT_FALSE(by_id->writable);
  const auto missing = ws.get_page("people::people/broken");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), loaded.skipped[0].error);
  const auto mounts = ws.list_mounts();
  ASSERT_TRUE(mounts);
  EXPECT_EQ((*mounts)[1].page_count, 1u);
}

TEST_F(PageLoader, LinkedAndMissingMountFolders) {
  testsupport::TempDir target;
  put(target.path() / "page.md", "through the link");
  std::filesystem::create_symlink(target.path(), dir_.path() / "linked-mount");
  config_.mounts = {
      {"linked",
       "Linked",
       dir_.path() / "linked-mount",
       MemoryMountMode::ReadOnly,
       MemoryRepoKind::GenericMarkdownRepo,
       {},
       {}},
      {"missing",
       "Missing",
       dir_.path() / "nowhere",
       MemoryMountMode::ReadOnly,
       MemoryRepoKind::GenericMarkdownRepo,
       {},
       {}},
  };
  const auto loaded = load();
  ASSERT_EQ(loaded.pages.size(), 1u);
  EXPECT_EQ(loaded.pages[0].id, "linked::page");
  EXPECT_TRUE(loaded.skipped.empty());
}

TEST_F(PageLoader, GetPageMatchesIdsExactly) {
  put(wiki_ / "team-sync.md", "x");
  const MemoryWorkspace ws = workspace();
  EXPECT_TRUE(ws.get_page("zentova_memory::team-sync"));
  for (const char* id : {"Zentova_memory::team-sync", " zentova_memory::team-sync", "team-sync"}) {
    const auto page = ws.get_page(id);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), std::string("Page not found: ") + id);
  }
}

TEST_F(PageLoader, IncludePatterns) {
  testsupport::TempDir mount;
  for (const char* rel : {"people/ada.md", "people/team/lead.md", "places/paris.md", "people.md"}) {
    put(mount.path() / rel, "x");
  }
  config_.mounts = {{"m",
                     "M",
                     mount.path(),
                     MemoryMountMode::ReadOnly,
                     MemoryRepoKind::GenericMarkdownRepo,
                     {"people/*.md"},
                     {}}};
  const auto loaded = load();
  std::vector<std::string> paths;
  for (const auto& p : loaded.pages) paths.push_back(p.relative_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"people/ada.md", "people/team/lead.md"}));

  config_.mounts[0].include_patterns = {"people/*.md", "[abc"};
  const auto failed = workspace().load_all_pages();
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().message(),
      "Invalid input: Invalid include pattern `[abc`: unclosed character class at position 0");
}

TEST(IncludePatternMatch, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"people/*.md", "people/ada.md", true},
      {"people/*.md", "people/team/lead.md", true},  // '*' crosses '/'
      {"people/*.md", "People/ada.md", false},       // case-sensitive
      {"*.md", ".hidden.md", true},                  // a leading dot needs no literal match
      {"p?ople/a.md", "peeople/a.md", false},
      {"a?b.md", "a/b.md", true},
      {"**/x.md", "x.md", true},
      {"**/x.md", "a/b/x.md", true},
      {"a/**/x.md", "a/x.md", true},
      {"a/**/x.md", "a/b/c/x.md", true},
      {"a/**", "a/b/c.md", true},
      {"[ab]*.md", "b.md", true},
      {"[!ab]*.md", "b.md", false},
      {"[a-c]x.md", "bx.md", true},
      {"[]]x.md", "]x.md", true},
      {"é?.md", "éü.md", true},
      {"notes/*.md", "notes.md", false},
  };
  for (const auto& c : cases) {
    const auto pattern = IncludePattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.path), c.matches) << c.pattern << " ~ " << c.path;
  }
  for (const char* bad : {"[abc", "a***", "a**/b", "x/**y", "[z-a]"}) {
    EXPECT_FALSE(IncludePattern::compile(bad)) << bad;
  }
}

TEST_F(PageLoader, PathForPageUsesTheFileItCameFrom) {
  testsupport::TempDir a;
  testsupport::TempDir b;
  put(b.path() / "caf\xE9.md", "latin-1 name");
  put(b.path() / "back\\slash.md", "backslash name");
  put(b.path() / "back" / "slash.md", "the other file");
  config_.mounts = {
      {"dup",
       "A",
       a.path(),
       MemoryMountMode::ReadOnly,
       MemoryRepoKind::GenericMarkdownRepo,
       {},
       {}},
      {"dup",
       "B",
       b.path(),
       MemoryMountMode::ReadOnly,
       MemoryRepoKind::GenericMarkdownRepo,
       {},
       {}},
  };
  const MemoryWorkspace ws = workspace();
  const auto loaded = ws.load_all_pages();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->pages.size(), 3u);
  for (const auto& page : loaded->pages) {
    const auto path = ws.path_for_page(page);
    ASSERT_TRUE(path);
    EXPECT_EQ(test::mode_of(*path) != 0, true);
    std::ifstream in(*path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(core::trim(text), page.body) << page.relative_path;
  }
  WikiPage orphan = loaded->pages[0];
  orphan.mount_id = "removed";
  const auto gone = ws.path_for_page(orphan);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Page not found: removed");
}

}  // namespace
}  // namespace zentova::memory
