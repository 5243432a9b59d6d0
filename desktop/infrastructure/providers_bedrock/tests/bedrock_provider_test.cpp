#include "desktop/infrastructure/providers_bedrock/bedrock_provider.hpp"

#include <gtest/gtest.h>

#include "desktop/domain/provider_models/model_metadata.hpp"
#include "desktop/infrastructure/providers_bedrock/tests/bedrock_test_env.hpp"
#include "desktop/infrastructure/providers_bedrock/tests/fake_bedrock_server.hpp"

namespace zentova::infra::bedrock {
namespace {

using nlohmann::json;
using testing::converse_reply;
using testing::FakeReply;

constexpr const char* kModel = "us.anthropic.claude-sonnet-4-20250514-v1:0";

app::ChatMessage user(std::string text) {
  app::ChatMessage m;
  m.role = app::ChatRole::User;
  m.content = std::move(text);
  return m;
}

class BedrockProviderTest : public testing::BedrockEnvTest {
 protected:
  BedrockProviderTest() {
    fake_.set_secret_access_key("fake-secret");
    store({.access_key_id = "AKIAFAKE", .secret_access_key = "fake-secret"});
    set_env("AWS_REGION", "eu-central-1");
    set_env("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", fake_.base_url());
    set_env("AWS_ENDPOINT_URL_BEDROCK", fake_.base_url());
    config_.tools_json = std::vector<json>{};
  }

  Result<app::ChatResponse, std::string> chat(app::ChatEventHandler* handler = nullptr) {
    BedrockProvider provider;
    return provider.chat(kModel, {user("hi")}, config_, handler);
  }

  testing::FakeBedrockServer fake_;
  app::ChatConfig config_;
};

TEST_F(BedrockProviderTest, ToolUseAndReasoningReachTheHandler) {
  fake_.enqueue_converse({200, converse_reply(json::parse(R"([
      {"reasoningContent": {"reasoningText": {"text": " Need the weather. ", "signature": "sig"}}},
      {"text": "Let me check."},
      {"toolUse": {"toolUseId": "tooluse_1", "name": "get_weather",
                   "input": {"city": "Paris", "days": 3}}}
    ])"),
                                              "tool_use")});
  config_.show_thinking = true;
  config_.system_prompt = "Be brief.";
  config_.tools_json = std::vector<json>{
      {{"name", "get_weather"},
       {"description", "Weather"},
       {"input_schema",
        {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}, {"anyOf", {1}}}}},
      {{"input_schema", {{"type", "object"}, {"maxItems", 3000000000u}}}}};

  app::RecordingChatEventHandler handler;
  auto response = chat(&handler);
  ASSERT_TRUE(response) << response.error();

  ASSERT_EQ(handler.events().size(), 2u);
  EXPECT_EQ(handler.events()[0],
            app::ChatEvent(app::chat_event::ThinkingDelta{"Need the weather."}));
  EXPECT_EQ(handler.events()[1], app::ChatEvent(app::chat_event::TextDelta{"Let me check."}));

  EXPECT_EQ(response->content, "Let me check.");
  EXPECT_EQ(response->thinking, "Need the weather.");
  ASSERT_EQ(response->tool_calls.size(), 1u);
  EXPECT_EQ(response->tool_calls[0].id, "tooluse_1");
  EXPECT_EQ(response->tool_calls[0].name, "get_weather");
  EXPECT_EQ(response->tool_calls[0].input, json({{"city", "Paris"}, {"days", 3.0}}));
  EXPECT_TRUE(response->needs_tool_results);
  EXPECT_EQ(response->stop_reason, app::StopReason::ToolUse);
  ASSERT_TRUE(response->usage);
  EXPECT_EQ(response->usage->input_tokens, 12u);
  EXPECT_EQ(response->usage->output_tokens, 7u);
  EXPECT_EQ(response->usage->total_tokens, 19u);
  EXPECT_EQ(response->usage->cached_tokens, std::nullopt);

  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/model/us.anthropic.claude-sonnet-4-20250514-v1%3A0/converse");
  ASSERT_TRUE(seen[0].signature_problem);
  EXPECT_EQ(*seen[0].signature_problem, "");
  EXPECT_NE(seen[0].header("Authorization")->find("/eu-central-1/bedrock/aws4_request"),
            std::string::npos);
  EXPECT_EQ(seen[0].header("X-Amz-Security-Token"), std::nullopt);

