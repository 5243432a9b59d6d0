#include "desktop/infrastructure/providers_bedrock/bedrock_message_converter.hpp"

#include <gtest/gtest.h>

#include "core/text/text.hpp"

namespace zentova::infra::bedrock {
namespace {

using domain::ChatMessage;
using domain::ChatRole;
using nlohmann::json;

ChatMessage msg(ChatRole role, std::string content) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

ChatMessage tool_result(std::optional<std::string> id, std::string content) {
  ChatMessage m = msg(ChatRole::Tool, std::move(content));
  m.tool_call_id = std::move(id);
  return m;
}

ChatMessage with_images(ChatMessage m, std::vector<domain::ImageData> images) {
  m.images = std::move(images);
  return m;
}

json text(const std::string& t) { return {{"text", t}}; }

json result_block(const std::string& id, const std::string& t) {
  return {{"toolResult",
           {{"toolUseId", id}, {"content", json::array({text(t)})}, {"status", "success"}}}};
}

TEST(BedrockMessageConverter, EmptyAndSystemOnlyConversationsGiveNoMessages) {
  EXPECT_TRUE(BedrockMessageConverter::to_bedrock_messages({}).empty());
  std::vector<ChatMessage> system_only{msg(ChatRole::System, "a"), msg(ChatRole::System, "b")};
  EXPECT_TRUE(BedrockMessageConverter::to_bedrock_messages(system_only).empty());
}

TEST(BedrockMessageConverter, ToolRunsBecomeOneUserMessageBeforeTheNextTurn) {
  ChatMessage assistant = msg(ChatRole::Assistant, "");
  assistant.tool_calls =
      std::vector<domain::ToolCall>{{"t1", "read", {{"path", "a"}}}, {"t2", "grep", {{"n", 7}}}};
  std::vector<ChatMessage> conversation{
      msg(ChatRole::User, "go"),
      assistant,
      tool_result("t1", "one"),
      msg(ChatRole::System, "system inside the run does not break it"),
      tool_result(std::nullopt, "dropped: no id"),
      tool_result("t2", ""),
      msg(ChatRole::User, "next"),
      msg(ChatRole::User, "again"),
  };
  const auto out = BedrockMessageConverter::to_bedrock_messages(conversation);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], json({{"role", "user"}, {"content", json::array({text("go")})}}));
  EXPECT_EQ(out[1]["role"], "assistant");
  ASSERT_EQ(out[1]["content"].size(), 2u);
  EXPECT_EQ(
      out[1]["content"][0],
      json({{"toolUse", {{"toolUseId", "t1"}, {"name", "read"}, {"input", {{"path", "a"}}}}}}));
  EXPECT_EQ(out[1]["content"][1]["toolUse"]["toolUseId"], "t2");
  // Both results, in order, the empty content kept as an empty text block.
  EXPECT_EQ(out[2],
            json({{"role", "user"},
                  {"content", json::array({result_block("t1", "one"), result_block("t2", "")})}}));
  // Consecutive user messages are not merged.
  EXPECT_EQ(out[3]["content"], json::array({text("next")}));
  EXPECT_EQ(out[4]["content"], json::array({text("again")}));
}

TEST(BedrockMessageConverter, TrailingToolResultsAreTheLastUserMessage) {
  std::vector<ChatMessage> conversation{msg(ChatRole::User, "q"), tool_result("x", "r")};
  const auto out = BedrockMessageConverter::to_bedrock_messages(conversation);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], json({{"role", "user"}, {"content", json::array({result_block("x", "r")})}}));
}

TEST(BedrockMessageConverter, ToolResultImagesAreNotSent) {
  std::vector<ChatMessage> conversation{
      with_images(tool_result("shot", "screenshot taken"), {{"aGVsbG8=", "image/png"}})};
  const auto out = BedrockMessageConverter::to_bedrock_messages(conversation);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["content"], json::array({result_block("shot", "screenshot taken")}));
}

TEST(BedrockMessageConverter, EmptyAssistantContinuesAndBlankUserTextIsKept) {
  std::vector<ChatMessage> conversation{msg(ChatRole::Assistant, ""), msg(ChatRole::User, "   ")};
  const auto out = BedrockMessageConverter::to_bedrock_messages(conversation);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["content"], json::array({text("[continuing]")}));
  EXPECT_EQ(out[1]["content"], json::array({text("   ")}));
}

