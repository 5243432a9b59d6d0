// A native agent run on the fake model service, with the window approval handler on a headless
// shell answering through the real approve_tool_use command.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/application/tool_approval/window_approval_handler.hpp"
#include "desktop/commands/catalog/command_catalog.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_provider.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "modules/agent-core/src/agent/agent.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"

namespace zentova {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeProviderServer;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;
namespace ta = app::tool_approval;

std::shared_ptr<app::ChatProvider> provider_at(const FakeProviderServer& server,
                                               const std::string& endpoint) {
  infra::openai_compatible::OpenAiCompatibleConfig config;
  config.endpoint_id = endpoint;
  config.base_url = server.base_url() + "/v1";
  config.api_key = "test";
  return std::make_shared<infra::openai_compatible::OpenAiCompatibleProvider>(config);
}

// The agent's model: one chat call per step of the loop.
class ChatProviderModel final : public agent::AgentProvider {
 public:
  explicit ChatProviderModel(std::shared_ptr<app::ChatProvider> provider)
      : provider_(std::move(provider)) {}

  tl::expected<agent::AgentProviderResponse, std::string> call(
      std::vector<agent::AgentMessage> messages, const agent::AgentConfig&,
      const std::string& model, const std::shared_ptr<agent::EventEmitter>&,
      const core::CancellationToken& cancel) override {
    std::vector<app::ChatMessage> chat;
    for (auto& message : messages) {
      app::ChatMessage out;
      out.role = static_cast<app::ChatRole>(message.role);
      out.content = std::move(message.content);
      out.tool_call_id = std::move(message.tool_call_id);
      out.tool_calls = std::move(message.tool_calls);
      chat.push_back(std::move(out));
    }
    app::ChatConfig config;
    config.tools_json = std::vector<nlohmann::json>{};
    auto response = provider_->chat(model, std::move(chat), config, nullptr, cancel);
    if (!response) return tl::unexpected(response.error());
    agent::AgentProviderResponse out;
    out.tool_calls = std::move(response->tool_calls);
    out.content = std::move(response->content);
    return out;
  }

 private:
  std::shared_ptr<app::ChatProvider> provider_;
};

class CountingTool final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation) override {
    ++runs;
    return agent::ToolOutput::success("written");
  }
  std::atomic<int> runs{0};
};

class NullEmitter final : public agent::EventEmitter {
 public:
  void emit(agent::AgentEvent) override {}
};

class AgentApprovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = platform::HeadlessShell::build({}, {false});
    ASSERT_TRUE(built);
    shell = std::move(*built);
    sink = std::shared_ptr<platform::EventSink>(&shell->app(), [](platform::EventSink*) {});
    agent::ToolSpec spec("write_note", "writes a note", {{"type", "object"}});
    spec.mutating = true;
    registry.register_spec(spec);
    registry.register_handler("write_note", tool);
  }

  agent::Agent agent_with(std::shared_ptr<agent::ApprovalHandler> approvals) {
    return agent::AgentBuilder(std::make_shared<ChatProviderModel>(provider_at(model, "agent")),
                               "agent-model")
        .with_tool_router(agent::ToolRouter(registry))
        .with_approval_mode(1)
        .build(std::make_shared<NullEmitter>(), std::move(approvals),
               std::make_shared<agent::NeverStop>());
  }

  void script_one_tool_call(const std::string& id) {
    model.enqueue(kOpenAiChatPath,
                  ScriptedReply::tool_reply({{id, "write_note", R"({"text":"hi"})", 2}}));
    model.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"done"}));
  }

  std::vector<nlohmann::json> shown() const {
    return shell->events().payloads_of("tool-approval-request");
  }

  FakeProviderServer model;
  std::unique_ptr<platform::HeadlessShell> shell;
  std::shared_ptr<platform::EventSink> sink;
  agent::ToolRegistry registry;
  std::shared_ptr<CountingTool> tool = std::make_shared<CountingTool>();
  std::shared_ptr<app::RecordingChatEventHandler> attributions =
      std::make_shared<app::RecordingChatEventHandler>();
};