  const json body = seen[0].json_body();
  EXPECT_EQ(body["system"], json::array({{{"text", "Be brief."}}}));
  EXPECT_EQ(body["messages"], json::array({{{"role", "user"}, {"content", {{{"text", "hi"}}}}}}));
  const json& tools = body["toolConfig"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["toolSpec"]["name"], "get_weather");
  EXPECT_EQ(tools[0]["toolSpec"]["description"], "Weather");
  EXPECT_FALSE(tools[0]["toolSpec"]["inputSchema"]["json"].contains("anyOf"));
  EXPECT_EQ(tools[1]["toolSpec"]["name"], "unknown");
  EXPECT_EQ(tools[1]["toolSpec"]["description"], "");
  EXPECT_EQ(tools[1]["toolSpec"]["inputSchema"]["json"]["maxItems"].dump(), "3000000000.0");
  EXPECT_FALSE(body.contains("inferenceConfig"));
  EXPECT_FALSE(body.contains("additionalModelRequestFields"));
}

TEST_F(BedrockProviderTest, RequestDefaultsWithoutToolsOrSystemPrompt) {
  ASSERT_TRUE(chat());
  const json body = fake_.requests().at(0).json_body();
  EXPECT_EQ(body["system"], json::array({{{"text", "You are a helpful AI assistant."}}}));
  EXPECT_FALSE(body.contains("toolConfig"));

  // An empty system prompt is sent as it is.
  config_.system_prompt = "";
  ASSERT_TRUE(chat());
  EXPECT_EQ(fake_.requests().at(1).json_body()["system"], json::array({{{"text", ""}}}));
}

TEST_F(BedrockProviderTest, ThinkingOffAndToolOnlyReplies) {
  fake_.enqueue_converse({200, converse_reply(json::parse(R"([
      {"reasoningContent": {"reasoningText": {"text": "hidden"}}},
      {"toolUse": {"toolUseId": "t", "name": "ls", "input": {}}}
    ])"),
                                              "tool_use")});
  app::RecordingChatEventHandler handler;
  auto response = chat(&handler);
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(handler.events().empty());
  EXPECT_EQ(response->content, std::nullopt);
  EXPECT_EQ(response->thinking, std::nullopt);
  EXPECT_EQ(response->tool_calls.size(), 1u);
  EXPECT_TRUE(response->needs_tool_results);
}

TEST_F(BedrockProviderTest, StopReasonsAndUsage) {
  struct Case {
    std::string bedrock;
    app::StopReason expected;
  };
  const std::vector<Case> cases{{"end_turn", app::StopReason::EndTurn},
                                {"tool_use", app::StopReason::ToolUse},
                                {"max_tokens", app::StopReason::MaxTokens},
                                {"stop_sequence", app::StopReason::StopSequence},
                                {"content_filtered", app::StopReason::ContentFilter},
                                {"guardrail_intervened", app::StopReason::EndTurn},
                                {"malformed_model_output", app::StopReason::EndTurn},
                                {"model_context_window_exceeded", app::StopReason::EndTurn},
                                {"something_new", app::StopReason::EndTurn}};
  for (const auto& c : cases) {
    fake_.enqueue_converse(
        {200, converse_reply(
                  {{{"text", "x"}}}, c.bedrock,
                  {{"inputTokens", -4}, {"outputTokens", 5000000000LL}, {"totalTokens", 3}})});
    auto response = chat();
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->stop_reason, c.expected) << c.bedrock;
    EXPECT_FALSE(response->needs_tool_results);
    EXPECT_EQ(response->usage->input_tokens, 0u);
    EXPECT_EQ(response->usage->output_tokens, 4294967295u);
  }
  fake_.enqueue_converse({200, converse_reply({{{"text", "x"}}}, "end_turn", nullptr)});
  auto response = chat();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->usage, std::nullopt);
}

TEST_F(BedrockProviderTest, ReplyAndServiceErrors) {
  struct Case {
    FakeReply reply;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{400,
        {{"message", "The provided model identifier is invalid."}},
        {{"x-amzn-ErrorType", "ValidationException:http://internal.amazon.com/coral/"}}},
       "Bedrock API error: service error: ValidationException: The provided model identifier is "
       "invalid."},
      {{403, {{"__type", "com.amazon.coral#AccessDeniedException"}, {"Message", "denied"}}},
       "Bedrock API error: service error: AccessDeniedException: denied"},
      {{404, json("plain failure text")},
       "Bedrock API error: service error: HTTP status 404 Not Found: plain failure text"},
      {{200, json("{not json")},
       "Bedrock API error: response error: failed to decode the Converse reply: "},
      {{200, {{"stopReason", "end_turn"}}}, "Empty response from Bedrock"},
      {{200, {{"output", nullptr}}}, "Empty response from Bedrock"},
      {{200, {{"output", {{"somethingElse", {}}}}}}, "Unexpected response format from Bedrock"},
  };
  for (const auto& c : cases) {
    fake_.enqueue_converse(c.reply);
    app::RecordingChatEventHandler handler;
    auto response = chat(&handler);
    ASSERT_FALSE(response) << c.expected;
    EXPECT_EQ(response.error().rfind(c.expected, 0), 0u) << response.error();
    EXPECT_TRUE(handler.events().empty());
  }
}

