#include "modules/zentova-memory/model/records_json.hpp"

#include <gtest/gtest.h>

namespace zentova::memory {
namespace {

TEST(RecordsJson, EveryKeyInOrderWithNulls) {
  EXPECT_EQ(core::dump_json(to_ordered_json(MemoryRelation{})),
            R"({"relation":"","target":"","targetPageId":null,"targetTitle":null,"derived":false,)"
            R"("context":null,"polarity":null,"strength":null,"confidence":null,"validFrom":null,)"
            R"("validUntil":null,"resolvedAt":null,"sourceConfidence":null,"userCorrection":false,)"
            R"("derivedInference":false,"evidence":null,"source":null,"updatedAt":null})");
  EXPECT_EQ(
      core::dump_json(to_ordered_json(MemoryValue{})),
      R"({"id":"","kind":"episode","key":"","summary":"","text":"","source":null,"ordinal":0,)"
      R"("createdAt":null,"updatedAt":null})");
  EXPECT_EQ(
      core::dump_json(to_ordered_json(TimelineEntry{"a", "s", {"p"}, {}, {}})),
      R"({"at":"a","summary":"s","relatedPageIds":["p"],"relatedPeople":[],"relatedPlaces":[]})");
  EXPECT_EQ(core::dump_json(to_ordered_json(MemoryFact{"l", "v", std::nullopt})),
            R"({"label":"l","value":"v","source":null})");
}

TEST(RecordsJson, CandidateInputsAndLinks) {
  EXPECT_EQ(core::dump_json(to_ordered_json(MemoryIngestCandidateValueInput{})),
            R"({"kind":"episode","key":"","summary":"","text":""})");
  EXPECT_EQ(
      core::dump_json(to_ordered_json(MemoryIngestCandidateRelationInput{})),
      R"({"relation":"","targetPageId":null,"targetTitle":null,"context":null,"confidence":null,)"
      R"("validFrom":null,"validUntil":null,"resolvedAt":null,"sourceConfidence":null,)"
      R"("userCorrection":false,"derivedInference":false,"evidence":null,"source":null})");
  MemoryRelation r;
  r.relation = "works_on";
  r.target = "Alpha";
  EXPECT_EQ(relation_link(r), (RelationLink{"Alpha", "works_on"}));
  r.target_page_id = "zentova_memory::alpha";
  EXPECT_EQ(relation_link(r), (RelationLink{"zentova_memory::alpha", "works_on"}));
}

TEST(RecordsJson, IngestDurationBeyondSixtyFourBits) {
  MemoryIngestMetadata m;
  const auto small = to_ordered_json(m);
  ASSERT_TRUE(small);
  EXPECT_TRUE((*small)["domainId"].is_null());
  EXPECT_EQ(std::next(small->begin(), 3).key(), "domainId");
  EXPECT_EQ(core::dump_json(*small), ingest_json_text(m));

  m.duration_ms = ~Uint128(0);
  m.source_path = R"(x","durationMs":0)";
  const auto big = to_ordered_json(m);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("number out of range"), std::string::npos);
  for (const int indent : {-1, 2}) {
    const std::string text = ingest_json_text(m, indent);
    const std::string expected = indent < 0
                                     ? "\"durationMs\":340282366920938463463374607431768211455,"
                                     : "\"durationMs\": 340282366920938463463374607431768211455,";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find(R"(x\",\"durationMs\":0)"), std::string::npos) << text;
  }
}

TEST(RecordsJson, EnumerationReaders) {
  EXPECT_EQ(read_ingest_domain_id(core::Json("general_resource")),
            MemoryIngestDomainId::GeneralResource);
  EXPECT_EQ(read_ingest_source_kind(core::Json("folder")), MemoryIngestSourceKind::Folder);
  for (const char* bad : {"General_Resource", "general-resource", ""}) {
    const auto read = read_ingest_domain_id(core::Json(bad));
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().rfind(
                  "unknown variant `" + std::string(bad) + "`, expected one of `project`", 0),
              0u);
  }
  EXPECT_EQ(read_ingest_source_kind(core::Json(3)).error(),
            "invalid type: integer `3`, expected enum MemoryIngestSourceKind");
}

}  // namespace
}  // namespace zentova::memory
