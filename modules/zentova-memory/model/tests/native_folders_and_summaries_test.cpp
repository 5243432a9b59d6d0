#include <gtest/gtest.h>

#include "modules/zentova-memory/model/native_folders.hpp"
#include "modules/zentova-memory/model/page_summary.hpp"
#include "modules/zentova-memory/model/records_json.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"
#include "modules/zentova-memory/model/upsert_request.hpp"

namespace zentova::memory {
namespace {

using S = MemoryKnowledgeSection;

TEST(NativeFolders, Normalization) {
  struct Case {
    std::string in;
    std::optional<NativeFolderPath> ok;
    std::string error;
  };
  const Case cases[] = {
      {"  Projects / Client Work \\ 2024 /",
       NativeFolderPath{S::Projects, "projects/Client Work/2024"}, ""},
      {"ARCHIVES", NativeFolderPath{S::Archives, "archives"}, ""},
      {"areas//x//", NativeFolderPath{S::Areas, "areas/x"}, ""},
      {"areas/.hidden", NativeFolderPath{S::Areas, "areas/.hidden"}, ""},
      {" / ", std::nullopt, "Invalid input: Memory folder path is required."},
      {"", std::nullopt, "Invalid input: Memory folder path is required."},
      {"notes/x", std::nullopt,
       "Invalid input: Memory folder `notes` must be under projects, areas, resources, or "
       "archives."},
      {" Notes /x", std::nullopt,
       "Invalid input: Memory folder `Notes` must be under projects, areas, resources, or "
       "archives."},
      {"areas/../x", std::nullopt, "Invalid input: Invalid memory folder segment `..`."},
      {"areas/ . ", std::nullopt, "Invalid input: Invalid memory folder segment `.`."},
      {std::string("areas/a\0b", 9), std::nullopt,
       std::string("Invalid input: Invalid memory folder segment `a\0b`.",
                   sizeof("Invalid input: Invalid memory folder segment `a\0b`.") - 1)},
  };
  for (const auto& c : cases) {
    const auto got = normalize_native_folder_path(c.in);
    if (c.ok) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, *c.ok);
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().kind(), MemoryError::Kind::InvalidInput);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(NativeFolders, ExistingFolderOfAPage) {
  WikiPage page;
  page.repo_kind = MemoryRepoKind::ZentovaWiki;
  page.relative_path = "projects/Launch/plan.md";
  EXPECT_EQ(existing_native_folder_path(page, S::Projects), "projects/Launch");
  EXPECT_EQ(existing_native_folder_path(page, S::Areas), std::nullopt);
  page.relative_path = "plan.md";
  EXPECT_EQ(existing_native_folder_path(page, S::Projects), std::nullopt);
  page.relative_path = "people/plan.md";
  EXPECT_EQ(existing_native_folder_path(page, S::Projects), std::nullopt);
  page.relative_path = "projects/plan.md";
  page.repo_kind = MemoryRepoKind::GenericMarkdownRepo;
  EXPECT_EQ(existing_native_folder_path(page, S::Projects), std::nullopt);
}

TEST(NativeFolders, FileSlugs) {
  EXPECT_EQ(file_title_slug("Team Sync"), "team-sync");
  EXPECT_EQ(file_title_slug("\xE8\xA8\x98\xE6\x86\xB6"), "memory");  // no Latin letter
  EXPECT_EQ(file_title_slug("../../etc"), "etc");
  // Long titles are cut to 120 bytes, never ending in "-"; shorter ones are unchanged.
  std::string long_title;
  for (int i = 0; i < 40; ++i) long_title += "word ";
  const std::string cut = file_title_slug(long_title);
  EXPECT_LE(cut.size(), kMaxFileSlugBytes);
  EXPECT_NE(cut.back(), '-');
  EXPECT_EQ(cut, slugify(long_title).substr(0, 119));  // "word-" x 24 without the last "-"
  EXPECT_EQ(file_title_slug(std::string(120, 'a')), std::string(120, 'a'));
  EXPECT_EQ(file_title_slug(std::string(119, 'a') + "-b"), std::string(119, 'a'));

  EXPECT_EQ(file_id_stem("zentova_memory::team-sync"), "team-syn");
  EXPECT_EQ(file_id_stem("plain id"), "plain-id");
  EXPECT_EQ(file_id_stem("x::"), "memory");
  EXPECT_EQ(file_slug_candidate("team-sync", "team-syn", 0), "team-sync");
  EXPECT_EQ(file_slug_candidate("team-sync", "team-syn", 1), "team-sync-team-syn");
  EXPECT_EQ(file_slug_candidate("team-sync", "team-syn", 2), "team-sync-team-syn-2");
}

TEST(PageSummaries, KeysInOrderWithNulls) {
  WikiPage page;
  page.id = "m::a";
  page.title = "A";
  page.relations.resize(2);
  page.values.resize(1);
  const auto json = to_ordered_json(WikiPageSummary::from(page));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "title",
                                            "slug",
                                            "entityKind",
                                            "recordKind",
                                            "horizon",
                                            "knowledgeSection",
                                            "area",
                                            "category",
                                            "importance",
                                            "aliases",
                                            "tags",
                                            "summary",
                                            "archived",
                                            "relevantAt",
                                            "expiresAt",
                                            "createdAt",
                                            "updatedAt",
                                            "accessCount",
                                            "mountId",
                                            "mountName",
                                            "repoKind",
                                            "relativePath",
                                            "writable",
                                            "relationCount",
                                            "timelineCount",
                                            "valueCount",
                                            "ingest"}));
  EXPECT_TRUE(json["ingest"].is_null());
  EXPECT_TRUE(json["relevantAt"].is_null());
  EXPECT_EQ(json["relationCount"], 2);
  EXPECT_EQ(json["knowledgeSection"], "resources");
  EXPECT_EQ(json["aliases"].dump(), "[]");
}

