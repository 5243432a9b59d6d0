#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/infrastructure/providers/anthropic/anthropic_client.hpp"
#include "desktop/infrastructure/providers/anthropic/anthropic_wire.hpp"
#include "desktop/infrastructure/providers/openai/openai_client.hpp"
#include "desktop/infrastructure/providers/openai_wire/openai_wire.hpp"

namespace zentova::infra {
namespace {

using Json = nlohmann::json;
using domain::ChatMessage;
using domain::ChatRole;

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(AnthropicWire, RequestKeyOrder) {
  anthropic::MessagesRequest request;
  request.model = "m";
  request.max_tokens = 8192;
  EXPECT_EQ(anthropic::write_messages_request(request),
            R"({"model":"m","max_tokens":8192,"messages":[]})");
  request.system = "s";
  request.tools = std::vector<Json>{};
  request.stream = true;
  request.messages.push_back(Json{{"role", "user"}, {"content", "hi"}});
  EXPECT_EQ(
      anthropic::write_messages_request(request),
      R"({"model":"m","max_tokens":8192,"system":"s","messages":[{"content":"hi","role":"user"}],"tools":[],"stream":true})");
}

TEST(AnthropicWire, ReadErrors) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {R"({"type":"nope"})", "unknown variant `nope`"},
      {R"({"index":0})", "missing field `type`"},
      {R"({"type":"content_block_stop","index":-1})", "invalid value"},
      {R"({"type":"content_block_stop","index":"0"})", "invalid type"},
      {R"({"type":"message_delta","delta":{},"usage":{"output_tokens":5}})",
       "missing field `input_tokens`"},
      {R"({"type":"message_delta","delta":{},"usage":{"input_tokens":4294967296,"output_tokens":1}})",
       "invalid value"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta"}})",
       "unknown variant `thinking_delta`"},
      {R"({"type":"message_start","message":{"id":"x","model":"m"})", ""},
  };
  for (const auto& c : cases) {
    auto read = anthropic::read_stream_event(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_TRUE(starts_with(read.error(), c.error_start)) << read.error();
  }
}

TEST(AnthropicWire, ReadsEventsLeniently) {
  EXPECT_TRUE(anthropic::read_stream_event(R"({"index":3,"type":"content_block_stop"})"));
  EXPECT_TRUE(anthropic::read_stream_event(R"({"type":"ping","extra":[1,2]})"));
  auto delta = anthropic::read_stream_event(
      R"({"type":"message_delta","delta":{"stop_reason":null},"usage":null})");
  ASSERT_TRUE(delta);
  EXPECT_FALSE(std::get<anthropic::stream_event::MessageDelta>(*delta).usage);
  auto start = anthropic::read_stream_event(
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":"n","input":{"a":1}}})");
  ASSERT_TRUE(start);
  auto response = anthropic::read_messages_response(
      R"({"id":"m","type":"message","role":"assistant","model":"x","stop_reason":null,
          "content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"n","input":"s"},
                     {"type":"text","text":"b"}],"usage":{"input_tokens":1,"output_tokens":2}})");
  ASSERT_TRUE(response);
  EXPECT_EQ(anthropic::response_text(*response), "ab");
  EXPECT_EQ(anthropic::response_tool_calls(*response)[0].input, "s");
  EXPECT_FALSE(response->stop_reason);
  EXPECT_FALSE(anthropic::read_messages_response(
      R"({"id":"m","type":"message","role":"assistant","model":"x","content":[{"type":"thinking"}],
          "usage":{"input_tokens":1,"output_tokens":2}})"));
  EXPECT_FALSE(anthropic::read_messages_response(
      R"({"id":"m","type":"message","role":"assistant","model":"x","content":[]})"));
  EXPECT_FALSE(anthropic::read_models_list_response(
      R"({"data":[{"id":"a","type":"model"}],"has_more":false})"));
}

