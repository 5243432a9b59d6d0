#include "desktop/application/subagent_spawn_service/subagent_spawn_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/infrastructure/agent_next_gen/acp_subagent/tests/fake_acp_session_runtime.hpp"
#include "desktop/platform/shell.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::subagent_spawn_service {
namespace {

using infra::agent_next_gen::testing_support::FakeAcpSessionRuntime;
using infra::agent_next_gen::testing_support::ScopedAcpSessionRuntime;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

class RecordingWindow final : public platform::Window {
 public:
  const std::string& label() const override { return label_; }
  Result<void, std::string> show() override { return {}; }
  Result<void, std::string> hide() override { return {}; }
  Result<void, std::string> set_focus() override { return {}; }
  Result<void, std::string> close() override { return {}; }
  bool is_visible() const override { return true; }
  bool is_focused() const override { return true; }
  Result<void, std::string> eval(std::string_view) override { return {}; }
  void emit(std::string_view name, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::string label_ = "main";
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
};

// A fake `codex-acp` on PATH makes the Codex runtime available.
struct SpawnFixture : testing::Test {
  testsupport::TempDir bin{"zentova-spawn-bin"};
  testsupport::ScopedEnv path{"PATH", bin.path().string()};
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  std::shared_ptr<FakeAcpSessionRuntime> acp = std::make_shared<FakeAcpSessionRuntime>();
  ScopedAcpSessionRuntime installed{acp};
  SubagentToolContext context{"parent-conv", std::nullopt, std::nullopt, std::nullopt};

  SpawnFixture() {
    const auto tool = bin.path() / "codex-acp";
    std::ofstream(tool) << "#!/bin/sh\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    SubAgentSpawnService::set_window_source([w = window] { return w; });
  }
  ~SpawnFixture() override { SubAgentSpawnService::set_window_source(nullptr); }

  ToolOutput relay(std::string_view name, json input) {
    ToolOutput out;
    // The relay's HTTP handler runs on a plain thread of its own.
    std::thread([&] { out = execute_subagent_relay_tool(name, input, context); }).join();
    return out;
  }
};

TEST_F(SpawnFixture, SpawnListAndWaitThroughTheRelay) {
  auto listed = relay("list_subagent_runtimes", nullptr);
  ASSERT_FALSE(listed.is_error);
  const auto runtimes = json::parse(listed.output);
  ASSERT_EQ(runtimes["runtimes"].size(), 1u);
  EXPECT_EQ(runtimes["runtimes"][0]["providerId"], "acp:codex");
  EXPECT_EQ(runtimes["runtimes"][0]["defaultModelId"], "gpt-5.5");
  EXPECT_EQ(runtimes["runtimes"][0]["models"][0]["isDefault"], true);
  EXPECT_EQ(runtimes["runtimes"][0]["models"][1]["isDefault"], false);

  acp->text = "patched";
  auto spawned = relay("spawn_subagent", {{"task", "  fix it "}, {"provider_id", " ACP:codex"}});
  ASSERT_FALSE(spawned.is_error) << spawned.output;
  const auto handle = json::parse(spawned.output);
  const std::string call_id = handle["parentToolCallId"];
  EXPECT_THAT(call_id, StartsWith("spawn:"));
  EXPECT_EQ(call_id.size(), 6u + 32u);
  EXPECT_EQ(handle["childSessionId"], "parent-conv:subagent:" + call_id);
  EXPECT_EQ(handle["status"], "running");
  EXPECT_EQ(handle["effectiveRuntimeConfig"]["runtimeConsumer"], "background-acp-subagent");

  auto waited =
      relay("wait_subagent",
            {{"child_session_id", "  " + handle["childSessionId"].get<std::string>() + " "},
             {"timeout_seconds", 60}});
  ASSERT_FALSE(waited.is_error) << waited.output;
  const auto record = json::parse(waited.output);
  EXPECT_EQ(record["status"], "completed");
  EXPECT_EQ(record["output"], "patched");
  EXPECT_EQ(record["providerId"], "acp:codex");
  EXPECT_EQ(record["agentName"], "Codex Agent");
  EXPECT_EQ(record["modelId"], "gpt-5.5");
  EXPECT_EQ(record["guidance"],
            "Run finished. 'output' holds the final result (or error text on failure).");
  const auto prompts = acp->prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].prompt, "fix it");
  EXPECT_EQ(prompts[0].options.acp_agent_preset, "codex");
  EXPECT_TRUE(prompts[0].options.show_thinking);

