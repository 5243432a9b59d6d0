#include "modules/zentova-memory/model/frontmatter_yaml.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/tests/fuzzed_frontmatter.hpp"
#include "testsupport/fuzzed_texts.hpp"

namespace zentova::memory {
namespace {

WikiFrontmatter read_ok(std::string_view yaml) {
  auto read = read_frontmatter_yaml(yaml);
  EXPECT_TRUE(read.has_value()) << yaml << "\n" << (read ? "" : read.error());
  return read ? *read : WikiFrontmatter{};
}

TEST(FrontmatterRead, AcceptedBlocks) {
  struct Case {
    const char* yaml;
    std::function<void(const WikiFrontmatter&)> check;
  };
  const Case cases[] = {
      {"title: Kickoff\n",
       [](const WikiFrontmatter& f) {
         WikiFrontmatter expected;
         expected.title = "Kickoff";
         EXPECT_EQ(f, expected);
       }},
      {"", [](const WikiFrontmatter& f) { EXPECT_EQ(f, WikiFrontmatter{}); }},
      {"# only a comment\n\n", [](const WikiFrontmatter& f) { EXPECT_EQ(f, WikiFrontmatter{}); }},
      {"knowledgeSection: areas\nentity_kind: person\n",
       [](const WikiFrontmatter& f) {
         EXPECT_FALSE(f.knowledge_section);
         EXPECT_EQ(f.entity_kind, MemoryEntityKind::Note);
       }},
      {"area: null\ncategory: ~\nid: null\nslug: ~\ntitle: 'null'\n",
       [](const WikiFrontmatter& f) {
         EXPECT_EQ(f.area, "null");
         EXPECT_EQ(f.category, "~");
         EXPECT_FALSE(f.id);
         EXPECT_FALSE(f.slug);
         EXPECT_EQ(f.title, "null");
       }},
      {"id:\nsource: NULL\nimportance: 12\nsummary: true\n",
       [](const WikiFrontmatter& f) {
         EXPECT_FALSE(f.id);
         EXPECT_FALSE(f.source);
         EXPECT_EQ(f.importance, "12");
         EXPECT_EQ(f.summary, "true");
       }},
      {"accessCount: 4294967295\n",
       [](const WikiFrontmatter& f) { EXPECT_EQ(f.access_count, 4294967295u); }},
      {"tags:\naliases: []\n",
       [](const WikiFrontmatter& f) {
         EXPECT_TRUE(f.tags.empty());
         EXPECT_TRUE(f.aliases.empty());
       }},
      {"entityKind: health_area\nhorizon: goal\nrecordKind: node\nknowledge_section: null\n",
       [](const WikiFrontmatter& f) {
         EXPECT_EQ(f.entity_kind, MemoryEntityKind::HealthArea);
         EXPECT_EQ(f.horizon, MemoryHorizon::Goal);
         EXPECT_EQ(f.record_kind, MemoryRecordKind::Node);
         EXPECT_FALSE(f.knowledge_section);
       }},
      {"entityKind: goal\nknowledge_section: archives\narchived: True\n",
       [](const WikiFrontmatter& f) {
         EXPECT_EQ(f.entity_kind, MemoryEntityKind::Goal);
         EXPECT_EQ(f.knowledge_section, MemoryKnowledgeSection::Archives);
         EXPECT_TRUE(f.archived);
       }},
      {"unknown: {deep: [1, 2, {x: y}]}\nunknown: again\n",
       [](const WikiFrontmatter& f) { EXPECT_EQ(f, WikiFrontmatter{}); }},
      {"summary: |\n  line one\n  line two\n",
       [](const WikiFrontmatter& f) { EXPECT_EQ(f.summary, "line one\nline two\n"); }},
      {"ingest:\n", [](const WikiFrontmatter& f) { EXPECT_FALSE(f.ingest); }},
      {"ingest: ~\n", [](const WikiFrontmatter& f) { EXPECT_FALSE(f.ingest); }},
      {"base: &b\n  - a\n  - b\ntags: *b\n",
       [](const WikiFrontmatter& f) {
         EXPECT_EQ(f.tags, (std::vector<std::string>{"a", "b"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    c.check(read_ok(c.yaml));
  }
}

TEST(FrontmatterRead, RefusedBlocks) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  const Case cases[] = {
      {"- a\n- b\n", "invalid type: sequence, expected struct WikiFrontmatter at line 1 column 1"},
      {"just text\n",
       "invalid type: string \"just text\", expected struct WikiFrontmatter at line 1 column 1"},
      {"title: A\ntitle: A\n", "duplicate field `title` at line 2 column 1"},
      {"entityKind: people\n",
       "unknown variant `people`, expected one of `person`, `place`, `organization`, `project`, "
       "`meeting`, `event`, `product`, `health_area`, `body_area`, `preference`, `goal`, "
       "`concept`, "
       "`note` at line 1 column 13"},
      {"recordKind: Item\n",
       "unknown variant `Item`, expected `item` or `node` at line 1 column 13"},
      {"accessCount: -1\n", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {"accessCount: 4294967296\n",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 14"},
      {"accessCount: 1.5\n",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {"accessCount: '5'\n", "invalid type: string \"5\", expected u32 at line 1 column 14"},
      {"aliases: Kickoff\n",
       "invalid type: string \"Kickoff\", expected a sequence at line 1 column 10"},
      {"tags: null\n", "invalid type: unit value, expected a sequence at line 1 column 7"},
      {"area: [a]\n", "invalid type: sequence, expected a string at line 1 column 7"},
      {"archived: yes\n", "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
      {"title: a\n---\ntitle: b\n",
       "a YAML text holding more than one document is not supported at line 2 column 1"},
      {"facts:\n- Likes tea\n",
       "invalid type: string \"Likes tea\", expected struct MemoryFact at line 2 column 3"},
      {"facts:\n- label: a\n  source: x\n  source: y\n",
       "duplicate field `source` at line 4 column 3"},
      {"relations:\n- target: a\n  target: b\n", "duplicate field `target` at line 3 column 3"},
      {"relations:\n- confidence: 0.8\n",
       "invalid type: floating point `0.8`, expected u8 at line 2 column 15"},
      {"relations:\n- confidence: -5\n",
       "invalid value: integer `-5`, expected u8 at line 2 column 15"},
      {"relations:\n- confidence: 300\n",
       "invalid value: integer `300`, expected u8 at line 2 column 15"},
      {"relations:\n- confidence: '40'\n",
       "invalid type: string \"40\", expected u8 at line 2 column 15"},
      {"values:\n- kind: preference\n",
       "unknown variant `preference`, expected one of `episode`, `turn`, `fact`, `summary` at line "
       "2 "
       "column 9"},
      {"ingest:\n  domainId: general\n",
       "unknown variant `general`, expected one of `project`, `preference`, `relationship`, "
       "`health`, "
       "`travel`, `technical`, `general_resource`, `inbox` at line 2 column 13"},
      {"ingest:\n  sourceKind: directory\n",
       "unknown variant `directory`, expected `file` or `folder` at line 2 column 15"},
      {"ingest:\n  decisionSource: manual\n",
       "unknown variant `manual`, expected `model` or `manual_target` at line 2 column 19"},
      {"ingest:\n  sampleCoveragePercent: 256\n",
       "invalid value: integer `256`, expected u8 at line 2 column 26"},
      {"ingest:\n  fit: plain\n",
       "invalid type: string \"plain\", expected struct MemoryIngestFit at line 2 column 8"},
      {"ingest: text\n",
       "invalid type: string \"text\", expected struct MemoryIngestMetadata at line 1 column 9"},
      {"ingest:\n  durationMs: 340282366920938463463374607431768211456\n",
       "invalid value: integer `340282366920938463463374607431768211456`, expected u128 at line 2 "
       "column 15"},
  };
  for (const auto& c : cases) {
    const auto read = read_frontmatter_yaml(c.yaml);
    ASSERT_FALSE(read) << c.yaml;
    EXPECT_EQ(read.error(), c.error) << c.yaml;
  }
}

TEST(FrontmatterRead, SubRecordDefaults) {
  const auto f = read_ok(
      "relations:\n- target: Projects/Alpha\n  targetPageId: null\n  target_page_id: x\n- "
      "relation: null\n"
      "  confidence: ~\n  sourceConfidence: 40\nfacts:\n-\nvalues:\n- text: hi\ntimeline:\n- at: "
      "'2024'\n"
      "  relatedPeople:\n"
      "ingest:\n  sourcePath: /a\n  durationMs: 340282366920938463463374607431768211455\n  fit:\n");
  ASSERT_EQ(f.relations.size(), 2u);
  MemoryRelation first;
  first.target = "Projects/Alpha";
  EXPECT_EQ(f.relations[0], first);
  EXPECT_EQ(f.relations[1].relation, "null");
  EXPECT_FALSE(f.relations[1].confidence);
  EXPECT_EQ(f.relations[1].source_confidence, 40);
  ASSERT_EQ(f.facts.size(), 1u);
  EXPECT_EQ(f.facts[0], MemoryFact{});
  ASSERT_EQ(f.values.size(), 1u);
  EXPECT_EQ(f.values[0].kind, MemoryValueKind::Episode);
  EXPECT_EQ(f.values[0].ordinal, 0u);
  ASSERT_EQ(f.timeline.size(), 1u);
  EXPECT_TRUE(f.timeline[0].related_people.empty());
  ASSERT_TRUE(f.ingest);
  MemoryIngestMetadata ingest;
  ingest.source_path = "/a";
  ingest.duration_ms = ~Uint128(0);
  EXPECT_EQ(*f.ingest, ingest);
}

TEST(FrontmatterWrite, DefaultRecordHasTwentyThreeKeys) {
  EXPECT_EQ(write_frontmatter_yaml(WikiFrontmatter{}),
            "id: null\n"
            "title: null\n"
            "slug: null\n"
            "entityKind: note\n"
            "recordKind: item\n"
            "horizon: long_term\n"
            "area: ''\n"
            "category: ''\n"
            "importance: ''\n"
            "source: null\n"
            "aliases: []\n"
            "tags: []\n"
            "summary: ''\n"
            "facts: []\n"
            "values: []\n"
            "relations: []\n"
            "timeline: []\n"
            "archived: false\n"
            "relevantAt: null\n"
            "expiresAt: null\n"
            "createdAt: null\n"
            "updatedAt: null\n"
            "accessCount: 0\n");
}

TEST(FrontmatterWrite, IngestBlockShowsEveryKey) {
  WikiFrontmatter f;
  f.ingest = MemoryIngestMetadata{};
  f.ingest->source_path = "notes/a.md";
  f.ingest->sample_coverage_percent = 150;
  const std::string yaml = write_frontmatter_yaml(f);
  EXPECT_NE(yaml.find("ingest:\n"
                      "  sourcePath: notes/a.md\n"
                      "  sourceKind: file\n"
                      "  decisionSource: model\n"
                      "  domainId: null\n"
                      "  sourceModifiedAt: null\n"
                      "  indexedAt: ''\n"
                      "  destinationFolderPath: ''\n"
                      "  destinationKnowledgeSection: resources\n"
                      "  destinationTags: []\n"
                      "  entityKind: note\n"
                      "  semanticTerms: []\n"
                      "  durationMs: 0\n"
                      "  totalBytes: 0\n"
                      "  sampledChars: 0\n"
                      "  totalChars: 0\n"
                      "  sampledPages: 0\n"
                      "  totalPages: 0\n"
                      "  sampleCoveragePercent: 150\n"
                      "  fit:\n"
                      "    area: ''\n"
                      "    category: ''\n"
                      "    confidence: 0\n"
                      "    reason: ''\n"
                      "    matchedTerms: []\n"
                      "archived: false\n"),
            std::string::npos)
      << yaml;
}

WikiFrontmatter full_record() {
  WikiFrontmatter f;
  f.id = "zentova_memory::people/ada";
  f.title = "007";
  f.slug = "people/ada";
  f.entity_kind = MemoryEntityKind::Person;
  f.record_kind = MemoryRecordKind::Node;
  f.horizon = MemoryHorizon::Weekly;
  f.knowledge_section = MemoryKnowledgeSection::Areas;
  f.area = "~";
  f.category = "- x";
  f.importance = "true";
  f.source = "null";
  f.aliases = {"Ada", "", " lead", "a: b"};
  f.tags = {"x\ny", "\r\n"};
  f.summary = "  starts with blanks\nand ends with two line feeds\n\n";
  f.facts = {{"label", "value", std::nullopt}, {"", "", "src"}};
  MemoryValue v;
  v.id = "v1";
  v.kind = MemoryValueKind::Summary;
  v.key = "k";
  v.text = "line\u2028sep";
  v.ordinal = 7;
  v.created_at = "2024-01-01T00:00:00+00:00";
  f.values = {v};
  MemoryRelation r;
  r.relation = "works_on";
  r.target = "Projects/Alpha";
  r.target_page_id = "id";
  r.confidence = 0;
  r.source_confidence = 255;
  r.user_correction = true;
  r.evidence = "tab\there";
  f.relations = {r, MemoryRelation{}};
  f.timeline = {{"2024", "met", {"a"}, {}, {"Paris"}}};
  MemoryIngestMetadata ingest;
  ingest.domain_id = MemoryIngestDomainId::GeneralResource;
  ingest.duration_ms = ~Uint128(0);
  ingest.total_bytes = ~std::uint64_t(0);
  ingest.fit.matched_terms = {"x"};
  ingest.fit.confidence = 99;
  f.ingest = ingest;
  f.archived = true;
  f.relevant_at = "";
  f.access_count = 4294967295u;
  return f;
}

TEST(FrontmatterWrite, WriteThenReadGivesTheSameRecord) {
  const WikiFrontmatter f = full_record();
  const std::string yaml = write_frontmatter_yaml(f);
  EXPECT_EQ(read_ok(yaml), f) << yaml;
}

TEST(FrontmatterWrite, HandWrittenBlockIsNormalisedOnRewrite) {
  const auto f = read_ok("# comment\nunknown: 1\ntitle: T\nid: x\n");
  const std::string yaml = write_frontmatter_yaml(f);
  EXPECT_EQ(yaml.rfind("id: x\ntitle: T\nslug: null\nentityKind: note\n", 0), 0u) << yaml;
  EXPECT_EQ(yaml.find("unknown"), std::string::npos);
  EXPECT_EQ(yaml.find("comment"), std::string::npos);
}

}  // namespace
}  // namespace zentova::memory

namespace zentova::memory {
namespace {

TEST(FrontmatterWrite, FuzzedTextsRoundTripInEveryField) {
  for (const std::string& text : testsupport::fuzzed_texts(3000, 777)) {
    const WikiFrontmatter f = test::frontmatter_carrying(text);
    const std::string yaml = write_frontmatter_yaml(f);
    const auto read = read_frontmatter_yaml(yaml);
    ASSERT_TRUE(read) << core::debug_quoted(text) << "\n" << yaml << read.error();
    ASSERT_EQ(*read, f) << core::debug_quoted(text) << "\n" << yaml;
  }
}

}  // namespace
}  // namespace zentova::memory

namespace zentova::memory {
namespace {

TEST(FrontmatterRead, BoundsOfAliasesAndNesting) {
  std::string bomb = "unknown:\n  a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string("  ") + c + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  std::string deep = "tags: ";
  for (int i = 0; i < 600; ++i) deep += "[";
  for (int i = 0; i < 600; ++i) deep += "]";
  for (const auto& [yaml, error] : {std::pair{bomb, "repetition limit exceeded"},
                                    std::pair{deep, "recursion limit exceeded"}}) {
    const auto read = read_frontmatter_yaml(yaml);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().rfind(error, 0), 0u) << read.error();
  }
}

}  // namespace
}  // namespace zentova::memory