TEST(AnthropicStream, LinesAndAccumulation) {
  anthropic::StreamAccumulator accumulator;
  anthropic::StreamSink sink;
  auto handle = [&](std::string_view line) {
    return anthropic::AnthropicClient::handle_stream_line(line, accumulator, sink);
  };
  EXPECT_EQ(*handle("event: message_start"), anthropic::LineOutcome::Continue);
  EXPECT_EQ(*handle(""), anthropic::LineOutcome::Continue);
  EXPECT_EQ(
      *handle(
          R"(data:{"type":"message_start","message":{"id":"i","model":"m","role":"assistant","usage":{"input_tokens":10,"output_tokens":1,"cache_read_input_tokens":100}}})"),
      anthropic::LineOutcome::Continue);
  handle(
      R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t1","name":"run"}})");
  handle(R"(data: {"type":"content_block_stop","index":0})");
  handle(
      R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t2","name":"run"}})");
  handle(
      R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})");
  handle(R"(data: {"type":"content_block_stop","index":1})");
  handle(
      R"(data: {"type":"message_delta","delta":{"stop_reason":"pause_turn"},"usage":{"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":20}})");
  EXPECT_EQ(*handle("data: [DONE]"), anthropic::LineOutcome::Done);
  auto error =
      handle(R"(data: {"type":"error","error":{"type":"overloaded_error","message":"busy"}})");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "Anthropic stream error (overloaded_error): busy");
  ASSERT_EQ(accumulator.tool_calls.size(), 2u);
  EXPECT_EQ(accumulator.tool_calls[0].input, Json::object());  // no fragments
  EXPECT_EQ(accumulator.tool_calls[1].input, Json::object());  // unfinished JSON
  EXPECT_EQ(sink.stop_reason, app::StopReason::EndTurn);       // unknown text
  EXPECT_EQ(accumulator.cache_read_tokens, 100u);
  EXPECT_EQ(accumulator.cache_creation_tokens, 20u);
}

TEST(AnthropicModels, MappingAndTokenLimits) {
  const auto models = anthropic::map_model_list({{"claude-opus-4-1", "model", "Opus", {}},
                                                 {"other", "file", "x", {}},
                                                 {"claude-x", "model", "X", {}}});
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].description, "Most capable model for complex reasoning");
  EXPECT_FALSE(models[1].description);
  EXPECT_EQ(anthropic::max_tokens_for_model("CLAUDE-3-HAIKU-20240307"), 4096u);
  EXPECT_EQ(anthropic::max_tokens_for_model("claude-haiku-4-5-20251001"), 8192u);
}

ChatMessage msg(ChatRole role, std::string content) {
  ChatMessage out;
  out.role = role;
  out.content = std::move(content);
  return out;
}

TEST(AnthropicConversion, Shapes) {
  const anthropic::AnthropicClient client("k", "http://unused");
  EXPECT_TRUE(client.convert_messages({}).empty());
  EXPECT_EQ(Json(client.convert_messages({msg(ChatRole::User, "")})).dump(),
            R"([{"content":"[continuing]","role":"user"}])");

  ChatMessage call = msg(ChatRole::Assistant, "ok");
  call.tool_calls = std::vector<domain::ToolCall>{{"a", "t", Json::object()}, {"b", "t", 1}};
  ChatMessage result_b = msg(ChatRole::Tool, "rb");
  result_b.tool_call_id = "b";
  ChatMessage stray = msg(ChatRole::Tool, "rx");
  stray.tool_call_id = "x";
  const auto out = client.convert_messages(
      {msg(ChatRole::System, "sys"), stray, call, result_b, msg(ChatRole::User, "next")});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["content"].size(), 3u);  // text, tool_use a, tool_use b
  EXPECT_EQ(
      out[1].dump(),
      R"({"content":[{"content":"Tool result missing for tool_use_id 'a'","tool_use_id":"a","type":"tool_result"},{"content":"rb","tool_use_id":"b","type":"tool_result"}],"role":"user"})");
  EXPECT_EQ(out[2]["content"], "next");

  ChatMessage image = msg(ChatRole::User, "");
  image.images = std::vector<domain::ImageData>{{"aGVsbG8=", "image/png"}};
  const auto with_image = client.convert_messages({image});
  ASSERT_TRUE(with_image[0]["content"].is_array());
  EXPECT_EQ(with_image[0]["content"][0]["type"], "image");

  ChatMessage broken = msg(ChatRole::User, "x");
  broken.images = std::vector<domain::ImageData>{{"not base64!", "image/png"}};
  EXPECT_EQ(client.convert_messages({broken})[0]["content"][0]["text"],
            "[Image omitted: too large after compression]");
}

