#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <vips/vips8>

#include "core/http/http_client.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/providers/anthropic/anthropic_client.hpp"
#include "desktop/infrastructure/providers/anthropic/anthropic_provider.hpp"
#include "desktop/infrastructure/providers/openai/openai_provider.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

using app::ChatEvent;
using app::RecordingChatEventHandler;
using Json = nlohmann::json;
using testsupport::FakeProviderServer;
using testsupport::ScopedEnv;
using testsupport::ScriptedReply;
using testsupport::ScriptedToolCall;

constexpr const char* kKey = "sk-test-SECRET-0123456789";

class ProvidersTest : public ::testing::Test {
 protected:
  ProvidersTest()
      : log_env_("ZENTOVA_LOG_PATH", (dir_.path() / "zentova.log").string()),
        anthropic_key_("ANTHROPIC_API_KEY", kKey),
        openai_key_("OPENAI_API_KEY", kKey),
        anthropic_url_("ANTHROPIC_BASE_URL", server_.base_url()),
        openai_url_("OPENAI_BASE_URL", server_.base_url()) {}

  std::string log_text() const {
    std::ifstream in(dir_.path() / "zentova.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static app::ChatConfig config(bool stream) {
    app::ChatConfig out;
    out.stream_content = stream;
    out.system_prompt = "be brief";
    out.tools_json = std::vector<Json>{Json::parse(
        R"({"name":"run","description":"Run","input_schema":{"type":"object","oneOf":[{}]}})")};
    return out;
  }

  static std::vector<app::ChatMessage> conversation() {
    app::ChatMessage user;
    user.role = app::ChatRole::User;
    user.content = "hello";
    return {user};
  }

  // A reply that exercises every stream feature, written in 7-byte pieces so chunk boundaries
  // fall inside lines and inside multi-byte characters.
  static ScriptedReply rich_reply() {
    ScriptedReply reply;
    reply.thinking_chunks = {"pondering"};
    reply.text_chunks = {"Hé", "llo ", "wörld €"};
    reply.tool_calls = {ScriptedToolCall{"call_1", "run", R"({"cmd":"ls -la","n":[1,2]})", 4},
                        ScriptedToolCall{"call_2", "read", R"({"path":"/tmp/ü"})", 3}};
    reply.usage.input_tokens = 10;
    reply.usage.output_tokens = 5;
    reply.usage.cache_read_tokens = 100;
    reply.usage.cache_creation_tokens = 20;
    reply.write_bytes = 7;
    return reply;
  }

  static std::vector<std::string> texts(const std::vector<ChatEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
      if (auto* delta = std::get_if<app::chat_event::TextDelta>(&event)) out.push_back(delta->text);
    }
    return out;
  }

  testsupport::TempDir dir_;
  FakeProviderServer server_;
  ScopedEnv log_env_;
  ScopedEnv anthropic_key_;
  ScopedEnv openai_key_;
  ScopedEnv anthropic_url_;
  ScopedEnv openai_url_;
};

TEST_F(ProvidersTest, OpenAiStreamedTextAndFragmentedToolCalls) {
  server_.enqueue(testsupport::kOpenAiChatPath, rich_reply());
  openai::OpenAiProvider provider;
  RecordingChatEventHandler handler;
  auto response = provider.chat("gpt-4o", conversation(), config(true), &handler);
  ASSERT_TRUE(response) << response.error();

  EXPECT_EQ(handler.names(), (std::vector<std::string>{"text_delta", "text_delta", "text_delta",
                                                       "tool_start", "tool_start"}));
  EXPECT_EQ(texts(handler.events()), (std::vector<std::string>{"Hé", "llo ", "wörld €"}));
  const auto events = handler.events();
  const auto& start = std::get<app::chat_event::ToolStart>(events[3]);
  EXPECT_EQ(start.tool_call_id, "call_1");
  EXPECT_EQ(start.purpose, "Héllo wörld €");

  EXPECT_EQ(response->content, "Héllo wörld €");
  ASSERT_EQ(response->tool_calls.size(), 2u);
  EXPECT_EQ(response->tool_calls[0].input, Json::parse(R"({"cmd":"ls -la","n":[1,2]})"));
  EXPECT_EQ(response->tool_calls[1].input, Json::parse(R"({"path":"/tmp/ü"})"));
  EXPECT_TRUE(response->needs_tool_results);
  EXPECT_EQ(response->stop_reason, app::StopReason::ToolUse);
  EXPECT_FALSE(response->thinking);

  const auto requests = server_.requests_for(testsupport::kOpenAiChatPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
  const Json body = requests[0].json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["tool_choice"], "auto");
  EXPECT_FALSE(body["tools"][0]["function"]["parameters"].contains("oneOf"));
  EXPECT_EQ(body["messages"][0], Json::parse(R"({"role":"system","content":"be brief"})"));
  EXPECT_EQ(body["messages"].size(), 2u);
}

