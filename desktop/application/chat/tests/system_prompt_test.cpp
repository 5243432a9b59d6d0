#include "desktop/application/chat/system_prompt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::chat {
namespace {

using testing::HasSubstr;

TEST(PromptBudgets, FollowTheContextWindow) {
  EXPECT_EQ(prompt_budgets(std::nullopt), (PromptBudgets{2400, 1800, 1400}));
  EXPECT_EQ(prompt_budgets(8000u), (PromptBudgets{1024, 640, 384}));
  EXPECT_EQ(prompt_budgets(200000u), (PromptBudgets{4096, 3072, 1280}));
  EXPECT_EQ(prompt_budgets(0u), (PromptBudgets{1024, 512, 384}));
  EXPECT_EQ(prompt_budgets(4294967295u), (PromptBudgets{4096, 3072, 1280}));
}

TEST(UtcOffsetText, SignHoursMinutesAndSeconds) {
  EXPECT_EQ(utc_offset_text(0), "+00:00");
  EXPECT_EQ(utc_offset_text(19800), "+05:30");
  EXPECT_EQ(utc_offset_text(-3600 * 8), "-08:00");
  EXPECT_EQ(utc_offset_text(-(3600 + 60 + 5)), "-01:01:05");
}

// Fixed clock (2026-03-05 13:04:05 UTC), +01:00, HOME /home/ada, no other source.
PromptSources fixed_sources() {
  PromptSources sources;
  sources.now = [] { return std::chrono::system_clock::from_time_t(1772715845); };
  sources.utc_offset_seconds = [](auto) { return 3600L; };
  sources.env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return std::string("/home/ada");
    return std::nullopt;
  };
  sources.temp_dir = [] { return std::string("/tmp"); };
  return sources;
}

std::string build(const PromptSources& sources, std::optional<std::uint32_t> window = std::nullopt,
                  std::optional<std::string> name = std::nullopt,
                  std::optional<std::string> instructions = std::nullopt,
                  std::optional<std::string> cwd = std::nullopt) {
  return build_system_prompt_with_context_window(sources, cwd, window, name, instructions,
                                                 core::Logger());
}

TEST(SystemPrompt, SectionOrderEnvironmentAndEnding) {
  const std::string prompt = build(fixed_sources());
  EXPECT_EQ(prompt.rfind("You are an autonomous AI agent. Execute requests directly.", 0), 0u);
  EXPECT_NE(prompt.back(), '\n');
  EXPECT_TRUE(prompt.ends_with("- Concise > Comprehensive"));
  EXPECT_EQ(prompt.find("\n\n\n"), std::string::npos);
  const std::vector<std::string> order = {
      "## Core Behavior",           "## Planning",          "## Execution Continuity",
      "## Errors and Performance",  "## Browsing and URLs", "## Answer Sources",
      "## Zentova Feedback",        "## Preferred Tools",   "`zentova-chat-management`",
      "`render_chart` is the only", "Architecture Studio",  "zentova-scheduled-workflow-builder",
      "## Remote Messages",         "## Environment",       "## Internal Setup Skills",
      "## App Control (Zentova)",   "## Screen Grounding",  "## Memory Usage",
      "## Scheduled Tasks",         "## Remember"};
  std::size_t at = 0;
  for (const auto& marker : order) {
    const auto found = prompt.find(marker, at);
    ASSERT_NE(found, std::string::npos) << marker;
    at = found;
  }
  EXPECT_THAT(prompt, HasSubstr("\n- Home: /home/ada\n- CWD: /home/ada\n- Platform: linux\n"
                                "- Current local date: 2026-03-05\n"
                                "- Current local time: 2026-03-05 14:04:05 +01:00\n"
                                "- Temp directory: /tmp (use for downloads and temporary data)\n"));
  EXPECT_THAT(prompt, HasSubstr("App-control dispatch is unavailable in this runtime"));
  EXPECT_EQ(prompt.find("## Active Agent Context"), std::string::npos);
}