TEST(AnthropicConversion, ScreenshotResults) {
  const anthropic::AnthropicClient client("k", "http://unused");
  ChatMessage call = msg(ChatRole::Assistant, "");
  call.tool_calls = std::vector<domain::ToolCall>{{"s", "screenshot", Json::object()}};
  ChatMessage shot =
      msg(ChatRole::Tool, R"({"type":"screenshot","image_data":"aGVsbG8=","size_kb":7})");
  shot.tool_call_id = "s";
  auto out = client.convert_messages({call, shot});
  const Json content = out[1]["content"][0]["content"];
  EXPECT_EQ(content[0]["text"], "Screenshot captured (7 KB, region: full)");
  EXPECT_EQ(content[1]["source"]["media_type"], "image/png");

  const std::string missing = R"({"type":"screenshot","image_path":"/nonexistent/shot.png"})";
  shot.content = missing;
  out = client.convert_messages({call, shot});
  EXPECT_EQ(out[1]["content"][0]["content"], missing);
}

TEST(AnthropicImages, LimitsAndRecompression) {
  using anthropic::AnthropicClient;
  EXPECT_FALSE(AnthropicClient::image_data_too_large(std::string(5'242'880, 'A')));
  EXPECT_TRUE(AnthropicClient::image_data_too_large(std::string(5'242'884, 'A')));
  EXPECT_TRUE(AnthropicClient::image_data_too_large("abc"));
  // Undecodable data is returned unchanged.
  const domain::ImageData junk{"%%%", "image/png"};
  EXPECT_EQ(AnthropicClient::prepare_image_for_anthropic(junk), junk);
}

TEST(OpenAiWire, Conversions) {
  ChatMessage call = msg(ChatRole::Assistant, "");
  call.tool_calls = std::vector<domain::ToolCall>{};
  EXPECT_EQ(openai_wire::to_json(openai_wire::convert_message_to_typed(call)).dump(),
            R"({"role":"assistant","tool_calls":[]})");
  EXPECT_EQ(openai_wire::to_value_messages({call}, std::nullopt)[0].dump(),
            R"({"content":null,"role":"assistant","tool_calls":[]})");

  ChatMessage user = msg(ChatRole::User, "");
  user.images = std::vector<domain::ImageData>{{"QQ==", "image/png"}, {"Qg==", "image/jpeg"}};
  const Json typed = openai_wire::to_json(openai_wire::convert_message_to_typed(user));
  ASSERT_EQ(typed["content"].size(), 2u);
  EXPECT_EQ(typed["content"][0]["image_url"]["detail"], "auto");
  const Json value = openai_wire::to_value_messages({user}, "sys")[1];
  ASSERT_EQ(value["content"].size(), 3u);
  EXPECT_EQ(value["content"][0]["text"], "");
  EXPECT_FALSE(value["content"][1]["image_url"].contains("detail"));

  ChatMessage orphan = msg(ChatRole::Tool, "r");
  EXPECT_FALSE(
      openai_wire::to_json(openai_wire::convert_message_to_typed(orphan)).contains("tool_call_id"));
  EXPECT_EQ(openai_wire::to_value_messages({orphan}, std::nullopt).size(), 0u);

  ChatMessage with_input = msg(ChatRole::Assistant, "x");
  with_input.tool_calls =
      std::vector<domain::ToolCall>{{"c", "n", Json::parse(R"({"b": 1, "a": [1, 2]})")}};
  EXPECT_EQ(openai_wire::convert_message_to_typed(with_input).tool_calls->at(0).function.arguments,
            R"({"a":[1,2],"b":1})");
}