  std::vector<std::string> names;
  for (const auto& [name, payload] : window->events()) names.push_back(name);
  EXPECT_THAT(names,
              testing::ElementsAre("subagent-start", "subagent-session", "subagent-complete"));
}

TEST_F(SpawnFixture, AFailedChildIsASuccessfulWaitWithStatusFailed) {
  acp->mode = FakeAcpSessionRuntime::Mode::Error;
  acp->text = "agent crashed";
  context.parent_tool_call_id = "call-7";
  auto spawned = relay("spawn_subagent", {{"task", "t"},
                                          {"provider_id", "acp:codex"},
                                          {"model_id", "any-model"},
                                          {"agent_name", " "}});
  ASSERT_FALSE(spawned.is_error) << spawned.output;
  EXPECT_EQ(json::parse(spawned.output)["childSessionId"], "parent-conv:subagent:call-7");
  auto waited = relay("wait_subagent", {{"child_session_id", "parent-conv:subagent:call-7"}});
  const auto record = json::parse(waited.output);
  EXPECT_FALSE(waited.is_error);
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["output"], "agent crashed");
  EXPECT_EQ(record["modelId"], "any-model");
}

TEST_F(SpawnFixture, RefusalsLeaveNoRecord) {
  const auto before = subagent_spawn_service()->run_count();
  struct Case {
    json input;
    std::optional<std::string> conversation;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"task", 5}, {"provider_id", "acp:codex"}},
       "c",
       "Invalid spawn_subagent input: invalid type: integer `5`, expected a string"},
      {{{"provider_id", "acp:codex"}}, "c", "Invalid spawn_subagent input: missing field `task`"},
      {{{"task", "   "}, {"provider_id", "acp:codex"}},
       std::nullopt,
       "spawn_subagent requires a non-empty 'task'."},
      {{{"task", "t"}, {"provider_id", "acp:codex"}},
       " ",
       "spawn_subagent has no parent conversation context. It can only be called from a live "
       "Zentova chat session."},
      {{{"task", "t"}, {"provider_id", "openai"}},
       "c",
       "provider_id 'openai' is not a managed ACP runtime. spawn_subagent only spawns acp:<preset> "
       "runtimes (call list_subagent_runtimes for the available ids). Native/in-app subagents are "
       "defined by skill-declared workers, not this tool."},
      {{{"task", "t"}, {"provider_id", "acp:Codex"}},
       "c",
       "ACP runtime 'acp:Codex' is not available on this machine. Call list_subagent_runtimes for "
       "the installed runtimes."},
  };
  for (const auto& c : cases) {
    context.parent_conversation_id = c.conversation;
    auto out = relay("spawn_subagent", c.input);
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.output, c.expected) << c.input.dump();
  }
  SubAgentSpawnService::set_window_source([] { return std::shared_ptr<platform::Window>(); });
  context.parent_conversation_id = "c";
  auto no_window = relay("spawn_subagent", {{"task", "t"}, {"provider_id", "acp:codex"}});
  EXPECT_EQ(no_window.output, kNoWindowText);
  EXPECT_EQ(subagent_spawn_service()->run_count(), before);

  auto duplicate = execute_subagent_relay_tool_text(
      "spawn_subagent", R"({"task":"a","task":"b","provider_id":"acp:codex"})", context);
  EXPECT_THAT(duplicate.output, StartsWith("Invalid spawn_subagent input: duplicate field `task`"));
  EXPECT_EQ(relay("Wait_subagent", {}).output, "Unknown subagent tool: Wait_subagent");
}

