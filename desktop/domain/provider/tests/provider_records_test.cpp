#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "desktop/domain/provider/entity/chat_message.hpp"
#include "desktop/domain/provider/entity/provider_id.hpp"
#include "desktop/domain/provider/entity/provider_info.hpp"

namespace zentova::domain {
namespace {

TEST(ProviderId, TextForms) {
  const std::vector<std::pair<ProviderId, std::string>> cases = {
      {ProviderId::bedrock(), "bedrock"},
      {ProviderId::anthropic(), "anthropic"},
      {ProviderId::openai(), "openai"},
      {ProviderId::kimi(), "kimi"},
      {ProviderId::apple_foundation_models(), "apple-foundation-models"},
      {ProviderId::acp(), "acp"},
      {ProviderId::openai_compatible("lmstudio"), "openai-compatible:lmstudio"},
      {ProviderId::custom("openai"), "openai"},
      {ProviderId::custom(""), ""},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(id.to_string(), text);
  EXPECT_NE(ProviderId::custom("openai"), ProviderId::openai());
}

TEST(ModelInfo, BuildersAndWindowForm) {
  ModelInfo model = ModelInfo("m1", "Model One").with_description("a").with_description("b");
  EXPECT_EQ(model.description, "b");
  EXPECT_TRUE(model.supports_tools);
  EXPECT_FALSE(model.supports_vision || model.supports_image_generation || model.is_free);
  EXPECT_EQ(core::dump_json(model_info_window_json(ModelInfo("m", "M"))),
            R"({"id":"m","name":"M","description":null,"contextWindow":null,"supportsTools":true,)"
            R"("supportsVision":false,"supportsImageGeneration":false,"isFree":false})");

  ProviderInfo provider = ProviderInfo("openai", "OpenAI", "desc").with_models({model});
  EXPECT_TRUE(provider.requires_credentials);
  EXPECT_FALSE(provider.is_configured);
  EXPECT_EQ(provider.models.size(), 1u);
  EXPECT_EQ(core::dump_json(provider_info_window_json(provider)),
            R"({"id":"openai","name":"OpenAI","description":"desc","requiresCredentials":true,)"
            R"("isConfigured":false})");
}

TEST(ChatMessage, NullOptionalsReadAbsentAndAreNotWritten) {
  auto message = chat_message_from_json_text(
      R"({"role":"user","content":"hi","images":null,"toolCallId":null,"toolCalls":null,"x":1})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(chat_message_to_json_text(*message), R"({"role":"user","content":"hi"})");
}

TEST(ChatMessage, EmptyListsAndAnyInputRoundTrip) {
  const std::string text =
      R"({"role":"assistant","content":"","images":[],"toolCallId":"c","toolCalls":[)"
      R"({"id":"1","name":"a","input":"s"},{"id":"2","name":"b","input":5},)"
      R"({"id":"3","name":"c","input":null},{"id":"4","name":"d","input":{"z":1,"a":[true]}}]})";
  auto message = chat_message_from_json_text(text);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(
      chat_message_to_json_text(*message),
      R"({"role":"assistant","content":"","images":[],"toolCallId":"c","toolCalls":[)"
      R"({"id":"1","name":"a","input":"s"},{"id":"2","name":"b","input":5},)"
      R"({"id":"3","name":"c","input":null},{"id":"4","name":"d","input":{"a":[true],"z":1}}]})");
  auto again = chat_message_from_json_text(chat_message_to_json_text(*message, 2));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *message);
}

TEST(ChatMessage, ArrayFormIsAccepted) {
  auto message = chat_message_from_json_text(R"(["tool","out",null,"c1",null])");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->role, ChatRole::Tool);
  EXPECT_EQ(message->tool_call_id, "c1");
}

TEST(ChatMessage, ReadingErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"content":"x"})", "missing field `role`"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({"role":"User","content":"x"})",
       "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`"},
      {R"({"role":"user","content":5})", "invalid type: integer `5`"},
      {R"({"role":"user","content":"x","role":"tool"})", "duplicate field `role`"},
      {R"({"role":"user","content":"x","toolCalls":[{"id":"1","name":"a"}]})",
       "missing field `input`"},
      {R"({"role":"user","content":"x","images":[{"data":"d"}]})", "missing field `mediaType`"},
      {R"({"role":"user","content":"x","toolCallId":7})", "invalid type: integer `7`"},
  };
  for (const auto& [text, expected] : cases) {
    auto message = chat_message_from_json_text(text);
    ASSERT_FALSE(message) << text;
    EXPECT_NE(message.error().find(expected), std::string::npos)
        << text << " -> " << message.error();
  }
  auto list =
      chat_messages_from_json_text(R"([{"role":"user","content":"a"},{"role":"x","content":"b"}])");
  EXPECT_FALSE(list);
}

TEST(ChatMessage, ArgumentReader) {
  nlohmann::json arguments = {{"history", {{{"role", "user"}, {"content", "a"}}}}};
  auto history = read_chat_message_list_argument(arguments, "history");
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(history->size(), 1u);
  auto missing = read_chat_message_list_argument(nlohmann::json::object(), "history");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `history`");
}

}  // namespace
}  // namespace zentova::domain