TEST(OpenAiWire, ReadersAndAssembly) {
  EXPECT_FALSE(openai_wire::read_openai_response(
      R"({"id":"x","object":"o","created":1,"model":"m","choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1}})"));
  EXPECT_TRUE(openai_wire::read_openai_response(
      R"({"id":"x","object":"o","created":1,"model":"m","choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})"));
  EXPECT_FALSE(openai_wire::read_stream_chunk(
      R"({"id":"x","object":"o","created":1,"model":"m","choices":[{"index":0}]})"));
  EXPECT_TRUE(openai_wire::read_stream_chunk(
      R"({"id":"x","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{}}]})"));
  EXPECT_FALSE(openai_wire::read_openai_error_response(R"({"error":{"message":"m"}})"));
  EXPECT_FALSE(
      openai_wire::read_openai_error_response(R"({"error":{"message":"m","type":"t","code":5}})"));

  openai_wire::StreamingToolCall call;
  call.apply_delta({0, "id1", "function", openai_wire::StreamFunction{"name", "{\"a\""}});
  call.apply_delta(
      {0, std::nullopt, std::nullopt, openai_wire::StreamFunction{std::nullopt, ":1}"}});
  EXPECT_EQ(call.to_tool_call().input, Json::parse(R"({"a":1})"));
  call.arguments = "not json";
  EXPECT_EQ(call.to_tool_call().input, Json::object());
}

std::string chunk_line(const std::string& choices) {
  return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":)" +
         choices + "}";
}

