#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/text/text.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_settings.hpp"
#include "desktop/application/memory_service/memory_text.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::memory_service {
namespace {

using core::Json;
namespace mem = zentova::memory;

TEST(MemorySettingsTest, DecodeTable) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({})", true},
      {R"({"memoryBackend": null, "other": 5})", true},
      {R"({"memoryBackend": 5})", false},
      {R"({"mountedMemoryRepos": {}})", false},
      {R"({"mountedMemoryRepos": [{"path": "/x"}]})", true},
      {R"({"mountedMemoryRepos": [{"path": "/x", "mode": "READ_WRITE"}]})", false},
      {R"({"mountedMemoryRepos": [{"id": null}]})", false},
      {R"({"mountedMemoryRepos": [{"includePatterns": null}]})", false},
      {R"({"mountedMemoryRepos": [{"repoKind": "svn", "namespacePrefix": null}]})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_persisted_settings(Json::parse(c.json)).has_value(), c.ok) << c.json;
  }
  const auto one =
      decode_persisted_settings(Json::parse(R"({"mountedMemoryRepos":[{"path":"/x"}]})"));
  ASSERT_TRUE(one);
  const auto& mount = one->mounted_memory_repos->at(0);
  EXPECT_EQ(mount.path, "/x");
  EXPECT_EQ(mount.id, "");
  EXPECT_EQ(mount.mode, PersistedMountMode::ReadOnly);
  EXPECT_EQ(mount.repo_kind, PersistedRepoKind::GenericMarkdownRepo);
  EXPECT_FALSE(mount.namespace_prefix);
}

TEST(MemorySettingsTest, ConfigKeepsUsableMountsInOrder) {
  testsupport::TempHome home;
  auto settings = decode_persisted_settings(Json::parse(R"({
    "memoryBackend": " ZENTOVA_MEMORY ", "memoryContextEngine": "other",
    "mountedMemoryRepos": [
      {"id": "  ", "path": "/a"}, {"id": "b", "path": ""}, {"id": "c", "path": "/c", "repoKind": "svn"},
      {"id": "d", "path": "/d", "mode": "read_write", "repoKind": "zentova_wiki"},
      {"id": "e", "path": "/e"}]})"));
  ASSERT_TRUE(settings);
  const auto config = build_config_from_settings(*settings);
  EXPECT_EQ(config.root, home.path() / ".zentova" / "zentova_memory");
  EXPECT_EQ(config.active_backend, "zentova_memory");
  EXPECT_EQ(config.active_context_engine, "zentova_default");
  ASSERT_EQ(config.mounts.size(), 2u);
  EXPECT_EQ(config.mounts[0].id, "d");
  EXPECT_EQ(config.mounts[0].mode, mem::MemoryMountMode::ReadWrite);
  EXPECT_EQ(config.mounts[1].id, "e");
}

TEST(MemorySettingsTest, ALeadingTildeIsTheHomeFolder) {
  const std::optional<std::string> home = "/Users/me//";
  EXPECT_EQ(expand_home_prefix("~", home), "/Users/me//");
  EXPECT_EQ(expand_home_prefix("~/mem", home), "/Users/me/mem");
  EXPECT_EQ(expand_home_prefix("~//mem", home), "/Users/me//mem");
  EXPECT_EQ(expand_home_prefix("~me/mem", home), "~me/mem");
  EXPECT_EQ(expand_home_prefix("a/~/b", home), "a/~/b");
  EXPECT_EQ(expand_home_prefix("~/mem", std::nullopt), "~/mem");

  testsupport::TempHome temp;
  PersistedAppSettingsRoot settings;
  settings.native_wiki_root = "~/notes/memory";
  EXPECT_EQ(build_config_from_settings(settings).root, temp.path() / "notes" / "memory");
}

void write_settings(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::trunc) << text;
}