TEST_F(ProvidersTest, AnthropicStreamedTextAndToolCalls) {
  server_.enqueue(testsupport::kAnthropicMessagesPath, rich_reply());
  anthropic::AnthropicProvider provider;
  RecordingChatEventHandler handler;
  auto response = provider.chat("claude-sonnet-4-6", conversation(), config(true), &handler);
  ASSERT_TRUE(response) << response.error();

  EXPECT_EQ(handler.names(),
            (std::vector<std::string>{"text_delta", "text_delta", "text_delta", "complete"}));
  EXPECT_EQ(texts(handler.events()), (std::vector<std::string>{"Hé", "llo ", "wörld €"}));
  EXPECT_EQ(std::get<app::chat_event::Complete>(handler.events().back()).response, *response);

  EXPECT_EQ(response->content, "Héllo wörld €");
  ASSERT_EQ(response->tool_calls.size(), 2u);
  EXPECT_EQ(response->tool_calls[0].input, Json::parse(R"({"cmd":"ls -la","n":[1,2]})"));
  EXPECT_EQ(response->stop_reason, app::StopReason::ToolUse);
  ASSERT_TRUE(response->usage);
  EXPECT_EQ(response->usage->input_tokens, 30u);
  EXPECT_EQ(response->usage->cached_tokens, 100u);
  EXPECT_EQ(response->usage->output_tokens, 5u);
  EXPECT_EQ(response->usage->total_tokens, 135u);

  const auto requests = server_.requests_for(testsupport::kAnthropicMessagesPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-api-key"), kKey);
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(requests[0].header("Authorization"));
  const Json body = requests[0].json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["system"], "be brief");
  EXPECT_EQ(body["max_tokens"], 8192);
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"user","content":"hello"}])"));
}

TEST_F(ProvidersTest, NonStreamedRepliesMatchForBothClients) {
  ScriptedReply reply = rich_reply();
  reply.write_bytes = 0;
  server_.enqueue(testsupport::kOpenAiChatPath, reply);
  server_.enqueue(testsupport::kAnthropicMessagesPath, reply);

  openai::OpenAiProvider openai_provider;
  RecordingChatEventHandler openai_events;
  auto openai_reply = openai_provider.chat("gpt-4o", conversation(), config(false), &openai_events);
  ASSERT_TRUE(openai_reply) << openai_reply.error();
  EXPECT_EQ(openai_events.names(),
            (std::vector<std::string>{"text_delta", "tool_start", "tool_start"}));
  EXPECT_EQ(openai_reply->usage->total_tokens, 15u);

  anthropic::AnthropicProvider anthropic_provider;
  RecordingChatEventHandler anthropic_events;
  // stream_content with a handler would stream; without one the reply is one JSON body.
  auto anthropic_reply = anthropic_provider.chat("claude-x", conversation(), config(true), nullptr);
  ASSERT_TRUE(anthropic_reply) << anthropic_reply.error();
  EXPECT_FALSE(
      server_.requests_for(testsupport::kAnthropicMessagesPath)[0].json().contains("stream"));

  for (const auto* response : {&*openai_reply, &*anthropic_reply}) {
    EXPECT_EQ(response->content, "Héllo wörld €");
    ASSERT_EQ(response->tool_calls.size(), 2u);
    EXPECT_EQ(response->tool_calls[1].input, Json::parse(R"({"path":"/tmp/ü"})"));
    EXPECT_EQ(response->stop_reason, app::StopReason::ToolUse);
  }
}