TEST(WaitSubagentTimeout, Clamps) {
  const std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> cases = {
      {std::nullopt, 45}, {0, 1}, {1, 1}, {60, 60}, {61, 60}, {1000, 60}};
  for (const auto& [requested, seconds] : cases) {
    EXPECT_EQ(wait_subagent_timeout_seconds(requested), seconds);
  }
}

TEST(WaitSubagentInput, RefusesBadValuesAndUnknownIds) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"child_session_id", "x"}, {"timeout_seconds", -1}},
       "Invalid wait_subagent input: invalid value: integer `-1`, expected u64"},
      {{{"child_session_id", "x"}, {"timeout_seconds", 2.5}},
       "Invalid wait_subagent input: invalid type: floating point `2.5`, expected u64"},
      {json::object(), "Invalid wait_subagent input: missing field `child_session_id`"},
      {{{"child_session_id", " \t"}}, "wait_subagent requires a non-empty 'child_session_id'."},
      {{{"child_session_id", " never-spawned "}, {"timeout_seconds", nullptr}},
       "No subagent run found for child_session_id 'never-spawned'. It may have been evicted, or "
       "the id is wrong."},
  };
  for (const auto& [input, expected] : cases) {
    auto out = wait_subagent_tool(input);
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.output, expected) << input.dump();
  }
}

// Runs that stay running until the test finishes them.
struct RegistryFixture : SpawnFixture {
  std::shared_ptr<SubAgentSpawnService> registry = std::make_shared<SubAgentSpawnService>();
  RegistryFixture() { acp->mode = FakeAcpSessionRuntime::Mode::HangUntilStopped; }
  ~RegistryFixture() override { acp->release(); }
  std::string spawn(const std::string& id) {
    SubAgentSpawnRequest request;
    request.parent_conversation_id = "reg";
    request.preset = "codex";
    request.model_id = "gpt-5.5";
    request.agent_name = "Codex Agent";
    request.task = "t";
    request.parent_tool_call_id = id;
    request.window = window;
    auto handle = registry->spawn(request);
    EXPECT_TRUE(handle);
    return handle->child_session_id;
  }
};

TEST_F(RegistryFixture, ALongRunSurvivesSixtyFourLaterFinishes) {
  const std::string long_run = spawn("long");
  std::vector<std::string> later;
  for (int i = 0; i < 70; ++i) {
    later.push_back(spawn("r" + std::to_string(i)));
    registry->finish_run(later.back(), SubAgentRunStatus::Completed, "ok");
  }
  EXPECT_FALSE(registry->record(later[5]));  // the oldest finishes went
  EXPECT_TRUE(registry->record(later[6]));
  registry->finish_run(long_run, SubAgentRunStatus::Completed, "the long answer");
  auto kept = registry->record(long_run);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->output, "the long answer");
  EXPECT_FALSE(registry->record(later[6]));
  EXPECT_EQ(registry->run_count(), SubAgentSpawnService::kMaxFinishedRuns);
}

TEST_F(RegistryFixture, WaitWakesWhenTheRunFinishes) {
  const std::string id = spawn("w");
  std::optional<SubAgentRunRecord> seen;
  std::thread waiter([&] { seen = registry->wait(id, std::chrono::minutes(5)); });
  registry->finish_run(id, SubAgentRunStatus::Failed, "stopped");
  waiter.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, SubAgentRunStatus::Failed);
  EXPECT_EQ(seen->output, "stopped");
  // A finished run answers at once.
  EXPECT_EQ(registry->wait(id, std::chrono::minutes(5))->output, "stopped");
  // A run still running answers running once its time is up.
  const std::string open = spawn("open");
  EXPECT_EQ(registry->wait(open, std::chrono::milliseconds(1))->status, SubAgentRunStatus::Running);
}

}  // namespace
}  // namespace zentova::app::subagent_spawn_service
