#include "desktop/application/tool_approval/tool_approval_agent.hpp"

#include <gtest/gtest.h>

#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_provider.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"

namespace zentova::app::tool_approval {
namespace {

using testsupport::FakeProviderServer;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;

TEST(ToolApprovalAgentConfigTest, ReadingRules) {
  auto empty = read_tool_approval_agent_config(nlohmann::json::object());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->is_configured());

  auto duplicate = read_tool_approval_agent_config({{"provider", "a"}, {"providerId", "b"}});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "duplicate field `providerId`");

  auto aliases = read_tool_approval_agent_config({{"bedrock_region", "eu-west-1"},
                                                  {"agentName", "Guard"},
                                                  {"provider_id", "ignored"},
                                                  {"system_prompt", "ignored"},
                                                  {"systemPrompt", nullptr},
                                                  {"enabled", nullptr}});
  ASSERT_TRUE(aliases) << aliases.error();
  EXPECT_EQ(aliases->aws_region, "eu-west-1");
  EXPECT_EQ(aliases->approver_label, "Guard");
  EXPECT_FALSE(aliases->acp_agent_name);
  EXPECT_TRUE(aliases->provider_id.empty());
  EXPECT_FALSE(aliases->system_prompt);
  EXPECT_FALSE(aliases->enabled);

  for (const nlohmann::json& bad :
       {nlohmann::json{{"timeoutMs", nullptr}}, nlohmann::json{{"timeoutMs", -1}},
        nlohmann::json{{"timeoutMs", 1.5}}, nlohmann::json{{"providerId", nullptr}},
        nlohmann::json{{"enabled", "yes"}}, nlohmann::json("x")}) {
    EXPECT_FALSE(read_tool_approval_agent_config(bad)) << bad;
  }
}

TEST(ToolApprovalAgentConfigTest, DerivedValues) {
  ToolApprovalAgentConfig config;
  config.enabled = true;
  config.provider_id = "  ";
  config.model_id = "m";
  EXPECT_FALSE(config.is_configured());
  config.provider_id = " CODEX-AGENT ";
  EXPECT_TRUE(config.uses_acp_runtime());
  EXPECT_TRUE(config.is_configured());
  config.model_id = "  ";
  EXPECT_FALSE(config.is_configured());

  ToolApprovalAgentConfig blank;
  blank.approver_label = "  ";
  EXPECT_EQ(blank.approver_label_text(), "tool_approval_agent:unknown-provider:unknown-model");
  blank.approver_label = " Guard ";
  EXPECT_EQ(blank.approver_label_text(), "Guard");

  EXPECT_EQ(kToolApprovalAgentSystemMessage.size(), 903u);
  EXPECT_EQ(blank.prompt_system_message(), kToolApprovalAgentSystemMessage);
  blank.system_prompt = "  Be strict.  ";
  EXPECT_EQ(blank.prompt_system_message(),
            std::string(kToolApprovalAgentSystemMessage) + "\n\nBe strict.");
}

TEST(ToolApprovalAgentTest, ReplyParsing) {
  auto deny = parse_tool_approval_agent_response(
      "Sure:\n```json\n{\"decision\":\"deny\",\"reason\":\"  too risky \"}\n```");
  ASSERT_TRUE(deny);
  EXPECT_EQ(deny->decision, ToolApprovalAgentDecision::Deny);
  EXPECT_EQ(deny->reason, "too risky");

  auto blank_reason = parse_tool_approval_agent_response(R"({"decision":"ask","reason":"  "})");
  ASSERT_TRUE(blank_reason);
  EXPECT_EQ(blank_reason->reason, "Evaluator returned an empty reason.");

  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"decision":"Allow","reason":"x"})",
       "tool approval agent returned invalid JSON: unsupported decision 'Allow'"},
      {R"({"decision":" allow","reason":"x"})",
       "tool approval agent returned invalid JSON: unsupported decision 'allow'"},
  };
  for (const auto& [reply, text] : failures) {
    auto out = parse_tool_approval_agent_response(reply);
    ASSERT_FALSE(out) << reply;
    EXPECT_EQ(out.error().message(), text);
  }
  auto missing = parse_tool_approval_agent_response(R"({"decision":"allow"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing field `reason`"), std::string::npos);

  auto reversed = parse_tool_approval_agent_response("} a\nb {");
  ASSERT_FALSE(reversed);
  EXPECT_NE(reversed.error().message().find("(payload: } a\\nb {)"), std::string::npos)
      << reversed.error().message();

  auto long_prose = parse_tool_approval_agent_response(std::string(300, 'x'));
  ASSERT_FALSE(long_prose);
  EXPECT_NE(long_prose.error().message().find("(payload: " + std::string(240, 'x') + "...)"),
            std::string::npos);
}

class ApproverOnFakeProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    infra::openai_compatible::OpenAiCompatibleConfig config;
    config.endpoint_id = "approver-test";
    config.base_url = server.base_url() + "/v1";
    config.api_key = "test";
    auto provider = std::make_shared<infra::openai_compatible::OpenAiCompatibleProvider>(config);
    provider_id = provider->provider_id().to_string();
    provider_registration_service::provider_registry().insert(provider);
    agent.enabled = true;
    agent.provider_id = " " + provider_id + " ";
    agent.model_id = "judge";
  }

  FakeProviderServer server;
  std::string provider_id;
  ToolApprovalAgentConfig agent;
};

TEST_F(ApproverOnFakeProvider, AsksTheModelOnceAndReadsItsDecision) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::text_reply({R"({"decision":"deny","reason":"destructive"})"}));
  ToolApprovalAgentService service(agent);
  auto out = service.evaluate("conv", "call-1", "run_command", {{"command", "rm -rf x"}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->decision, ToolApprovalAgentDecision::Deny);
  EXPECT_EQ(out->reason, "destructive");
  EXPECT_EQ(out->approver_label, "tool_approval_agent:" + provider_id + ":judge");
  const auto requests = server.requests_for(kOpenAiChatPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto body = requests[0].json();
  EXPECT_EQ(body["model"], "judge");
  const auto& messages = body["messages"];
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(
      messages.back()["content"],
      R"({"conversation_id":"conv","tool_call_id":"call-1","tool_input":{"command":"rm -rf x"},"tool_name":"run_command"})");
}

TEST_F(ApproverOnFakeProvider, ProviderFailuresAndMisconfiguration) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::error(400, R"({"error":{"message":"boom"}})"));
  auto failed = ToolApprovalAgentService(agent).evaluate("c", "t", "x", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ToolApprovalAgentError::Kind::ProviderError);

  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"I think it is fine."}));
  auto prose = ToolApprovalAgentService(agent).evaluate("c", "t", "x", {});
  ASSERT_FALSE(prose);
  EXPECT_EQ(prose.error().kind, ToolApprovalAgentError::Kind::InvalidResponse);

  agent.provider_id = "OPENAI-COMPATIBLE:APPROVER-TEST";
  auto unknown = ToolApprovalAgentService(agent).evaluate("c", "t", "x", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "tool approval agent provider 'OPENAI-COMPATIBLE:APPROVER-TEST' is not registered");

  agent.provider_id = "acp";
  auto acp = ToolApprovalAgentService(agent).evaluate("c", "t", "x", {});
  ASSERT_FALSE(acp);
  EXPECT_EQ(acp.error().message(),
            "tool approval agent provider error: The ACP runtime is not available yet in this "
            "build.");

  agent.enabled = false;
  EXPECT_EQ(ToolApprovalAgentService(agent).evaluate("c", "t", "x", {}).error().message(),
            "tool approval agent is not configured");
}

TEST_F(ApproverOnFakeProvider, AnAnswerPastTheTimeLimitIsATimeout) {
  ScriptedReply slow = ScriptedReply::text_reply({R"({"decision":"allow",)", R"("reason":"ok"})"});
  slow.write_delay = std::chrono::milliseconds(1500);
  server.set_default(kOpenAiChatPath, slow);
  agent.timeout_ms = 200;
  auto timed_out = ToolApprovalAgentService(agent).evaluate("c", "t", "x", {});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "tool approval agent timed out after 200 ms");
}

}  // namespace
}  // namespace zentova::app::tool_approval