TEST(PageSummaries, HugeIngestDurationIsWrittenAsDigits) {
  WikiPage page;
  page.ingest = MemoryIngestMetadata{};
  page.ingest->duration_ms = static_cast<Uint128>(1) << 70;
  page.title = "\x01u128-looks-like-a-marker:5";  // a text never turns into a number
  const std::string text = dump_memory_json(to_ordered_json(WikiPageSummary::from(page)));
  EXPECT_NE(text.find("\"durationMs\":1180591620717411303424,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"title\":\"\\u0001u128-looks-like-a-marker:5\""), std::string::npos);
}

TEST(PageSummaries, SortedCountsAndKeys) {
  const auto rows = sorted_memory_index_counts({{"b", 2}, {"a", 2}, {"c", 5}, {"ab", 2}});
  EXPECT_EQ(rows, (std::vector<MemoryIndexCount>{{"c", 5}, {"a", 2}, {"ab", 2}, {"b", 2}}));
  EXPECT_EQ(entity_count_key(MemoryEntityKind::HealthArea), "healtharea");
  EXPECT_EQ(entity_count_key(MemoryEntityKind::BodyArea), "bodyarea");
  EXPECT_EQ(entity_count_key(MemoryEntityKind::Person), "person");
}

TEST(NativePreview, PagesAsTheWikiWouldHoldThem) {
  const std::string time = "2026-01-01T00:00:00+00:00";
  UpsertMemoryRequest request;
  request.title = "Team Sync";
  request.entity_kind = MemoryEntityKind::Meeting;
  request.category = "Weekly";
  request.tags = {"Notes", "NOTES"};
  request.body = "  # Heading\n\nFirst line\n";
  WikiPage page = preview_native_memory("zentova_memory", request, time);
  EXPECT_EQ(page.id, "zentova_memory::team-sync");
  EXPECT_EQ(page.slug, "team-sync");
  EXPECT_EQ(page.relative_path, "resources/team-sync.md");
  EXPECT_EQ(page.knowledge_section, S::Resources);
  EXPECT_EQ(page.horizon, MemoryHorizon::Weekly);
  EXPECT_EQ(page.category, "weekly");
  EXPECT_EQ(page.area, "general");
  EXPECT_EQ(page.summary, "First line");
  EXPECT_EQ(page.tags, (std::vector<std::string>{"notes", "notes"}));
  EXPECT_FALSE(page.writable);
  ASSERT_EQ(page.values.size(), 1u);
  EXPECT_EQ(page.values[0].id, "zentova_memory::team-sync::value-0001");
  EXPECT_EQ(page.values[0].source, "zentova_memory");
  EXPECT_EQ(page.values[0].created_at, time);

  request.folder = "projects/Q3";
  EXPECT_EQ(preview_native_memory("zentova_memory", request, time).relative_path,
            "projects/Q3/team-sync.md");
  request.folder = "elsewhere";
  EXPECT_EQ(preview_native_memory("zentova_memory", request, time).relative_path,
            "resources/team-sync.md");
  request.folder.reset();
  request.id = "zentova_memory::team-sync";
  request.title = "Another Title";
  EXPECT_EQ(preview_native_memory("m", request, time).slug, "team-sync");
  request.id = "x::";
  request.entity_kind = MemoryEntityKind::Project;
  request.category = "";
  const WikiPage empty_slug = preview_native_memory("m", request, time);
  EXPECT_EQ(empty_slug.relative_path, "projects/.md");
  EXPECT_EQ(empty_slug.category, "general");
  EXPECT_EQ(empty_slug.horizon, MemoryHorizon::LongTerm);
}