TEST_F(ProvidersTest, ChatRequestsAreSentOnceAndErrorsNeverShowTheKey) {
  const std::string error_body =
      R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})";
  server_.set_default(testsupport::kAnthropicMessagesPath,
                      ScriptedReply::error(429, error_body).with_header("Retry-After", "0"));
  server_.set_default(
      testsupport::kOpenAiChatPath,
      ScriptedReply::error(503, R"({"error":{"message":"busy","type":"server_error"}})"));
  anthropic::AnthropicProvider anthropic_provider;
  openai::OpenAiProvider openai_provider;
  for (bool stream : {false, true}) {
    RecordingChatEventHandler handler;
    auto a = anthropic_provider.chat("claude-x", conversation(), config(stream), &handler);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Anthropic API error (rate_limit_error): slow down");
    auto o = openai_provider.chat("gpt-4o", conversation(), config(stream), &handler);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), "OpenAI API error (server_error): busy");
    EXPECT_TRUE(handler.events().empty());
  }
  EXPECT_EQ(server_.request_count(testsupport::kAnthropicMessagesPath), 2u);
  EXPECT_EQ(server_.request_count(testsupport::kOpenAiChatPath), 2u);

  server_.set_default(testsupport::kOpenAiChatPath, ScriptedReply::error(500, "plain text"));
  auto plain = openai_provider.chat("gpt-4o", conversation(), config(false));
  EXPECT_EQ(plain.error(), "OpenAI API error (status 500 Internal Server Error): plain text");
  EXPECT_EQ(log_text().find(kKey), std::string::npos);
}

TEST_F(ProvidersTest, ModelListsAreRetried) {
  server_.enqueue(testsupport::kModelsPath, ScriptedReply::error(503, "busy"));
  server_.enqueue(testsupport::kModelsPath, ScriptedReply::error(502, "bad gateway"));
  server_.enqueue(
      testsupport::kModelsPath,
      ScriptedReply::openai_models({"gpt-4o", "gpt-4o-mini-tts", "o3-mini", "gpt-4.1-nano"}));
  openai::OpenAiProvider openai_provider;
  auto models = openai_provider.fetch_models();
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 3u);
  EXPECT_EQ((*models)[1].name, "O3 Mini");
  EXPECT_FALSE((*models)[1].supports_vision);
  EXPECT_EQ((*models)[2].name, "Gpt 4.1 Nano");
  EXPECT_EQ((*models)[2].context_window, 1000000u);
  EXPECT_EQ(server_.request_count(testsupport::kModelsPath), 3u);

  server_.clear_requests();
  server_.enqueue(testsupport::kModelsPath,
                  ScriptedReply::error(429, "x").with_header("Retry-After", "1"));
  server_.enqueue(testsupport::kModelsPath,
                  ScriptedReply::anthropic_models({{"claude-opus-4-1", "Claude Opus 4.1"}}, true));
  anthropic::AnthropicProvider anthropic_provider;
  auto listed = anthropic_provider.fetch_models();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].description, "Most capable model for complex reasoning");
  const auto seen = server_.requests_for(testsupport::kModelsPath);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[1].arrived - seen[0].arrived, std::chrono::seconds(1));

  server_.set_default(testsupport::kModelsPath, ScriptedReply::error(401, "denied"));
  auto denied = openai_provider.fetch_models();
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Failed to fetch OpenAI models: HTTP status 401 Unauthorized");
}

