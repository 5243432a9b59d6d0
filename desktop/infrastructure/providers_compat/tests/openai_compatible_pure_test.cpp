#include <gtest/gtest.h>

#include "desktop/infrastructure/providers_compat/kimi/kimi_provider.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_provider.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_reply.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_stream.hpp"

namespace zentova::infra::openai_compatible {
namespace {

using nlohmann::json;

TEST(LocalEndpoint, OnlyTheHostDecides) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://localhost:1234/v1", true},
      {"HTTP://LOCALHOST/v1", true},
      {"http://127.0.0.1:8080/v1", true},
      {"http://127.45.3.9/v1", true},
      {"http://0.0.0.0:11434/v1", true},
      {"http://[::1]:8000/v1", true},
      {"http://user:pw@localhost:1/v1", true},
      {"localhost:8080/v1", true},
      {"http://localhost.evil.example/v1", false},
      {"http://127.0.0.1.evil.example/v1", false},
      {"https://api.example.com/localhost/v1", false},
      {"https://api.example.com/v1?next=127.0.0.1", false},
      {"http://localhost@evil.example/v1", false},
      {"http://128.0.0.1/v1", false},
      {"http://127.0.0.256/v1", false},
      {"http://[::2]/v1", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_local_endpoint(url), local) << url;
}

TEST(EndpointUrl, TrailingSlashesGo) {
  EXPECT_EQ(join_endpoint_url("http://h/v1//", "/models"), "http://h/v1/models");
  EXPECT_EQ(join_endpoint_url("http://h/v1", "/chat/completions"), "http://h/v1/chat/completions");
}

TEST(TokenLimit, OneKeyOnly) {
  json body = json::object();
  set_max_tokens_request_field(body, true, 9);
  EXPECT_EQ(body, (json{{"max_completion_tokens", 9}}));
  json other = json::object();
  set_max_tokens_request_field(other, false, 9);
  EXPECT_EQ(other, (json{{"max_tokens", 9}}));
}

TEST(StaticModels, FollowTheEndpoint) {
  OpenAiCompatibleConfig config;
  config.endpoint_id = "vllm";
  EXPECT_EQ(OpenAiCompatibleProvider(config).available_models().front().name, "vLLM Model");
  config.endpoint_id = "other";
  EXPECT_EQ(OpenAiCompatibleProvider(config).available_models().size(), 4u);
  config.model_id = "m1";
  const auto models = OpenAiCompatibleProvider(config).available_models();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].id, "m1");
  EXPECT_FALSE(models[0].description);
  EXPECT_EQ(OpenAiCompatibleProvider(config).provider_id().to_string(), "openai-compatible:other");
}

TEST(ModelList, DescriptionsWindowsAndVision) {
  auto data = read_models_response(
      R"({"object": "list", "data": [
        {"id": "a", "supports_reasoning": true, "context_length": 0},
        {"id": "b", "owned_by": "  ", "supports_reasoning": true, "context_length": null},
        {"id": "c", "owned_by": "acme", "supports_reasoning": true, "context_length": 8192,
         "supports_image_in": true, "extra": 1}]})");
  ASSERT_TRUE(data) << data.error();
  const auto models = models_from_response(*data);
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].description, "Supports reasoning");
  EXPECT_FALSE(models[0].context_window);
  EXPECT_EQ(models[1].description, "Supports reasoning");
  EXPECT_EQ(models[2].description, "Owned by: acme; supports reasoning");
  EXPECT_EQ(models[2].context_window, 8192u);
  EXPECT_TRUE(models[2].supports_vision);
  EXPECT_FALSE(read_models_response(R"({"data": [{"owned_by": "x"}]})"));
}

TEST(Reply, UsageSubtractsCachedTokens) {
  auto reply = read_chat_completion_response(
      R"({"choices": [], "usage": {"prompt_tokens": 20, "completion_tokens": 4, "cached_tokens": 30}})");
  ASSERT_TRUE(reply) << reply.error();
  const auto usage = usage_from_reply(*reply->usage);
  EXPECT_EQ(usage.input_tokens, 0u);
  EXPECT_EQ(usage.cached_tokens, 30u);
  EXPECT_EQ(usage.total_tokens, 24u);
  EXPECT_FALSE(read_chat_completion_response(
      R"({"choices": [{"message": {"role": "assistant", "tool_calls": [{"id": "x", "function": {"name": "n", "arguments": "{}"}}]}}]})"));
}

struct Recorder : app::ChatEventHandler {
  std::vector<std::string> seen;
  void on_event(app::ChatEvent event) override {
    seen.push_back(std::string(app::chat_event_stream_name(event)));
  }
};

