// The OpenAI-compatible and Kimi providers against the fake model server on 127.0.0.1.
#include <gtest/gtest.h>

#include "desktop/infrastructure/providers_compat/kimi/kimi_provider.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_provider.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::openai_compatible {
namespace {

using nlohmann::json;
using testsupport::FakeProviderServer;
using testsupport::kModelsPath;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;

std::vector<json> two_tools() {
  return {json{{"name", "read_file"},
               {"description", "Read a file"},
               {"input_schema", {{"type", "object"}}}},
          json{{"name", "list_directory"},
               {"description", "List"},
               {"input_schema", {{"type", "object"}}}}};
}

std::vector<app::ChatMessage> hello() {
  app::ChatMessage message;
  message.role = app::ChatRole::User;
  message.content = "hello";
  return {message};
}

class OpenAiCompatibleServer : public ::testing::Test {
 protected:
  OpenAiCompatibleConfig config(std::string endpoint) {
    OpenAiCompatibleConfig out;
    out.endpoint_id = std::move(endpoint);
    out.base_url = server.base_url() + "/v1/";
    out.api_key = "sk-test";
    return out;
  }

  testsupport::TempHome home;
  FakeProviderServer server;
};

TEST_F(OpenAiCompatibleServer, StreamedChatWithNativeTools) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call_1", "read_file", R"({"path":"a.txt"})", 3}},
                                           {"Let me ", "look."}));
  OpenAiCompatibleProvider provider(config("lm-studio"));
  app::ChatConfig chat;
  chat.stream_content = true;
  chat.system_prompt = "be brief";
  chat.tools_json = two_tools();
  app::RecordingChatEventHandler events;
  auto reply = provider.chat("", hello(), chat, &events);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->content, "Let me look.");
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0].id, "call_1");
  EXPECT_EQ(reply->tool_calls[0].input, (json{{"path", "a.txt"}}));
  EXPECT_EQ(reply->stop_reason, app::StopReason::ToolUse);
  EXPECT_EQ(events.text(), "Let me look.");
  EXPECT_EQ(events.names().back(), "tool_start");

  const auto sent = server.requests_for(kOpenAiChatPath).at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
  const json body = sent.json();
  EXPECT_EQ(body["model"], "local-model");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_FALSE(body.contains("max_completion_tokens"));
  ASSERT_EQ(body["tools"].size(), 2u);
  EXPECT_EQ(body["tools"][0]["function"]["name"], "read_file");
  EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", "be brief"}}));
}

TEST_F(OpenAiCompatibleServer, GemmaEndpointGetsAdapterMessagesWithoutStreaming) {
  server.enqueue(
      kOpenAiChatPath,
      ScriptedReply::text_reply(
          {"```json\n{\"tool\": \"read_file\", \"arguments\": {\"path\": \"b\"}}\n```"}));
  OpenAiCompatibleProvider provider(config("gemma"));
  app::ChatConfig chat;
  chat.stream_content = true;
  chat.system_prompt = "sys";
  chat.tools_json = two_tools();
  app::RecordingChatEventHandler events;
  auto reply = provider.chat("gemma-3-12b", hello(), chat, &events);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_TRUE(reply->tool_calls[0].id.starts_with("json_tool_"));
  EXPECT_EQ(reply->tool_calls[0].name, "read_file");
  EXPECT_EQ(reply->tool_calls[0].input, (json{{"path", "b"}}));
  EXPECT_FALSE(reply->content);
  EXPECT_TRUE(reply->needs_tool_results);
  EXPECT_TRUE(events.text().empty());

  const json body = server.requests_for(kOpenAiChatPath).at(0).json();
  EXPECT_EQ(body["stream"], false);
  EXPECT_FALSE(body.contains("tools"));
  ASSERT_GE(body["messages"].size(), 4u);
  EXPECT_EQ(body["messages"][0]["content"], "sys");
  EXPECT_TRUE(
      body["messages"][1]["content"].get<std::string>().starts_with("If you need to call a tool"));
  EXPECT_EQ(body["messages"][2]["content"],
            "Available tools:\n- read_file: Read a file\n- list_directory: List");
}

TEST_F(OpenAiCompatibleServer, NonStreamedReplyWithUsageAndOptions) {
  auto reply_script = ScriptedReply::text_reply({"Hi there"});
  reply_script.usage.cached_tokens = 3;
  server.enqueue(kOpenAiChatPath, reply_script);
  auto settings = config("vllm");
  settings.use_max_completion_tokens = true;
  settings.top_p = 0.5f;
  settings.reasoning_effort = OpenAiCompatibleReasoningEffort::High;
  settings.chat_template_kwargs = json{{"enable_thinking", true}};
  OpenAiCompatibleProvider provider(settings);
  app::ChatConfig chat;
  chat.tools_json = std::vector<json>{};
  auto reply = provider.chat("m", hello(), chat);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->content, "Hi there");
  ASSERT_TRUE(reply->usage);
  EXPECT_EQ(reply->usage->cached_tokens, 3u);
  EXPECT_EQ(reply->stop_reason, app::StopReason::EndTurn);
  const json body = server.requests_for(kOpenAiChatPath).at(0).json();
  EXPECT_EQ(body["max_completion_tokens"], 4096);
  EXPECT_EQ(body["reasoning_effort"], "high");
  EXPECT_EQ(body["chat_template_kwargs"], (json{{"enable_thinking", true}}));
  EXPECT_EQ(body["model"], "m");
}