TEST_F(BedrockProviderTest, SessionTokenIsSentAndSigned) {
  store({.access_key_id = "ASIAFAKE", .secret_access_key = "fake-secret", .session_token = "tok"});
  ASSERT_TRUE(chat());
  const auto seen = fake_.requests().at(0);
  EXPECT_EQ(seen.header("X-Amz-Security-Token"), "tok");
  EXPECT_EQ(seen.signature_problem, std::optional<std::string>(""));
  EXPECT_NE(seen.header("Authorization")->find("SignedHeaders="), std::string::npos);
  EXPECT_NE(seen.header("Authorization")->find("x-amz-security-token"), std::string::npos);
}

TEST_F(BedrockProviderTest, FakeNoticesASignatureMadeWithAnotherSecret) {
  store({.access_key_id = "AKIAFAKE", .secret_access_key = "not-the-secret"});
  ASSERT_TRUE(chat());
  EXPECT_EQ(fake_.requests().at(0).signature_problem,
            std::optional<std::string>("signature mismatch"));
}

TEST_F(BedrockProviderTest, BearerApiKeyReplacesTheSignature) {
  store({});
  set_env("AWS_BEARER_TOKEN_BEDROCK", "ABSKbedrock-api-key");
  auto response = chat();
  ASSERT_TRUE(response) << response.error();
  const auto seen = fake_.requests().at(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer ABSKbedrock-api-key");
  EXPECT_EQ(seen.header("X-Amz-Date"), std::nullopt);
  EXPECT_EQ(seen.header("X-Amz-Security-Token"), std::nullopt);
}

TEST_F(BedrockProviderTest, MissingCredentialsSendNothing) {
  store({});
  auto response = chat();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().rfind("AWS credentials unavailable: ", 0), 0u);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(log_text().find("Sending to model"), std::string::npos);
}

TEST_F(BedrockProviderTest, CancelledTurnFailsWithoutEvents) {
  core::CancellationToken cancel;
  cancel.cancel();
  BedrockProvider provider;
  app::RecordingChatEventHandler handler;
  auto response = provider.chat(kModel, {user("hi")}, config_, &handler, cancel);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().rfind("Bedrock API error: ", 0), 0u) << response.error();
  EXPECT_TRUE(handler.events().empty());
}

TEST_F(BedrockProviderTest, StaticDescriptorAndModels) {
  BedrockProvider provider;
  EXPECT_EQ(provider.provider_id().to_string(), "bedrock");
  const auto info = provider.provider_info();
  EXPECT_EQ(info.name, "AWS Bedrock");
  EXPECT_EQ(info.description, "Amazon's managed AI service with Claude models");
  ASSERT_EQ(info.models.size(), 3u);
  EXPECT_EQ(info.models[0].id, "us.anthropic.claude-sonnet-4-20250514-v1:0");
  EXPECT_EQ(info.models[2].id, "global.anthropic.claude-opus-4-5-20251101-v1:0");
  for (const auto& model : info.models) {
    EXPECT_EQ(model.context_window, 200000u);
    EXPECT_TRUE(model.supports_tools);
    EXPECT_TRUE(model.supports_vision);
  }
  EXPECT_TRUE(provider.supports_tools() && provider.supports_vision() &&
              provider.supports_streaming());
  ASSERT_TRUE(provider.validate_credentials());
  EXPECT_TRUE(fake_.requests().empty());
}

json summary(std::string id, std::optional<std::string> name, std::optional<std::string> provider,
             std::vector<std::string> input, std::vector<std::string> output,
             std::optional<std::vector<std::string>> inference,
             std::optional<std::string> lifecycle) {
  json s = {{"modelId", id},
            {"modelArn", "arn:aws:bedrock:us-east-1::foundation-model/" + id},
            {"inputModalities", input},
            {"outputModalities", output}};
  if (name) s["modelName"] = *name;
  if (provider) s["providerName"] = *provider;
  if (inference) s["inferenceTypesSupported"] = *inference;
  if (lifecycle) s["modelLifecycle"] = {{"status", *lifecycle}};
  return s;
}

