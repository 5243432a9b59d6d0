#include "desktop/domain/memory/memory_record.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/text/text.hpp"

namespace zentova::domain::memory {
namespace {

TEST(MemoryVocabularyTest, LenientParsingAcceptsSpellingsAndCase) {
  EXPECT_EQ(parse_importance("CRITICAL").value(), Importance::Critical);
  EXPECT_EQ(parse_importance(" low").error(), "Unknown importance level:  low");
  for (const char* text : {"contacts", "Relationships", "RELATIONSHIP", "contact"})
    EXPECT_EQ(parse_category(text).value(), MemoryCategory::Relationship) << text;
  EXPECT_EQ(display(parse_category("tech").value()), "technical");
  EXPECT_EQ(parse_source("User-Stated").value(), MemorySource::UserStated);
  EXPECT_EQ(parse_source("userstated").value(), MemorySource::UserStated);
  EXPECT_EQ(parse_source("user stated").error(), "Unknown memory source: user stated");
  EXPECT_EQ(parse_kind("Memory").value(), MemoryKind::Item);
  EXPECT_EQ(parse_kind("CATEGORY").value(), MemoryKind::Node);
  EXPECT_EQ(parse_kind("thing").error(), "Unknown memory kind: thing");
}

TEST(MemoryVocabularyTest, EntityKindsAndRelations) {
  using zentova::memory::MemoryEntityKind;
  EXPECT_EQ(parse_entity_kind("  Health-Area ").value(), MemoryEntityKind::HealthArea);
  EXPECT_EQ(parse_entity_kind("body_area").value(), MemoryEntityKind::BodyArea);
  EXPECT_FALSE(parse_entity_kind("health area"));
  EXPECT_FALSE(parse_entity_kind("planet"));
  EXPECT_EQ(normalize_relation("  Reports To "), "reports_to");
  EXPECT_EQ(normalize_relation("part-of"), "part-of");
  EXPECT_EQ(normalize_relation(""), "");
}

TEST(MemoryRecordTest, ContentIsCutByCharacters) {
  EXPECT_EQ(Memory::truncate_content(std::string(200, 'a')), std::string(200, 'a'));
  std::string expected(197, 'a');
  expected.append("...");
  EXPECT_EQ(Memory::truncate_content(std::string(201, 'a')), expected);
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "é";
  const std::string cut = Memory::truncate_content(wide);
  EXPECT_EQ(core::scalar_count(cut), 200u);
  EXPECT_TRUE(core::is_valid_utf8(cut));
}

TEST(MemoryRecordTest, MakeLowerCasesAreaAndTags) {
  const auto m = Memory::make("p1", "Likes Tea", MemoryCategory::Fact, "Work", Importance::High,
                              MemorySource::Observed, {"Green", "TEA", "Green"});
  EXPECT_EQ(m.area, "work");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"green", "tea", "green"}));
  EXPECT_EQ(m.created_at, m.updated_at);
  EXPECT_EQ(m.kind, MemoryKind::Item);
  EXPECT_TRUE(m.matches_query("TEA"));
  EXPECT_TRUE(m.matches_query("fac"));  // the category's text
  EXPECT_FALSE(m.matches_query("coffee"));
}

TEST(MemoryDomainServiceTest, AreasValidationAndDisplayNames) {
  EXPECT_EQ(domain_service::normalize_area("Work"), "work");
  EXPECT_EQ(domain_service::normalize_area(" work "), "general");
  EXPECT_EQ(domain_service::normalize_area("finance"), "general");
  EXPECT_EQ(domain_service::area_display_name("TECHNICAL"), "Technical");
  EXPECT_EQ(domain_service::area_display_name("finance"), "General");
  EXPECT_EQ(domain_service::validate_input("  ", "").error().to_string(),
            "Invalid input: Memory content cannot be empty");
  EXPECT_EQ(domain_service::validate_input("x", "  ").error().to_string(),
            "Invalid input: Memory area cannot be empty");
  EXPECT_TRUE(domain_service::validate_input("x", "work"));
}

TEST(MemoryDomainServiceTest, RelevanceSumsImportanceRecencyUseAndQuery) {
  auto m = Memory::make("p", "green tea", MemoryCategory::Fact, "general", Importance::Medium,
                        MemorySource::UserStated, {"drinks"});
  m.updated_at = core::rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(24 * 10));
  m.access_count = 3;
  EXPECT_NEAR(domain_service::score_relevance(m, std::nullopt), 52.160, 0.001);
  EXPECT_NEAR(domain_service::score_relevance(m, std::string("TEA")), 62.160, 0.001);
  EXPECT_NEAR(domain_service::score_relevance(m, std::string("drink")), 57.160, 0.001);
  m.updated_at = "not a time";
  m.access_count = 100;
  EXPECT_NEAR(domain_service::score_relevance(m, std::nullopt), 20 + 30 + 20, 1e-9);
}

}  // namespace
}  // namespace zentova::domain::memory