TEST(SystemPrompt, SourcesAndAppControl) {
  auto sources = fixed_sources();
  sources.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  sources.profile = [](std::size_t budget) {
    return "Profile within " + std::to_string(budget) + "\n\n";
  };
  std::vector<std::size_t> skill_budgets;
  sources.skills = [&](std::size_t budget) {
    skill_budgets.push_back(budget);
    return std::string("\n\n## Skills\n\n- one");
  };
  sources.custom_tools = [] { return std::string("\n\n## Custom Tools\n\n- mytool"); };
  sources.app_control_available = [] { return true; };
  const std::string prompt = build(sources, 8000u, std::nullopt, std::nullopt, std::string("/w"));
  EXPECT_EQ(prompt.rfind("Profile within 640\n\nYou are an autonomous AI agent.", 0), 0u);
  EXPECT_EQ(skill_budgets, std::vector<std::size_t>{384});
  EXPECT_THAT(prompt, HasSubstr("- Home: .\n- CWD: /w\n"));
  EXPECT_THAT(prompt, HasSubstr("## Internal Setup Skills\n\n- `setting-up-messages`"));
  EXPECT_LT(prompt.find("## Skills"), prompt.find("## Internal Setup Skills"));
  EXPECT_LT(prompt.find("## Custom Tools"), prompt.find("## App Control"));
  EXPECT_THAT(prompt, HasSubstr("- Start with `app_state_overview`."));
}

TEST(SystemPrompt, MemoryIsAskedForFewerEntriesUntilItFits) {
  struct Case {
    std::size_t fits_at;  // entries at which the text fits; 0: never
    std::vector<std::size_t> expected_requests;
    bool has_memory;
  };
  std::vector<std::size_t> all;
  for (std::size_t n = 15; n >= 1; --n) all.push_back(n);
  const std::vector<Case> cases = {
      {15, {15}, true},
      {9, {15, 14, 13, 12, 11, 10, 9}, true},
      {0, all, false},
  };
  for (const auto& c : cases) {
    auto sources = fixed_sources();
    std::vector<std::size_t> requests;
    sources.memory = [&](std::size_t n) -> Result<std::string, std::string> {
      requests.push_back(n);
      std::string text(c.fits_at != 0 && n <= c.fits_at ? 1000 : 1025, 'm');
      return text;
    };
    const std::string prompt = build(sources, 8000u);  // memory budget 1024
    EXPECT_EQ(requests, c.expected_requests);
    const bool starts_with_memory =
        prompt.find_first_not_of('m') == 1000 && prompt.compare(1000, 9, "\n\nYou are") == 0;
    EXPECT_EQ(starts_with_memory, c.has_memory);
    if (!c.has_memory) {
      EXPECT_EQ(prompt.rfind("You are an autonomous AI agent.", 0), 0u);
    }
  }
  auto failing = fixed_sources();
  int calls = 0;
  failing.memory = [&](std::size_t) -> Result<std::string, std::string> {
    ++calls;
    return tl::unexpected(std::string("store locked"));
  };
  EXPECT_EQ(build(failing).rfind("You are an autonomous", 0), 0u);
  EXPECT_EQ(calls, 1);
}

TEST(SystemPrompt, APromptMakesItsOwnMemorySourceOnce) {
  auto sources = fixed_sources();
  int made = 0;
  std::vector<std::size_t> requests;
  sources.memory = [](std::size_t) -> Result<std::string, std::string> {
    return std::string("unused");
  };
  sources.memory_for_prompt = [&] {
    ++made;
    return std::function<Result<std::string, std::string>(std::size_t)>(
        [&](std::size_t n) -> Result<std::string, std::string> {
          requests.push_back(n);
          return std::string(n <= 13 ? 1000 : 1025, 'm');
        });
  };
  EXPECT_EQ(build(sources, 8000u).find_first_not_of('m'), 1000u);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(requests, (std::vector<std::size_t>{15, 14, 13}));
  build(sources, 8000u);
  EXPECT_EQ(made, 2);
}

TEST(SystemPrompt, ActiveAgentContext) {
  const auto sources = fixed_sources();
  EXPECT_EQ(build(sources, std::nullopt, std::string("   ")).find("## Active Agent Context"),
            std::string::npos);
  const std::string named =
      build(sources, std::nullopt, std::string(" Ada "), std::string(" Be brief. "));
  EXPECT_TRUE(named.ends_with(
      "Concise > Comprehensive\n\n## Active Agent Context\n- Agent-specific instructions can add "
      "role, "
      "style, and task guidance, but they do not override Core Behavior, Memory Usage guidance, "
      "safety/approval boundaries, or explicit user instructions.\n"
      "- You are currently acting as the custom agent `Ada`.\n"
      "- Follow these additional agent-specific instructions exactly:\nBe brief.\n"));
  const std::string unnamed = build(sources, std::nullopt, std::nullopt, std::string("Only this"));
  EXPECT_EQ(unnamed.find("acting as the custom agent"), std::string::npos);
  EXPECT_TRUE(unnamed.ends_with("exactly:\nOnly this\n"));
}

}  // namespace
}  // namespace zentova::app::chat