// The settings file's time moves per clock tick: an edit inside the tick of the cached build
// keeps the time, and only its inode or size show it.
TEST(MemorySettingsTest, TheCacheSeesAnEditThatKeepsTheModificationTime) {
  testsupport::TempHome home;
  const auto file = home.data_dir() / "v1" / "app_settings.json";
  write_settings(file, R"({"zentovaMemoryNativeWikiRoot": "/tmp/a"})");
  auto& service = memory_service();
  ASSERT_EQ(service.config().value().root, "/tmp/a");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  // Same length, other inode (the atomic rename of every settings write), same time.
  const auto sibling = file.parent_path() / "next.json";
  write_settings(sibling, R"({"zentovaMemoryNativeWikiRoot": "/tmp/b"})");
  std::filesystem::rename(sibling, file);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(service.config().value().root, "/tmp/b");

  // Same inode, other length, same time.
  write_settings(file, R"({"zentovaMemoryNativeWikiRoot": "/tmp/cc"})");
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(service.config().value().root, "/tmp/cc");
}

TEST(MemorySettingsTest, BrokenAndUndecodableSettings) {
  testsupport::TempHome home;
  const auto file = home.data_dir() / "v1" / "app_settings.json";
  auto& service = memory_service();
  write_settings(
      file,
      R"({"zentovaMemoryNativeWikiRoot": "/tmp/x", "mountedMemoryRepos": [{"mode": "Read_Write"}]})");
  EXPECT_EQ(service.config().value().root, home.path() / ".zentova" / "zentova_memory");
  write_settings(file, "");
  auto broken = service.config();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string().rfind("File system error: ", 0), 0u) << broken.error();
}

TEST(MemoryTextTest, ToolFolderPaths) {
  struct Case {
    Json input;
    std::optional<std::string> folder;  // nullopt: no folder
    std::string error;                  // else this error
  };
  const std::string nul_segment = std::string("areas/a") + '\0' + "b";
  const std::string long_segment(4096, 'x');
  const Case cases[] = {
      {Json{{"folderPath", " Project \\ Acme //notes "}}, "projects/Acme/notes", ""},
      {Json{{"folder_path", "Library\\Books\\\\"}}, "resources/Books", ""},
      {Json{{"folderPath", nullptr}, {"folder_path", "projects/x"}}, std::nullopt, ""},
      {Json{{"folderPath", "   "}}, std::nullopt, ""},
      {Json{{"folderPath", 5}}, std::nullopt, ""},
      {Json{{"folderPath", "/"}}, std::nullopt, "Memory folder path is required."},
      {Json{{"folderPath", "notes/x"}}, std::nullopt,
       "Memory folder `notes` must be under projects, areas, resources, or archives."},
      {Json{{"folderPath", "/etc"}}, std::nullopt,
       "Memory folder `etc` must be under projects, areas, resources, or archives."},
      {Json{{"folderPath", "projects/../../etc"}}, std::nullopt,
       "Invalid memory folder segment `..`."},
      {Json{{"folderPath", "areas\\..\\x"}}, std::nullopt, "Invalid memory folder segment `..`."},
      {Json{{"folderPath", nul_segment}}, std::nullopt,
       "Invalid memory folder segment `a" + std::string(1, '\0') + "b`."},
      {Json{{"folderPath", "projects/" + long_segment}}, "projects/" + long_segment, ""},
  };
  for (const auto& c : cases) {
    auto got = tool_folder_path(c.input);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.input.dump();
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << c.input.dump() << " " << got.error();
      EXPECT_EQ(*got, c.folder) << c.input.dump();
    }
  }
}

TEST(MemoryTextTest, KnowledgeSectionsAndRecallQuery) {
  EXPECT_EQ(parse_knowledge_section(" Archived "), mem::MemoryKnowledgeSection::Archives);
  EXPECT_EQ(parse_knowledge_section("References"), mem::MemoryKnowledgeSection::Resources);
  EXPECT_FALSE(parse_knowledge_section("project notes"));
  const Json number = 3;
  EXPECT_EQ(parse_tool_knowledge_section(&number).error(),
            "knowledge_section must be a string with one of: projects/project, areas/area, "
            "resources/resource/library/reference, or archives/archive");
  const Json box = "Archive Box";
  EXPECT_EQ(parse_tool_knowledge_section(&box).error(),
            "Invalid knowledge_section 'Archive Box'. Expected one of: projects/project, "
            "areas/area, resources/resource/library/reference, or archives/archive.");
  EXPECT_FALSE(parse_tool_knowledge_section(nullptr).value());

  const Json input = {{"area", " work "},
                      {"importance", 5},
                      {"tags", {"a", 1, "b"}},
                      {"kind", "  "},
                      {"folderPath", "projects/x"}};
  EXPECT_EQ(recall_query_with_context("  tea  ", input),
            "tea\narea: work\ntags: a, b\nfolderPath: projects/x");
  EXPECT_EQ(recall_query_with_context("tea", Json{{"folderPath", "nowhere"}}), "tea");
}