TEST_F(OpenAiCompatibleServer, ErrorsCarryStatusAndEndpoint) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::error(500, "boom"));
  OpenAiCompatibleProvider provider(config("x"));
  app::ChatConfig chat;
  chat.tools_json = std::vector<json>{};
  auto failed = provider.chat("m", hello(), chat);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "API error (500 Internal Server Error): boom");

  auto down = config("x");
  down.base_url = "http://127.0.0.1:1/v1";
  auto refused = OpenAiCompatibleProvider(down).chat("m", hello(), chat);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "API request failed: Failed to connect to x at http://127.0.0.1:1/v1: "))
      << refused.error();
}

TEST_F(OpenAiCompatibleServer, OllamaNativePathIsRefusedWithoutARequest) {
  auto settings = config("ollama");
  settings.base_url = server.base_url() + "/api/chat";
  auto checked = OpenAiCompatibleProvider(settings).validate_credentials();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "This looks like a native Ollama endpoint (e.g., /api/chat or /api/generate). For "
            "OpenAI-compatible endpoints, use http://localhost:11434/v1 instead.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OpenAiCompatibleServer, LocalEndpointRunsTheChatModeCheckOnce) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"hello"}));
  auto settings = config("llama.cpp");
  settings.base_url = server.base_url() + "/v1";
  OpenAiCompatibleProvider provider(settings);
  ASSERT_TRUE(provider.validate_credentials());
  ASSERT_TRUE(provider.validate_credentials());
  EXPECT_EQ(server.request_count(kModelsPath), 2u);
  ASSERT_EQ(server.request_count(kOpenAiChatPath), 1u);
  const json probe = server.requests_for(kOpenAiChatPath).at(0).json();
  EXPECT_EQ(probe["model"], "local-model");
  EXPECT_EQ(probe["max_tokens"], 5);
  EXPECT_TRUE(chat_mode_ok_contains(settings.base_url));
}

TEST_F(OpenAiCompatibleServer, FailedChatModeCheckIsNotRemembered) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::error(500, "no chat"));
  auto settings = config("local");
  settings.base_url = server.base_url() + "/v1///";
  auto checked = OpenAiCompatibleProvider(settings).validate_credentials();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Chat mode check failed (500 Internal Server Error): no chat");
  EXPECT_FALSE(chat_mode_ok_contains(settings.base_url));
  server.enqueue(kModelsPath, ScriptedReply::error(401, "no"));
  EXPECT_EQ(OpenAiCompatibleProvider(settings).validate_credentials().error(), "Invalid API key");
}

TEST_F(OpenAiCompatibleServer, FetchModelsKeepsServerOrder) {
  server.enqueue(kModelsPath, ScriptedReply::openai_models({"zeta", "alpha"}));
  auto models = OpenAiCompatibleProvider(config("e")).fetch_models();
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0].id, "zeta");
  server.enqueue(kModelsPath, ScriptedReply::raw(R"({"data": [{"name": "x"}]})"));
  auto broken = OpenAiCompatibleProvider(config("e")).fetch_models();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to parse models response: missing field `id`"))
      << broken.error();
}

TEST_F(OpenAiCompatibleServer, KimiUsesStoredKeyAndProfile) {
  testsupport::ScopedEnv base("KIMI_BASE_URL", server.base_url() + "/v1");
  testsupport::ScopedEnv moonshot("MOONSHOT_API_KEY", std::nullopt);
  testsupport::ScopedEnv kimi_env("KIMI_API_KEY", "env-key");
  kimi::KimiProvider provider(std::string("   "), std::nullopt);
  EXPECT_EQ(*provider.get_api_key(), "env-key");
  ASSERT_TRUE(CredentialsVault().save_kimi_api_key(" stored-key "));
  EXPECT_EQ(*provider.get_api_key(), "stored-key");
  EXPECT_TRUE(provider.provider_info().is_configured);

  app::ChatConfig chat;
  chat.stream_content = true;
  chat.tools_json = two_tools();
  auto reply = provider.chat(" Moonshot-V1-8K ", hello(), chat);
  ASSERT_TRUE(reply) << reply.error();
  const auto sent = server.requests_for(kOpenAiChatPath).at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer stored-key");
  const json body = sent.json();
  EXPECT_EQ(body["model"], "Moonshot-V1-8K");
  EXPECT_EQ(body["max_completion_tokens"], 1024);
  EXPECT_FALSE(body.contains("tools"));

  server.enqueue(kModelsPath, ScriptedReply::openai_models({"kimi-k2.6", "new-model"}));
  auto models = provider.fetch_models();
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ((*models)[0].name, "Kimi K2.6");
  EXPECT_EQ((*models)[1].name, "new-model");
}

TEST_F(OpenAiCompatibleServer, KimiWithoutAnyKeyFailsEveryCall) {
  testsupport::ScopedEnv moonshot("MOONSHOT_API_KEY", std::nullopt);
  testsupport::ScopedEnv kimi_env("KIMI_API_KEY", " ");
  kimi::KimiProvider provider;
  EXPECT_EQ(provider.validate_credentials().error(), kimi::kKimiKeyMissing);
  EXPECT_EQ(provider.fetch_models().error(), kimi::kKimiKeyMissing);
  EXPECT_FALSE(provider.provider_info().is_configured);
  EXPECT_EQ(provider.available_models().size(), 10u);
}

}  // namespace
}  // namespace zentova::infra::openai_compatible