TEST_F(ProvidersTest, BrokenStreams) {
  openai::OpenAiProvider openai_provider;
  anthropic::AnthropicProvider anthropic_provider;
  RecordingChatEventHandler handler;

  server_.enqueue(testsupport::kOpenAiChatPath, ScriptedReply::raw("data: \n\n"));
  EXPECT_TRUE(openai_provider.chat("gpt-4o", conversation(), config(true), &handler)
                  .error()
                  .starts_with("Failed to parse chunk: "));

  // Without [DONE] and without a final newline the reply is still finished.
  server_.enqueue(
      testsupport::kOpenAiChatPath,
      ScriptedReply::raw(
          R"(data: {"id":"x","object":"c","created":1,"model":"m","choices":[{"index":0,"delta":{"content":"tail"},"finish_reason":"length"}]})"));
  auto tail = openai_provider.chat("gpt-4o", conversation(), config(true), &handler);
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(tail->content, "tail");
  EXPECT_EQ(tail->stop_reason, app::StopReason::MaxTokens);

  ScriptedReply cut = rich_reply();
  cut.omit_message_stop = true;
  cut.cut_connection = true;
  server_.enqueue(testsupport::kAnthropicMessagesPath, cut);
  auto broken = anthropic_provider.chat("claude-x", conversation(), config(true), &handler);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to read stream: ")) << broken.error();

  server_.enqueue(testsupport::kAnthropicMessagesPath,
                  ScriptedReply::raw("event: error\ndata: "
                                     "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
                                     "\"message\":\"Overloaded\"}}\n\n"));
  EXPECT_EQ(anthropic_provider.chat("claude-x", conversation(), config(true), &handler).error(),
            "Anthropic stream error (overloaded_error): Overloaded");

  // A malformed event (not JSON, or a known event with wrong fields) ends the call instead of
  // passing a damaged reply off as complete.
  const std::string delta =
      R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})";
  for (const std::string bad : {"data: {\"type\":\"content_block_delta\",",
                                "data: {\"type\":\"message_delta\",\"delta\":7}"}) {
    server_.enqueue(testsupport::kAnthropicMessagesPath,
                    ScriptedReply::raw(delta + "\n\n" + bad + "\n\n" + delta + "\n\n"));
    auto malformed = anthropic_provider.chat("claude-x", conversation(), config(true), &handler);
    ASSERT_FALSE(malformed) << bad;
    EXPECT_TRUE(malformed.error().starts_with("Failed to parse stream event: "))
        << malformed.error();
  }

  // One line without an end may not grow past the line cap.
  server_.enqueue(
      testsupport::kAnthropicMessagesPath,
      ScriptedReply::raw("data: " + std::string(core::kHttpMaxStreamLineBytes + 1024, 'x')));
  auto endless = anthropic_provider.chat("claude-x", conversation(), config(true), &handler);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "Failed to read stream: a line is longer than 16 MiB");
}

TEST_F(ProvidersTest, OpenAiExportsAtMost128Tools) {
  app::ChatConfig many = config(false);
  many.tools_json.emplace();
  for (int i = 0; i < 130; ++i) {
    many.tools_json->push_back(
        Json{{"name", "t" + std::to_string(i)}, {"description", "d"}, {"input_schema", {}}});
  }
  openai::OpenAiProvider provider;
  ASSERT_TRUE(provider.chat("gpt-4o", conversation(), many));
  const Json body = server_.requests_for(testsupport::kOpenAiChatPath).at(0).json();
  ASSERT_EQ(body["tools"].size(), 128u);
  EXPECT_EQ(body["tools"][127]["function"]["name"], "t127");
  const std::string log = log_text();
  EXPECT_NE(log.find("OpenAI tool schema adapter capped exported tools from 130 to 128 for Chat "
                     "Completions API limit"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("OpenAI tool schema adapter: generic_tools=130 exported_tools=128"),
            std::string::npos);

  // Without tools neither "tools" nor "tool_choice" is sent.
  app::ChatConfig none = config(false);
  none.tools_json = std::vector<Json>{};
  ASSERT_TRUE(provider.chat("gpt-4o", conversation(), none));
  const Json bare = server_.requests_for(testsupport::kOpenAiChatPath).at(1).json();
  EXPECT_FALSE(bare.contains("tools"));
  EXPECT_FALSE(bare.contains("tool_choice"));
}

TEST_F(ProvidersTest, AnthropicStreamEndings) {
  const std::string delta =
      R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")";
  anthropic::AnthropicProvider provider;

  // "[DONE]" ends reading although more lines follow in the same chunk.
  server_.enqueue(testsupport::kAnthropicMessagesPath,
                  ScriptedReply::raw(delta + "one\"}}\n\ndata: [DONE]\n" + delta + "two\"}}\n\n"));
  RecordingChatEventHandler done_events;
  auto done = provider.chat("claude-x", conversation(), config(true), &done_events);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->content, "one");
  EXPECT_FALSE(done->stop_reason);
  EXPECT_EQ(done_events.names(), (std::vector<std::string>{"text_delta", "complete"}));

  // The last event arriving without a line end is still handled; unreadable events are skipped.
  server_.enqueue(testsupport::kAnthropicMessagesPath,
                  ScriptedReply::raw("event: content_block_delta\r\ndata: {\"type\":\"mystery\"}"
                                     "\r\n\r\n" +
                                     delta + "last\"}}"));
  RecordingChatEventHandler tail_events;
  auto tail = provider.chat("claude-x", conversation(), config(true), &tail_events);
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(tail->content, "last");
  ASSERT_TRUE(tail->usage);
  EXPECT_EQ(tail->usage->total_tokens, 0u);
  EXPECT_NE(log_text().find("Failed to parse stream event. Data: {\"type\":\"mystery\"}"),
            std::string::npos);
}