TEST(MemoryTextTest, CompactTitles) {
  const std::string thirty(30, 'a');
  const std::string long_tail(70, 'b');
  struct Case {
    std::string text;
    std::string title;
  };
  const Case cases[] = {
      {"  \"Meeting   notes\"  ", "Meeting notes"},
      {" \"' '\" ", "Untitled memory"},
      {thirty + " \u2014 " + long_tail, thirty},
      // ": " after five characters is too short; ". " gives the 13-character sentence.
      {"Short: Next sentence. " + long_tail, "Short: Next sentence"},
      {"Budget notes, final: " + long_tail, "Budget notes, final"},
      {std::string(90, 'x'), std::string(72, 'x')},
      {"word " + std::string(70, 'y') + " z", "word"},
      {"alpha beta- " + std::string(70, 'c'), "alpha beta"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_memory_title(c.text), c.title) << c.text;
  std::string accents;
  for (int i = 0; i < 80; ++i) accents += "é";
  EXPECT_EQ(core::scalar_count(compact_memory_title(accents)), 72u);
}

TEST(MemoryTextTest, DefaultBodies) {
  EXPECT_EQ(default_markdown_body(" Plan ", "plan"), "# Plan\n\nplan");
  EXPECT_EQ(default_markdown_body("Plan", "   "), "# Plan");
  EXPECT_EQ(default_markdown_body("Plan", " Ship it "), "# Plan\n\n## Summary\nShip it");
}

TEST(MemoryTextTest, CutsCountCharacters) {
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("abcd", 3), "abc\n\n[Truncated for memory ingest]");
  EXPECT_EQ(truncate_chars("x", 0), "\n\n[Truncated for memory ingest]");
  EXPECT_EQ(truncate_plain_chars("héllo", 2), "hé");
}

TEST(MemoryTextTest, SearchResourceText) {
  mem::MemorySearchResult hit;
  hit.page.id = "zentova_memory::tea";
  hit.page.title = "Tea";
  hit.page.area = "general";
  hit.page.category = "fact";
  hit.page.relative_path = "resources/tea.md";
  hit.page.summary = "  Likes green tea ";
  hit.page.entity_kind = mem::MemoryEntityKind::HealthArea;
  hit.score = 12.345;
  hit.matched_on = {"tea"};
  hit.signals.push_back(mem::MemorySearchSignal::make("title", "exact title", -1.25));
  mem::MemorySearchResult bare = hit;
  bare.page.title = "Bare";
  bare.page.summary = " ";
  bare.matched_on.clear();
  bare.signals.clear();
  EXPECT_EQ(format_memory_search_resource("tea", {hit, bare}),
            "Memory recall mode: lexical scorer (local embeddings unavailable or no semantic "
            "hit)\nQuery: tea\nFound 2 memories:\n\n"
            "1. Tea (zentova_memory::tea)\n   Score: 12.3\n   Section: Resources, Type: "
            "HealthArea, Area: general, Category: fact\n   Path: resources/tea.md\n   Tags: none\n"
            "   Aliases: none\n   Matched on: tea\n   Signals: title +-1.2: exact title\n"
            "   Summary: Likes green tea\n\n"
            "2. Bare (zentova_memory::tea)\n   Score: 12.3\n   Section: Resources, Type: "
            "HealthArea, Area: general, Category: fact\n   Path: resources/tea.md\n   Tags: none\n"
            "   Aliases: none\n   Matched on: none\n   Signals: none\n\n");
}

}  // namespace
}  // namespace zentova::app::memory_service