TEST(OpenAiStream, LinesToResponse) {
  const auto log_path = std::filesystem::temp_directory_path() / "zentova-openai-stream-test.log";
  std::filesystem::remove(log_path);
  const core::Logger logger(log_path.string());
  auto log_text = [&] {
    std::ifstream in(log_path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  // Lines that are not data lines are skipped; both spellings of the end marker stop.
  struct StepCase {
    std::string line;
    std::optional<openai::StreamStep> step;  // none: the line fails
  };
  const std::vector<StepCase> steps = {
      {"", openai::StreamStep::Continue},
      {": keep-alive", openai::StreamStep::Continue},
      {"event: x", openai::StreamStep::Continue},
      {"DATA: [DONE]", openai::StreamStep::Continue},
      {"data: [DONE]", openai::StreamStep::Stop},
      {"data:[DONE]", openai::StreamStep::Stop},
      {"data:", std::nullopt},
      {"data: ", std::nullopt},
      {"data: {}", std::nullopt},
  };
  for (const auto& c : steps) {
    openai::OpenAiStreamAccumulator accumulator;
    auto step = openai::apply_stream_line(c.line, accumulator, nullptr, logger);
    if (c.step) {
      ASSERT_TRUE(step) << c.line << ": " << step.error();
      EXPECT_EQ(*step, *c.step) << c.line;
    } else {
      ASSERT_FALSE(step) << c.line;
      EXPECT_TRUE(starts_with(step.error(), "Failed to parse chunk: ")) << step.error();
    }
  }

  // Fragments of a call announced at index 2: the gap is filled once, with a warning, and the
  // filler entries never get an id and a name, so only the real call comes out.
  openai::OpenAiStreamAccumulator accumulator;
  app::RecordingChatEventHandler handler;
  const std::vector<std::string> lines = {
      chunk_line(R"([{"index":0,"delta":{"role":"assistant","content":""}}])"),
      chunk_line(R"([{"index":0,"delta":{"content":"Hi","reasoning_content":"hmm"}}])"),
      chunk_line(
          R"([{"index":0,"delta":{"tool_calls":[{"index":2,"id":"c2","type":"function","function":{"name":"run","arguments":"{\"a\""}}]}}])"),
      chunk_line(
          R"([{"index":0,"delta":{"tool_calls":[{"index":2,"function":{"arguments":":1}"}}]}}])"),
      chunk_line(R"([{"index":0,"delta":{},"finish_reason":"tool_calls"}])"),
  };
  for (const auto& line : lines) {
    auto step = openai::apply_stream_line(line, accumulator, &handler, logger);
    ASSERT_TRUE(step) << step.error();
  }
  EXPECT_EQ(accumulator.tool_calls.size(), 3u);
  const std::string log = log_text();
  const std::string warning =
      "OpenAiProvider: non-contiguous tool call index 2 (have 0 so far); default-filling gap";
  ASSERT_NE(log.find(warning), std::string::npos) << log;
  EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << log;

  const app::ChatResponse response = openai::finalize_streaming_response(accumulator, &handler);
  EXPECT_EQ(handler.names(), (std::vector<std::string>{"text_delta", "text_delta", "tool_start"}));
  EXPECT_EQ(handler.text(), "Hi");
  ASSERT_EQ(response.tool_calls.size(), 1u);
  EXPECT_EQ(response.tool_calls[0].id, "c2");
  EXPECT_EQ(response.tool_calls[0].input, Json::parse(R"({"a":1})"));
  EXPECT_EQ(response.content, "Hi");
  EXPECT_FALSE(response.usage);
  EXPECT_TRUE(response.needs_tool_results);
  EXPECT_EQ(response.stop_reason, app::StopReason::ToolUse);

  // A text-less reply: no content, and the tool start carries no purpose.
  openai::OpenAiStreamAccumulator silent;
  silent.tool_calls.push_back({"c", "n", ""});
  app::RecordingChatEventHandler silent_events;
  const auto bare = openai::finalize_streaming_response(silent, &silent_events);
  EXPECT_FALSE(bare.content);
  EXPECT_FALSE(std::get<app::chat_event::ToolStart>(silent_events.events()[0]).purpose);
  EXPECT_EQ(bare.tool_calls[0].input, Json::object());

  // A stream that names an absurd index is refused instead of growing without bound.
  openai::OpenAiStreamAccumulator hostile;
  EXPECT_FALSE(openai::apply_stream_line(
      chunk_line(R"([{"index":0,"delta":{"tool_calls":[{"index":18446744073709551615}]}}])"),
      hostile, nullptr, logger));
  EXPECT_TRUE(hostile.tool_calls.empty());

  struct FinishCase {
    std::optional<std::string> reason;
    std::optional<app::StopReason> stop;
  };
  const std::vector<FinishCase> finishes = {
      {"stop", app::StopReason::EndTurn},        {"length", app::StopReason::MaxTokens},
      {"tool_calls", app::StopReason::ToolUse},  {"content_filter", app::StopReason::ContentFilter},
      {"function_call", std::nullopt},           {"Stop", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : finishes) {
    EXPECT_EQ(openai::map_finish_reason(c.reason), c.stop) << c.reason.value_or("<none>");
  }
  std::filesystem::remove(log_path);
}

TEST(OpenAiModels, Filters) {
  for (const char* id : {"gpt-4o", " GPT-4.1 ", "gpt-5", "gpt-5-mini", "gpt-3.5-turbo", "o1",
                         "o4-mini", "chatgpt-4o-latest"}) {
    EXPECT_TRUE(openai::is_openai_chat_completions_model_id(id)) << id;
  }
  for (const char* id :
       {"gpt-5.1", "gpt-4o-mini-tts", "gpt-4o-search-preview", "gpt-image-1",
        "text-embedding-3-small", "codex-mini-latest", "davinci-002", "o", "gpt-3.5"}) {
    EXPECT_FALSE(openai::is_openai_chat_completions_model_id(id)) << id;
  }
  EXPECT_EQ(openai::format_model_name("gpt-4.1-nano"), "Gpt 4.1 Nano");
  EXPECT_EQ(openai::format_model_name("o3-2025"), "O3 2025");
  openai_wire::OpenAiUsage usage{10, 5, 15, 20};
  EXPECT_EQ(openai::map_openai_usage(usage).input_tokens, 0u);
  usage = {-3, 5, 2, std::nullopt};
  EXPECT_EQ(openai::map_openai_usage(usage).input_tokens, 0u);
}

}  // namespace
}  // namespace zentova::infra