TEST(Stream, LinesAssembleTextThinkingAndCalls) {
  Recorder recorder;
  StreamState state;
  state.show_thinking = true;
  state.handler = &recorder;
  const std::string head = R"({"id":"1","object":"c","created":1,"model":"m","choices":[)";
  const std::vector<std::string> lines = {
      ": comment",
      "event: message",
      "",
      "data: " + head + R"({"index":0,"delta":{"content":"Hel","reasoning_content":"hm"}}]})",
      "data:" + head +
          R"({"index":0,"delta":{"content":"lo"}},{"index":1,"delta":{"content":"!"}}]})",
      "data: " + head +
          R"({"index":0,"delta":{"tool_calls":[{"index":2,"id":"c2","function":{"name":"t","arguments":"{\"a\""}}]}}]})",
      "data: " + head +
          R"({"index":0,"delta":{"tool_calls":[{"index":2,"function":{"arguments":":1}"}}]},"finish_reason":"tool_calls"}]})",
  };
  for (const auto& line : lines) {
    auto step = apply_stream_line(line, state);
    ASSERT_TRUE(step) << step.error();
    EXPECT_EQ(*step, StreamStep::Continue);
  }
  EXPECT_EQ(*apply_stream_line("data: [DONE]", state), StreamStep::Done);
  const auto response = finalize_streaming_response(state);
  EXPECT_EQ(response.content, "Hello!");
  EXPECT_EQ(response.thinking, "hm");
  ASSERT_EQ(response.tool_calls.size(), 1u);
  EXPECT_EQ(response.tool_calls[0].input, (json{{"a", 1}}));
  EXPECT_EQ(response.stop_reason, app::StopReason::ToolUse);
  EXPECT_TRUE(response.needs_tool_results);
  EXPECT_EQ(recorder.seen.back(), "tool_start");
}

TEST(Stream, BadLinesFail) {
  StreamState state;
  for (
      const char* line :
      {"data:", "data:  [DONE]", R"(data: {"choices": []})",
       R"(data: {"id":"1","object":"c","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[{"index":99999999999}]}}]})"}) {
    auto step = apply_stream_line(line, state);
    ASSERT_FALSE(step) << line;
    EXPECT_TRUE(step.error().starts_with("Failed to parse chunk: ")) << step.error();
  }
}

TEST(Stream, ThinkingSwitchOffIgnoresReasoning) {
  StreamState state;
  ASSERT_TRUE(apply_stream_line(
      R"(data: {"id":"1","object":"c","created":1,"model":"m","choices":[{"index":0,"delta":{"reasoning_content":"x"},"finish_reason":"length"}]})",
      state));
  const auto response = finalize_streaming_response(state);
  EXPECT_FALSE(response.thinking);
  EXPECT_FALSE(response.content);
  EXPECT_EQ(response.stop_reason, app::StopReason::MaxTokens);
}

}  // namespace
}  // namespace zentova::infra::openai_compatible

namespace zentova::infra::kimi {
namespace {

TEST(Kimi, RequestProfiles) {
  auto eight = kimi_request_profile("  MOONSHOT-V1-8K ");
  EXPECT_EQ(eight.max_tokens, 1024u);
  EXPECT_FALSE(eight.tools_offered);
  EXPECT_FLOAT_EQ(kimi_request_profile("kimi-k2.6").temperature, 1.0f);
  EXPECT_FLOAT_EQ(kimi_request_profile("kimi-k2-turbo").temperature, 0.6f);
  EXPECT_TRUE(kimi_request_profile("").tools_offered);
}

TEST(Kimi, ToolsAreTrimmedToTheAllowedFirst128) {
  app::ChatConfig config;
  std::vector<nlohmann::json> tools;
  for (int i = 0; i < 130; ++i) tools.push_back({{"name", "t" + std::to_string(i)}});
  config.tools_json = tools;
  core::Logger logger;
  EXPECT_EQ(kimi_tool_schemas_for_config(config, "kimi-k2.6", logger).tools_json->size(), 128u);
  config.allowed_tools = std::vector<std::string>{" t3 ", "t129", " "};
  auto kept = *kimi_tool_schemas_for_config(config, "kimi-k2.6", logger).tools_json;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["name"], "t3");
  config.allowed_tools = std::vector<std::string>{"  "};
  EXPECT_TRUE(kimi_tool_schemas_for_config(config, "kimi-k2.6", logger).tools_json->empty());
  config.allowed_tools.reset();
  EXPECT_TRUE(kimi_tool_schemas_for_config(config, "moonshot-v1-8k", logger).tools_json->empty());
}

TEST(Kimi, LiveListTakesCatalogueDetails) {
  std::vector<app::ModelInfo> fetched = {app::ModelInfo("KIMI-K2.5", "KIMI-K2.5"),
                                         app::ModelInfo("other", "other")};
  const auto merged = enrich_kimi_models(fetched);
  EXPECT_EQ(merged[0].id, "KIMI-K2.5");
  EXPECT_EQ(merged[0].name, "Kimi K2.5");
  EXPECT_EQ(merged[0].context_window, 256000u);
  EXPECT_TRUE(merged[0].supports_vision);
  EXPECT_EQ(merged[1], fetched[1]);
  EXPECT_EQ(kimi_default_models().size(), 10u);
}

}  // namespace
}  // namespace zentova::infra::kimi