json listing() {
  const std::vector<std::string> text{"TEXT"};
  const std::vector<std::string> on_demand{"ON_DEMAND"};
  return {
      {"modelSummaries",
       {summary("zeta.model-v1", "Zeta", "Zeta Labs", {"TEXT", "IMAGE"}, text, on_demand, "ACTIVE"),
        summary("meta.llama-b", "Llama", "Meta", text, text, on_demand, std::nullopt),
        summary("meta.llama-a", "Llama", "Meta", text, text,
                std::vector<std::string>{"PROVISIONED", "ON_DEMAND"}, "ACTIVE"),
        summary("anthropic.claude-3-5-sonnet-20240620-v1:0", std::nullopt, std::nullopt, text, text,
                on_demand, "ACTIVE"),
        summary("old.legacy-v1", "Legacy", "Old", text, text, on_demand, "LEGACY"),
        summary("provisioned.only", "Provisioned", "P", text, text,
                std::vector<std::string>{"PROVISIONED"}, "ACTIVE"),
        summary("no.inference.types", "Bare", "B", text, text, std::nullopt, std::nullopt),
        summary("amazon.titan-embed", "Embed", "Amazon", text, {"EMBEDDING"}, on_demand,
                "ACTIVE")}}};
}

std::vector<std::string> ids(const std::vector<app::ModelInfo>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

TEST_F(BedrockProviderTest, BaseListingIsFilteredAndSorted) {
  fake_.enqueue_models({200, listing()});
  BedrockProvider provider;
  auto models = provider.fetch_models();
  ASSERT_TRUE(models) << models.error();
  // By name, then id, byte by byte (capitals first); the id stands in for a missing name.
  EXPECT_EQ(ids(*models), (std::vector<std::string>{"meta.llama-a", "meta.llama-b", "zeta.model-v1",
                                                    "anthropic.claude-3-5-sonnet-20240620-v1:0"}));
  const auto& claude = (*models)[3];
  EXPECT_EQ(claude.name, claude.id);
  EXPECT_EQ(claude.description, std::nullopt);
  EXPECT_EQ(claude.context_window, domain::infer_model_context_window(claude.id));
  EXPECT_FALSE(claude.supports_vision);
  EXPECT_TRUE(claude.supports_tools);
  EXPECT_EQ((*models)[0].description, "Meta on Amazon Bedrock");
  EXPECT_TRUE((*models)[2].supports_vision);

  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/foundation-models?byOutputModality=TEXT&byInferenceType=ON_DEMAND");
  EXPECT_EQ(seen[0].signature_problem, std::optional<std::string>(""));
  EXPECT_NE(log_text().find("BedrockProvider: Found 4 foundation models from API"),
            std::string::npos);
}

TEST_F(BedrockProviderTest, FineTuningListingKeepsLegacyAndProvisionedModels) {
  fake_.enqueue_models({200, listing()});
  BedrockProvider provider;
  auto models = provider.fetch_models_with_customization(std::string("Fine-Tuning"));
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(ids(*models),
            (std::vector<std::string>{"no.inference.types", "old.legacy-v1", "meta.llama-a",
                                      "meta.llama-b", "provisioned.only", "zeta.model-v1",
                                      "anthropic.claude-3-5-sonnet-20240620-v1:0"}));
  EXPECT_EQ(fake_.requests().at(0).target,
            "/foundation-models?byOutputModality=TEXT&byCustomizationType=FINE_TUNING");
}

TEST_F(BedrockProviderTest, ListingRefusalsErrorsAndEmptyAnswers) {
  BedrockProvider provider;
  for (const std::string refused : {" fine-tuning", "continued-pre-training", "fine_tuning"}) {
    auto models = provider.fetch_models_with_customization(refused);
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error(), "Unsupported Bedrock customization type: " + refused);
  }
  EXPECT_TRUE(fake_.requests().empty());

  fake_.enqueue_models({200, json::object()});
  auto empty = provider.fetch_models();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_NE(log_text().find("Found 0 foundation models"), std::string::npos);

  fake_.enqueue_models(
      {400, {{"message", "bad filter"}}, {{"x-amzn-ErrorType", "ValidationException"}}});
  auto failed = provider.fetch_models();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Bedrock API error: service error: ValidationException: bad filter");
}

}  // namespace
}  // namespace zentova::infra::bedrock
