// The background runner through the real provider registration and the OpenAI and Anthropic
// providers, against the fake model service on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/application/backend_agent_runner/backend_agent_runner.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::backend_agent_runner {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::FakeProviderServer;
using testsupport::ScriptedReply;

struct Persisted {
  std::string run_id;
  std::string title;
  std::string runtime_label;
  std::string status;
  std::optional<std::string> error;
};

// Records what the runner hands to the trace subsystem.
struct RecordingCollector final : trace_runtime::TraceRunCollector {
  std::shared_ptr<std::vector<Persisted>> log;
  Persisted entry;
  void record_phase_start(trace_runtime::RuntimePhase) override {}
  void record_phase_finish(trace_runtime::RuntimePhase) override {}
  void set_effective_runtime_config_graph(
      std::optional<domain::EffectiveRuntimeConfigGraph>) override {}
  void set_known_subagent_names(std::vector<std::string>) override {}
  void persist(std::string status, std::optional<std::string> error) override {
    entry.status = std::move(status);
    entry.error = std::move(error);
    log->push_back(entry);
  }
};

struct RunnerFixture : testing::Test {
  testsupport::TempHome home;
  FakeProviderServer server;
  testsupport::ScopedEnv openai_url{"OPENAI_BASE_URL", server.base_url()};
  testsupport::ScopedEnv anthropic_url{"ANTHROPIC_BASE_URL", server.base_url()};
  testsupport::ScopedEnv openai_key{"OPENAI_API_KEY", "sk-test-openai"};
  testsupport::ScopedEnv anthropic_key{"ANTHROPIC_API_KEY", "sk-test-anthropic"};
  std::shared_ptr<std::vector<Persisted>> persisted = std::make_shared<std::vector<Persisted>>();

  RunnerFixture() {
    trace_runtime::set_trace_run_collector_factory(
        [log = persisted](const std::string& run_id, trace_runtime::TraceExecutionMetadata metadata,
                          std::vector<std::string>) {
          auto collector = std::make_shared<RecordingCollector>();
          collector->log = log;
          collector->entry.run_id = run_id;
          collector->entry.title = metadata.title;
          collector->entry.runtime_label = metadata.runtime_label;
          return collector;
        });
  }
  ~RunnerFixture() override { trace_runtime::set_trace_run_collector_factory(nullptr); }

  void write_settings(const std::string& text) {
    auto dir = home.data_dir() / "v1";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "app_settings.json") << text;
  }
};

TEST_F(RunnerFixture, OpenAiAnswerWithItsGraphAndTrace) {
  server.enqueue(testsupport::kOpenAiChatPath, ScriptedReply::text_reply({"Hel", "lo"}));
  BackendAgentRunRequest request{"Summarise", "openai", "gpt-4o"};
  request.system_prompt = "Be brief.";
  auto result = backend_agent_runner().run_prompt_blocking(std::move(request));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "Hello");
  EXPECT_EQ(result->graph.runtime_consumer, "backend-agent-runner");
  EXPECT_EQ(result->graph.effective.at("runtime.kind"), "support");
  EXPECT_EQ(result->graph.effective.at("provider.id"), "openai");
  EXPECT_EQ(result->graph.effective.at("model.id"), "gpt-4o");

  auto body = server.requests_for(testsupport::kOpenAiChatPath).at(0).json();
  EXPECT_EQ(body["model"], "gpt-4o");
  EXPECT_EQ(body["messages"].back()["content"], "Summarise");

  ASSERT_EQ(persisted->size(), 1u);
  const auto& trace = (*persisted)[0];
  EXPECT_THAT(trace.run_id, StartsWith("backend-agent-run-"));
  EXPECT_EQ(trace.run_id.size(), std::string("backend-agent-run-").size() + 36);
  EXPECT_EQ(result->graph.graph_id, "effective-runtime-config:" + trace.run_id);
  EXPECT_EQ(trace.title, "Backend Agent Runner");
  EXPECT_EQ(trace.runtime_label, "next_gen_support");
  EXPECT_EQ(trace.status, "success");
}

TEST_F(RunnerFixture, AnthropicThroughMalformedSettings) {
  write_settings(R"({"approvedTools": "read_file", "anthropicApiKey": "  "})");
  server.enqueue(testsupport::kAnthropicMessagesPath, ScriptedReply::text_reply({"ok"}));
  BackendAgentRunRequest request{"Judge this", "anthropic", "claude-sonnet-4-20250514"};
  request.agent_name = "Turn judge";
  auto result = backend_agent_runner().run_prompt_blocking(std::move(request));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "ok");
  ASSERT_EQ(persisted->size(), 1u);
  EXPECT_EQ((*persisted)[0].title, "Turn judge");
}

TEST_F(RunnerFixture, UnreadableSettingsNeverFailARun) {
  write_settings("{ not json");
  server.enqueue(testsupport::kOpenAiChatPath, ScriptedReply::text_reply({"fine"}));
  auto result = backend_agent_runner().run_prompt_blocking({"x", "openai", "gpt-4o"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "fine");
}

TEST_F(RunnerFixture, FailuresAreTracedWithTheirText) {
  server.enqueue(testsupport::kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call-1", "read_file", R"({"path":"a"})"}}));
  auto empty = backend_agent_runner().run_prompt_blocking({"x", "openai", "gpt-4o"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Backend agent returned empty response.");

  server.enqueue(testsupport::kOpenAiChatPath,
                 ScriptedReply::error(500, R"({"error":{"message":"upstream broke"}})"));
  auto failed = backend_agent_runner().run_prompt_blocking({"x", "openai", "gpt-4o"});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("Backend agent provider request failed: "));

  ASSERT_EQ(persisted->size(), 2u);
  EXPECT_EQ((*persisted)[0].status, "error");
  EXPECT_EQ((*persisted)[0].error, "Backend agent returned empty response.");
  EXPECT_EQ((*persisted)[1].error, failed.error());
}

TEST_F(RunnerFixture, AcpProviderIdTakesTheAcpRoute) {
  auto result = backend_agent_runner().run_prompt_blocking({"x", " ACP:x ", "opus"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ACP agent runtimes are not available yet in this build.");
  EXPECT_EQ(server.requests().size(), 0u);
  ASSERT_EQ(persisted->size(), 1u);
  EXPECT_EQ((*persisted)[0].runtime_label, "acp");
  EXPECT_EQ((*persisted)[0].error, result.error());

  auto unknown = backend_agent_runner().run_prompt_blocking({"x", "no-such-provider", "m"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(persisted->size(), 1u);  // a registration error is not traced
}

}  // namespace
}  // namespace zentova::app::backend_agent_runner