TEST(BedrockMessageConverter, ImageFormatsAndUndecodableImages) {
  const std::string data = core::base64_encode("\x89PNG bytes");
  struct Case {
    std::string media_type;
    std::string format;
  };
  const std::vector<Case> cases{
      {"image/jpeg", "jpeg"}, {"image/jpg", "jpeg"}, {"image/webp", "webp"}, {"image/gif", "gif"},
      {"image/png", "png"},   {"image/heic", "png"}, {"IMAGE/JPEG", "png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media_type);
    std::vector<ChatMessage> conversation{
        with_images(msg(ChatRole::User, "look"), {{data, c.media_type}})};
    const auto out = BedrockMessageConverter::to_bedrock_messages(conversation);
    ASSERT_EQ(out[0]["content"].size(), 2u);
    EXPECT_EQ(out[0]["content"][0],
              json({{"image", {{"format", c.format}, {"source", {{"bytes", data}}}}}}));
    EXPECT_EQ(out[0]["content"][1], text("look"));
  }
  // A data-URL prefix, a URL-safe alphabet or missing padding: the image alone is dropped.
  for (const std::string& bad :
       {"data:image/png;base64," + data, std::string("ab-_"), std::string("abc")}) {
    std::vector<ChatMessage> conversation{
        with_images(msg(ChatRole::User, "still here"), {{bad, "image/png"}})};
    const auto out = BedrockMessageConverter::to_bedrock_messages(conversation);
    EXPECT_EQ(out[0]["content"], json::array({text("still here")})) << bad;
  }
}

TEST(BedrockMessageConverter, JsonToDocumentNumberKinds) {
  const json input = {{"big", 3000000000u}, {"limit", 2147483647u}, {"neg", -5},
                      {"small", 7},         {"float", 1.5},         {"nested", {1, {{"x", 2}}}}};
  const Document doc = converter::json_to_document(input);
  EXPECT_TRUE(doc["big"].is_number_float());
  EXPECT_EQ(doc["big"].get<double>(), 3000000000.0);
  EXPECT_TRUE(doc["limit"].is_number_unsigned());
  EXPECT_TRUE(doc["neg"].is_number_integer() && !doc["neg"].is_number_unsigned());
  EXPECT_EQ(doc["neg"].get<std::int64_t>(), -5);
  EXPECT_TRUE(doc["small"].is_number_unsigned());
  EXPECT_TRUE(doc["float"].is_number_float());
  EXPECT_TRUE(doc["nested"][1]["x"].is_number_unsigned());
  // A non-negative integer held as signed is treated like an unsigned one.
  EXPECT_TRUE(converter::json_to_document(json(static_cast<std::int64_t>(5))).is_number_unsigned());
  EXPECT_TRUE(
      converter::json_to_document(json(static_cast<std::int64_t>(3000000000))).is_number_float());
}

TEST(BedrockMessageConverter, DocumentToJsonMakesEveryNumberFloating) {
  const Document doc = json::parse(R"({"b": 1, "a": 2, "list": [-3, 4.5, "s", null, true]})");
  const json out = converter::document_to_json(doc);
  EXPECT_EQ(out.dump(), R"({"a":2.0,"b":1.0,"list":[-3.0,4.5,"s",null,true]})");
  EXPECT_EQ(converter::document_to_json(Document(std::numeric_limits<double>::infinity())), 0.0);
  EXPECT_EQ(converter::document_to_json(Document(std::nan(""))), 0.0);
}

TEST(BedrockMessageConverter, ExtractTextThinkingAndToolCalls) {
  const json blocks = json::parse(R"([
    {"reasoningContent": {"reasoningText": {"text": "  first thought  ", "signature": "s"}}},
    {"reasoningContent": {"redactedContent": "AAAA"}},
    {"text": "Hello "},
    {"toolUse": {"toolUseId": "tu1", "name": "search", "input": {"b": 1, "a": 2}}},
    {"reasoningContent": {"reasoningText": {"text": "second"}}},
    {"text": "world"},
    {"toolUse": {"toolUseId": "tu2", "name": 5, "input": "plain"}}
  ])");
  EXPECT_EQ(BedrockMessageConverter::extract_text(blocks), "Hello world");
  EXPECT_EQ(BedrockMessageConverter::extract_thinking(blocks), "first thought\n\nsecond");
  const auto calls = BedrockMessageConverter::extract_tool_calls(blocks);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, "tu1");
  EXPECT_EQ(calls[0].name, "search");
  EXPECT_EQ(calls[0].input.dump(), R"({"a":2.0,"b":1.0})");
  // A malformed block does not throw; its wrong-typed name reads as empty.
  EXPECT_EQ(calls[1].name, "");
  EXPECT_EQ(calls[1].input, "plain");

  const json whitespace_reasoning = json::parse(
      R"([{"reasoningContent": {"reasoningText": {"text": "  \n "}}}, {"toolUse": {}}])");
  EXPECT_EQ(BedrockMessageConverter::extract_thinking(whitespace_reasoning), std::nullopt);
  EXPECT_EQ(BedrockMessageConverter::extract_text(whitespace_reasoning), "");
  EXPECT_EQ(BedrockMessageConverter::extract_text(json("not a list")), "");
}

}  // namespace
}  // namespace zentova::infra::bedrock