TEST_F(AgentApprovalTest, AlwaysRunsTheCallAndTheNextCallOfTheToolAsksNobody) {
  auto handler = ta::make_window_approval_handler(
      "conv-always",
      ta::build_tool_approval_pipeline({}, std::nullopt, ta::ToolApprovalRunMode::Prompt),
      attributions, std::make_shared<ta::WindowToolApprovalDispatcher>(sink), std::nullopt, 30s,
      false);
  auto agent = agent_with(handler);

  script_one_tool_call("call-1");
  auto run = std::async(std::launch::async, [&] {
    return agent.run_message({}, agent::AgentMessage::text(agent::AgentRole::User, "note it"));
  });
  while (shown().empty()) std::this_thread::sleep_for(2ms);
  const auto request = shown().front();
  EXPECT_EQ(request["request_id"], "next-gen:conv-always:call-1");
  EXPECT_EQ(request["tool"], "write_note");
  EXPECT_EQ(request["is_mutating"], true);
  auto answered = commands::invoke_and_wait(
      commands::program_command_table(), shell->app(), "approve_tool_use",
      nlohmann::json{{"requestId", request["request_id"]}, {"decision", "Always"}});
  ASSERT_TRUE(answered) << answered.error();
  auto result = run.get();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, "done");
  EXPECT_EQ(tool->runs, 1);
  const auto decisions = shell->events().payloads_of("tool-approval-decision");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0]["decision"], "allow_for_session");
  EXPECT_EQ(decisions[0]["session_id"], "conv-always");
  const auto reported = attributions->attributions();
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back().mode, app::ToolApprovalMode::UserPrompt);
  EXPECT_EQ(reported.back().decision, "allow_for_session");

  script_one_tool_call("call-2");
  auto again = agent.run_message({}, agent::AgentMessage::text(agent::AgentRole::User, "again"));
  ASSERT_TRUE(again);
  EXPECT_EQ(tool->runs, 2);
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(AgentApprovalTest, ShortTimeOutDeniesTheCallAndLeavesNothingPending) {
  ta::WindowApprovalHandlerOptions options;
  options.conversation_id = "conv-timeout";
  options.event_handler = attributions;
  options.dispatcher = std::make_shared<ta::WindowToolApprovalDispatcher>(sink);
  options.prompt_timeout = 300ms;
  auto agent = agent_with(std::make_shared<ta::WindowApprovalHandler>(std::move(options)));

  script_one_tool_call("call-t");
  auto result = agent.run_message({}, agent::AgentMessage::text(agent::AgentRole::User, "note"));
  ASSERT_TRUE(result);
  EXPECT_EQ(tool->runs, 0);
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_TRUE(ta::approval_broker_service().pending_request_ids().empty());
  const auto requests = model.requests_for(kOpenAiChatPath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("was not approved by the user"), std::string::npos);
  EXPECT_EQ(attributions->attributions().back().reason, "Denied via manual prompt.");
}

TEST_F(AgentApprovalTest, TheApproverModelsDenyDecidesWithoutAPrompt) {
  FakeProviderServer approver;
  approver.enqueue(kOpenAiChatPath,
                   ScriptedReply::text_reply({R"({"decision":"deny","reason":"not needed"})"}));
  auto approver_provider = provider_at(approver, "approver");
  app::provider_registration_service::provider_registry().insert(approver_provider);
  ta::ToolApprovalAgentConfig config;
  config.enabled = true;
  config.provider_id = approver_provider->provider_id().to_string();
  config.model_id = "judge";
  config.approver_label = "Judge";
  auto handler = ta::make_window_approval_handler(
      "conv-approver", {}, attributions, std::make_shared<ta::WindowToolApprovalDispatcher>(sink),
      config, 30s, false);
  auto agent = agent_with(handler);

  script_one_tool_call("call-a");
  auto result = agent.run_message({}, agent::AgentMessage::text(agent::AgentRole::User, "note"));
  ASSERT_TRUE(result);
  EXPECT_EQ(tool->runs, 0);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(approver.request_count(kOpenAiChatPath), 1u);
  const auto last = attributions->attributions().back();
  EXPECT_EQ(last.approver, "Judge");
  EXPECT_EQ(last.decision, "deny");
  EXPECT_EQ(last.reason, "not needed");
  EXPECT_EQ(last.mode, app::ToolApprovalMode::LlmApprovalAgent);
}

}  // namespace
}  // namespace zentova