TEST(DemoSeed, NinePagesInAClosedGraph) {
  auto first = demo_seed_pages();
  const auto second = demo_seed_pages();
  ASSERT_EQ(first.size(), 9u);
  EXPECT_EQ(first, second);
  first[0].title = "changed";
  EXPECT_NE(first[0], demo_seed_pages()[0]);

  const auto ids = demo_seed_page_ids();
  EXPECT_EQ(ids.size(), 9u);
  EXPECT_TRUE(is_demo_seed_page_id("zentova_memory::mira-castell"));
  EXPECT_FALSE(is_demo_seed_page_id("zentova_memory::Mira-castell"));
  EXPECT_FALSE(is_demo_seed_page_id("mira-castell"));
  for (const auto& page : second) {
    ASSERT_TRUE(page.id);
    EXPECT_EQ(page.tags.back(), "demo_seed");
    EXPECT_EQ(std::count(page.tags.begin(), page.tags.end(), "demo_seed"), 1);
    EXPECT_TRUE(page.values.empty());
    EXPECT_FALSE(page.ingest || page.folder);
    for (const auto& fact : page.facts) EXPECT_FALSE(fact.source);
    for (const auto& r : page.relations) {
      EXPECT_EQ(ids.count(r.target), 1u) << r.target;
      EXPECT_TRUE(r.target_title);
      EXPECT_FALSE(r.derived || r.confidence || r.context);
    }
    for (const auto& t : page.timeline)
      for (const auto& id : t.related_page_ids) EXPECT_EQ(ids.count(id), 1u) << id;
    EXPECT_EQ(page.body.rfind("# " + page.title + "\n\n", 0), 0u);
    EXPECT_EQ(page.body.back(), '\n');
  }
  EXPECT_EQ(ids.count("zentova_memory::lisbon"), 0u);
  EXPECT_NE(second[8].summary.find("Zentova\xE2\x80\x99s"), std::string::npos);
  EXPECT_NE(second[0].body.find("## Working Style\n\n- Keeps decisions in writing\n- Prefers"),
            std::string::npos);
}

TEST(UpsertRequest, ReadsFrontMatterKeysFromJson) {
  const auto request = read_upsert_request_json(
      R"({"title":"Team Sync","entityKind":"meeting","folder":"resources/x","body":"B",)"
      R"("knowledge_section":"resources","tags":["A"],"relations":[{"relation":"r","target":"t"}]})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->title, "Team Sync");
  EXPECT_EQ(request->folder, "resources/x");
  EXPECT_EQ(request->body, "B");
  EXPECT_EQ(request->entity_kind, MemoryEntityKind::Meeting);
  EXPECT_EQ(request->knowledge_section, S::Resources);
  ASSERT_EQ(request->relations.size(), 1u);
  EXPECT_FALSE(read_upsert_request_json(R"({"entityKind":"alien"})"));
  EXPECT_FALSE(read_upsert_request_json(R"({"body":5})"));
  EXPECT_FALSE(read_upsert_request_json("[1]"));
}

}  // namespace
}  // namespace zentova::memory
