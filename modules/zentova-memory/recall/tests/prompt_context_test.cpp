// The memory section of the chat prompt rendered from a brief: its lines and its budget.

#include "modules/zentova-memory/recall/prompt_context.hpp"

#include <gtest/gtest.h>

#include "core/text/text.hpp"

namespace zentova::memory {
namespace {

constexpr std::string_view kHeading = "## Zentova Working Memory Brief";

// The heading followed by `rest`.
std::string headed(std::string_view rest) {
  std::string text(kHeading);
  text.append(rest);
  return text;
}

MemoryBriefEntry entry(MemoryKnowledgeSection section, MemoryEntityKind kind, std::string title,
                       std::string text, std::string why) {
  MemoryBriefEntry e;
  e.page.knowledge_section = section;
  e.page.entity_kind = kind;
  e.page.title = std::move(title);
  e.text = std::move(text);
  e.why = std::move(why);
  e.score = 20;
  return e;
}

MemoryWorkingBrief two_entries() {
  MemoryWorkingBrief brief;
  brief.entries.push_back(
      entry(MemoryKnowledgeSection::Projects, MemoryEntityKind::Project, "Kitchen renovation",
            "  Budget and timeline for the kitchen. Links: depends on Permit request ",
            "high importance, short-term horizon, active work context, active graph links"));
  brief.entries.push_back(entry(MemoryKnowledgeSection::Resources, MemoryEntityKind::Concept,
                                "Tile sizes", "Standard tile sizes used at home.",
                                "medium importance, canonical values"));
  return brief;
}

const std::string kGolden =
    "## Zentova Working Memory Brief\n"
    "\n"
    "- [projects/project] Kitchen renovation: Budget and timeline for the kitchen. Links: "
    "depends on Permit request (high importance, short-term horizon, active work context, "
    "active graph links)\n"
    "- [resources/concept] Tile sizes: Standard tile sizes used at home. (medium importance, "
    "canonical values)";

TEST(PromptContext, RendersTheHeadingAndOneLinePerEntry) {
  EXPECT_EQ(render_prompt_context(two_entries(), 15, 2400), kGolden);
  const std::string first_only = kGolden.substr(0, kGolden.find("\n- [resources"));
  EXPECT_EQ(render_prompt_context(two_entries(), 1, 2400), first_only);
  EXPECT_EQ(render_prompt_context(two_entries(), 0, 2400), "");
  EXPECT_EQ(render_prompt_context(MemoryWorkingBrief{}, 15, 2400), "");
}

TEST(PromptContext, SectionAndKindNames) {
  const struct {
    MemoryKnowledgeSection section;
    MemoryEntityKind kind;
    const char* label;
  } cases[] = {
      {MemoryKnowledgeSection::Areas, MemoryEntityKind::HealthArea, "[areas/healtharea]"},
      {MemoryKnowledgeSection::Areas, MemoryEntityKind::BodyArea, "[areas/bodyarea]"},
      {MemoryKnowledgeSection::Archives, MemoryEntityKind::Organization, "[archives/organization]"},
      {MemoryKnowledgeSection::Resources, MemoryEntityKind::Note, "[resources/note]"},
      {MemoryKnowledgeSection::Projects, MemoryEntityKind::Goal, "[projects/goal]"},
  };
  for (const auto& c : cases) {
    MemoryWorkingBrief brief;
    brief.entries.push_back(entry(c.section, c.kind, "T", "x", "y"));
    EXPECT_EQ(render_prompt_context(brief, 15, 2400),
              headed(fmt::format("\n\n- {} T: x (y)", c.label)));
  }
}

// The running length counts the heading's own line break, so a section exactly on the budget
// is whole and one character less drops the line that no longer fits.
TEST(PromptContext, ASectionExactlyOnTheBudgetFits) {
  ASSERT_EQ(core::scalar_count(kGolden), kGolden.size());
  EXPECT_EQ(render_prompt_context(two_entries(), 15, kGolden.size()), kGolden);
  const std::string first_only = kGolden.substr(0, kGolden.find("\n- [resources"));
  EXPECT_EQ(render_prompt_context(two_entries(), 15, kGolden.size() - 1), first_only);
  EXPECT_EQ(render_prompt_context(two_entries(), 15, first_only.size()), first_only);
}

TEST(PromptContext, ALongFirstLineIsShortenedToTheBudget) {
  const std::string first_line = kGolden.substr(33, kGolden.find("\n- [resources") - 33);
  // 33 characters precede the first line; room is what is left.
  for (const std::size_t budget : {std::size_t{60}, std::size_t{100}, std::size_t{33 + 17}}) {
    const std::string text = render_prompt_context(two_entries(), 15, budget);
    EXPECT_EQ(core::scalar_count(text), budget) << budget;
    EXPECT_EQ(text, headed(fmt::format("\n\n{}...", first_line.substr(0, budget - 33 - 3))))
        << budget;
  }
  // 16 characters of room or less: the heading and the empty line only.
  EXPECT_EQ(render_prompt_context(two_entries(), 15, 33 + 16), headed("\n"));
  EXPECT_EQ(render_prompt_context(two_entries(), 15, 32), headed("\n"));
}

TEST(PromptContext, OverBudgetAfterJoiningBecomesOneLine) {
  // Not even the heading fits: the whole text is compacted, line breaks made blanks.
  EXPECT_EQ(render_prompt_context(two_entries(), 15, 20), "## Zentova Workin...");
  EXPECT_EQ(render_prompt_context(two_entries(), 15, 31), "## Zentova Working Memory Brief");
}

TEST(PromptContext, LinesUseTheBudgetByBytesTheWholeByCharacters) {
  MemoryWorkingBrief brief;
  brief.entries.push_back(
      entry(MemoryKnowledgeSection::Areas, MemoryEntityKind::Place, "A", "x", "y"));
  // "é" is two bytes: the second line is 2 characters shorter in characters than in bytes.
  brief.entries.push_back(entry(MemoryKnowledgeSection::Areas, MemoryEntityKind::Place,
                                "Caf\xC3\xA9 cr\xC3\xA8me", "x", "y"));
  const std::string whole = render_prompt_context(brief, 15, 2400);
  const std::size_t chars = core::scalar_count(whole);
  ASSERT_EQ(whole.size(), chars + 2);
  EXPECT_EQ(render_prompt_context(brief, 15, whole.size()), whole);
  // On the character count it would fit, on the line's bytes it does not.
  EXPECT_EQ(render_prompt_context(brief, 15, chars), headed("\n\n- [areas/place] A: x (y)"));
}

TEST(PromptContext, ALineThatDoesNotFitEndsTheSection) {
  MemoryWorkingBrief brief = two_entries();
  brief.entries.insert(brief.entries.begin() + 1,
                       entry(MemoryKnowledgeSection::Areas, MemoryEntityKind::Person, "Long",
                             std::string(3000, 'z'), "why"));
  // The long second line is dropped whole, and the short third one after it too.
  EXPECT_EQ(render_prompt_context(brief, 15, 2400),
            kGolden.substr(0, kGolden.find("\n- [resources")));
}

}  // namespace
}  // namespace zentova::memory
