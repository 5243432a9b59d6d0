#include "desktop/infrastructure/agent_next_gen/acp_subagent/acp_subagent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/infrastructure/agent_next_gen/acp_subagent/tests/fake_acp_session_runtime.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::agent_next_gen {
namespace {

using testing::ElementsAre;
using testing_support::FakeAcpSessionRuntime;
using testing_support::ScopedAcpSessionRuntime;

TEST(ClassifySubagentRoute, AcpFormsAndOthers) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"acp:codex", "codex"},      {" ACP:Codex ", "Codex"}, {"acp:  codex  ", "codex"},
      {"Acp:claude", "claude"},    {"acp:", std::nullopt},   {"acp:   ", std::nullopt},
      {"acp", std::nullopt},       {"", std::nullopt},       {"openai", std::nullopt},
      {"xacp:codex", std::nullopt}};
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(classify_subagent_route(input), expected) << input;
  }
}

TEST(PushSubagentRoute, RefusesBlankAndDuplicatePairs) {
  std::vector<agent::SubAgentModelRoute> routes;
  push_subagent_route(routes, {"openai", "OpenAI", "gpt-4o", "GPT-4o", true, true, false, false});
  push_subagent_route(routes, {"openai", "OpenAI", "gpt-4o", "again", false, true, true, true});
  push_subagent_route(routes, {"  ", "Blank", "m", "m", false, true, false, false});
  push_subagent_route(routes, {"openai", "OpenAI", " \t", "x", false, true, false, false});
  push_subagent_route(routes,
                      {"OpenAI", "OpenAI", "gpt-4o", "case differs", false, true, false, false});
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].model_name, "GPT-4o");  // the first one added wins with its flags
  EXPECT_TRUE(routes[0].is_default);
  EXPECT_EQ(routes[1].provider_id, "OpenAI");
}

TEST(AppendAcpSubagentRoutes, OnlyAvailableRuntimesInTableOrder) {
  std::vector<std::string> asked;
  std::vector<agent::SubAgentModelRoute> routes;
  append_acp_subagent_routes(routes, [&](std::string_view command) {
    asked.emplace_back(command);
    return command == "opencode" || command == "codex-acp";
  });
  EXPECT_THAT(asked, ElementsAre("claude-agent-acp", "kiro-cli", "opencode", "codex-acp"));
  ASSERT_FALSE(routes.empty());
  EXPECT_EQ(routes.front().provider_id, "acp:opencode");
  EXPECT_EQ(routes.front().provider_name, "OpenCode Agent (ACP)");
  // The default model is listed once; metadata gives vision and free flags.
  const auto count = std::count_if(routes.begin(), routes.end(), [](const auto& r) {
    return r.model_id == "opencode/mimo-v2.5-free";
  });
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(routes.front().supports_vision);
  EXPECT_TRUE(routes.front().is_free);
  for (const auto& route : routes) {
    EXPECT_FALSE(route.is_default);
    EXPECT_TRUE(route.supports_tools);
    if (route.provider_id == "acp:codex") {
      EXPECT_FALSE(route.is_free);
    }
  }
  const auto codex = std::find_if(routes.begin(), routes.end(),
                                  [](const auto& r) { return r.provider_id == "acp:codex"; });
  ASSERT_NE(codex, routes.end());
  EXPECT_EQ(codex->model_id, "gpt-5.5");
  EXPECT_EQ(codex->provider_name, "Codex Agent (ACP)");

  std::vector<agent::SubAgentModelRoute> none;
  append_acp_subagent_routes(none, [](std::string_view) { return false; });
  EXPECT_TRUE(none.empty());
}