TEST_F(ProvidersTest, MissingKeyIsReported) {
  ScopedEnv no_anthropic("ANTHROPIC_API_KEY", std::nullopt);
  ScopedEnv no_openai("OPENAI_API_KEY", std::nullopt);
  anthropic::AnthropicProvider anthropic_provider;
  openai::OpenAiProvider openai_provider;
  EXPECT_FALSE(anthropic_provider.provider_info().is_configured);
  EXPECT_EQ(anthropic_provider.validate_credentials().error(),
            "Anthropic API key not configured. Set ANTHROPIC_API_KEY environment variable or "
            "configure in settings.");
  EXPECT_EQ(openai_provider.chat("gpt-4o", conversation(), config(false)).error(),
            "OpenAI API key not configured. Set OPENAI_API_KEY environment variable, save in "
            "settings, or provide api_key in config.");
  EXPECT_TRUE(server_.requests().empty());
  ScopedEnv empty_key("ANTHROPIC_API_KEY", "");
  EXPECT_TRUE(anthropic_provider.validate_credentials());
}

// A noise PNG of about 9 MB: it cannot be compressed losslessly, so it must be re-encoded.
std::string noise_png() {
  vips_init("providers-test");
  std::mt19937 random(3);
  const int width = 1800, height = 1700;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  for (auto& p : pixels) p = static_cast<unsigned char>(random());
  auto image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3,
                                             VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(".png", &buffer, &size, vips::VImage::option()->set("compression", 0));
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

TEST(AnthropicLargeImages, NineMegabytesAreRecompressedOrReplaced) {
  const std::string png = noise_png();
  ASSERT_GT(png.size(), 9'000'000u);
  const domain::ImageData large{core::base64_encode(png), "image/png"};
  const auto prepared = anthropic::AnthropicClient::prepare_image_for_anthropic(large);
  EXPECT_EQ(prepared.media_type, "image/jpeg");
  EXPECT_FALSE(anthropic::AnthropicClient::image_data_too_large(prepared.data));
  const Json block = anthropic::AnthropicClient::image_to_content_block(large);
  EXPECT_EQ(block["type"], "image");
  EXPECT_EQ(block["source"]["media_type"], "image/jpeg");

  // Nine megabytes that are no image at all cannot be re-encoded: the fixed text goes instead.
  std::string junk(9'000'000, '\0');
  std::mt19937 random(9);
  for (auto& c : junk) c = static_cast<char>(random());
  const Json replaced = anthropic::AnthropicClient::image_to_content_block(
      domain::ImageData{core::base64_encode(junk), "image/png"});
  EXPECT_EQ(
      replaced,
      Json::parse(R"({"type":"text","text":"[Image omitted: too large after compression]"})"));
}

}  // namespace
}  // namespace zentova::infra
