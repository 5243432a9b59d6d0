#include <gtest/gtest.h>

#include "desktop/infrastructure/tools/skill_operations.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::tools::skill_operations {
namespace {

using domain::tools::ToolOutput;
using nlohmann::json;
namespace fs = std::filesystem;

class ReadSkillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("Focus Planner", "Plans focus blocks.", {"time", "focus"}, "# Focus\n");
    add("focus_planner", "duplicate name", {}, "second");
    add("Meeting Notes", "", {}, std::string(600, 'n'));
    add("Meeting Prep", "Prepares.", {}, "prep");
    set_skill_discovery([this] { return skills; });
  }
  void TearDown() override { set_skill_discovery(nullptr); }

  void add(std::string name, std::string description, std::vector<std::string> tags,
           const std::string& body) {
    const fs::path folder = dir.path() / std::to_string(skills.size());
    test::write_text(folder / "SKILL.md", body);
    skills.push_back({std::move(name), std::move(description), "1.0", std::move(tags), folder});
  }

  testsupport::TempDir dir;
  std::vector<SkillRecord> skills;
};

TEST_F(ReadSkillTest, FindsBySpellingsOfTheName) {
  for (const char* request : {"Focus-Planner", "focus_planner", "  FOCUS   planner "}) {
    auto out = read_skill({{"name", request}});
    ASSERT_FALSE(out.is_error) << request << out.output;
    EXPECT_EQ(out.output,
              "Skill: Focus Planner\nDescription: Plans focus blocks.\nVersion: 1.0\n"
              "Tags: time, focus\nPath: " +
                  (dir.path() / "0" / "SKILL.md").string() + "\n\nSKILL.md content:\n# Focus\n");
  }
  EXPECT_EQ(requested_skill_name({{"name", 3}, {"skill_name", " Prep "}}), "Prep");
  EXPECT_EQ(requested_skill_name({{"name", "  "}, {"skill_name", "Prep"}}), std::nullopt);
}

TEST_F(ReadSkillTest, ContainmentAmbiguityAndTruncation) {
  EXPECT_EQ(read_skill({{"name", "meeting"}}),
            ToolOutput::error("Skill name 'meeting' is ambiguous (2 matches: Meeting Notes, "
                              "Meeting Prep). Use a more specific name."));
  auto notes = read_skill({{"skill", "notes"}, {"max_chars", 10}});
  ASSERT_FALSE(notes.is_error);
  EXPECT_NE(notes.output.find("Description: No description provided\n"), std::string::npos);
  EXPECT_NE(notes.output.find("Tags: none\n"), std::string::npos);
  EXPECT_NE(notes.output.find("SKILL.md content (truncated to 500 chars from 600 chars):\n" +
                              std::string(500, 'n')),
            std::string::npos);
  EXPECT_EQ(notes.output.find(std::string(501, 'n')), std::string::npos);
}

TEST_F(ReadSkillTest, Failures) {
  EXPECT_EQ(read_skill(json::object()),
            ToolOutput::error(
                "read_skill requires `name` (or `skill_name`) with the skill title to read"));
  EXPECT_EQ(read_skill({{"name", "-_-"}}), ToolOutput::error("Skill name is required."));
  EXPECT_EQ(read_skill({{"name", "zzz"}}),
            ToolOutput::error("No installed skill matched 'zzz'. Available skills: Focus "
                              "Planner, Meeting Notes, Meeting Prep, focus_planner"));
  skills.clear();
  EXPECT_EQ(read_skill({{"name", "x"}}), ToolOutput::error("No skills are currently available."));
  set_skill_discovery(nullptr);
  EXPECT_EQ(read_skill({{"name", "x"}}),
            ToolOutput::error("Skill discovery is not available yet in this build."));
}

}  // namespace
}  // namespace zentova::infra::tools::skill_operations