TEST(AcpRuntimeBinaryAvailable, SearchesPathForExecutableFiles) {
  testsupport::TempDir dir("zentova-acp-path");
  const auto tool = dir.path() / "codex-acp";
  std::ofstream(tool) << "#!/bin/sh\n";
  const auto plain = dir.path() / "not-executable";
  std::ofstream(plain) << "x";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  std::filesystem::create_directory(dir.path() / "a-folder");
  testsupport::ScopedEnv path("PATH", "/nonexistent:" + dir.path().string());
  EXPECT_TRUE(acp_runtime_binary_available("codex-acp"));
  EXPECT_FALSE(acp_runtime_binary_available("not-executable"));
  EXPECT_FALSE(acp_runtime_binary_available("a-folder"));
  EXPECT_FALSE(acp_runtime_binary_available("missing"));
  EXPECT_FALSE(acp_runtime_binary_available(""));
}

TEST(BuildAcpSubagentLaunch, KeepsIdsAsGivenAndCarriesTheParentsSettings) {
  agent::SubAgentRequest request;
  request.parent_tool_call_id = " t1 ";
  request.approved_tools = {"read_file"};
  AcpSubAgentParentContext parent;
  parent.parent_conversation_id = "c1 ";
  parent.aws_profile = "dev";
  parent.aws_region = "eu-west-1";
  parent.source_scoped_approvals = true;
  parent.show_thinking = true;
  const auto launch = build_acp_subagent_launch(request, "codex", "gpt-5.4", parent);
  EXPECT_EQ(launch.child_session_id, "c1 :subagent: t1 ");
  EXPECT_EQ(launch.options.acp_agent_preset, "codex");
  EXPECT_EQ(launch.options.model_id, "gpt-5.4");
  EXPECT_EQ(launch.options.allowed_tools, std::vector<std::string>{"read_file"});
  EXPECT_EQ(launch.options.aws_profile, "dev");
  EXPECT_EQ(launch.options.bedrock_region, "eu-west-1");
  EXPECT_FALSE(launch.options.approval.approve_all);
  EXPECT_TRUE(launch.options.live_tab_runtime);
  EXPECT_TRUE(launch.options.show_thinking);
  EXPECT_TRUE(launch.options.source_scoped_tool_approval);
  EXPECT_FALSE(launch.options.acp_command);
  EXPECT_FALSE(launch.options.working_dir);
}

TEST(AcpSessionRuntime, StandInAnswersNotAvailable) {
  auto outcome = acp_session_runtime()->run_acp_prompt(AcpPrompt{}, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kAcpSessionRuntimeNotAvailable);
  acp_session_runtime()->close_acp_tab_session("anything");
}

struct StopWatcherTest : testing::Test {
  std::shared_ptr<FakeAcpSessionRuntime> runtime = std::make_shared<FakeAcpSessionRuntime>();
  ScopedAcpSessionRuntime installed{runtime};
  std::string parent = "watch-parent-" + random_uuid_simple();
  std::string child = parent + ":subagent:t1";
  ~StopWatcherTest() override {
    process_manager().reset_for(parent);
    process_manager().reset_for(child);
  }
  bool child_closed() {
    return runtime->wait_until([&](const auto&, const auto& closed) {
      return std::find(closed.begin(), closed.end(), child) != closed.end();
    });
  }
};

TEST_F(StopWatcherTest, ParentStopReachesTheChild) {
  auto watcher = AcpSubAgentStopWatcher::spawn(parent, child, std::chrono::milliseconds(5));
  process_manager().signal_stop_for(parent);
  EXPECT_TRUE(child_closed());
  EXPECT_TRUE(process_manager().should_stop_for(child));
  std::move(watcher).finish();
}

TEST_F(StopWatcherTest, ReleasedUnfinishedStopsTheChild) {
  { auto watcher = AcpSubAgentStopWatcher::spawn(parent, child, std::chrono::milliseconds(5)); }
  EXPECT_TRUE(child_closed());
  EXPECT_TRUE(process_manager().should_stop_for(child));
}

TEST_F(StopWatcherTest, FinishedWatcherNeverStops) {
  auto watcher = AcpSubAgentStopWatcher::spawn(parent, child, std::chrono::hours(1));
  std::move(watcher).finish();
  process_manager().signal_stop_for(parent);
  EXPECT_FALSE(process_manager().should_stop_for(child));
  EXPECT_TRUE(runtime->closed().empty());
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
