#include "desktop/domain/conversation/conversation_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace zentova::domain {
namespace {

using nlohmann::json;

// Record keys come out in declared order; opaque documents are generic values, whose keys come
// out in byte order.
TEST(ConversationJson, FullMessageRoundTripsInDeclaredOrder) {
  const std::string text =
      R"([{"role":"assistant","content":"c","metadata":{"a":null,"b":1},"createdAt":"t",)"
      R"("mentionedContacts":[1],"contentSegments":{"x":true},)"
      R"("toolCall":{"id":"k","name":"shell","input":null},)"
      R"("toolResult":{"toolCallId":"k","output":"o","isError":true},"thinking":"th",)"
      R"("contentType":"text","images":[{"data":"AA==","mediaType":"image/png"}],)"
      R"("reactions":[{"actor":"assistant","emoji":"+1","addedAt":-5}],"pinned":false}])";
  auto messages = messages_from_json_text(text);
  ASSERT_TRUE(messages) << messages.error();
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_TRUE((*messages)[0].tool_call->input.is_null());
  EXPECT_EQ(messages_to_json_text(*messages), text);
}

TEST(ConversationJson, AbsentAndNullOptionalsAreLeftOut) {
  auto messages = messages_from_json_text(
      R"([{"role":"user","content":"hi","metadata":null,"pinned":null,"extra":7,)"
      R"("toolResult":{"toolCallId":"a","output":"o"}}])");
  ASSERT_TRUE(messages) << messages.error();
  const auto& m = (*messages)[0];
  EXPECT_FALSE(m.metadata);
  EXPECT_FALSE(m.pinned);
  EXPECT_FALSE(m.tool_result->is_error);
  EXPECT_EQ(messages_to_json_text(*messages),
            R"([{"role":"user","content":"hi","toolResult":{"toolCallId":"a","output":"o",)"
            R"("isError":false}}])");
}

TEST(ConversationJson, ReaderErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"([{"role":"user"}])", "missing field `content`"},
      {R"([{"role":5,"content":""}])", "invalid type: integer `5`, expected a string"},
      {R"([{"role":"u","content":"","pinned":"yes"}])",
       "invalid type: string \"yes\", expected a boolean"},
      {R"([{"role":"u","content":"","images":{}}])", "invalid type: map, expected a sequence"},
      {R"([{"role":"u","content":"","toolCall":{"id":"a","name":"n"}}])", "missing field `input`"},
      {R"([{"role":"u","content":"","toolResult":{"toolCallId":"a","output":"","isError":null}}])",
       "invalid type: null, expected a boolean"},
      {R"([{"role":"u","content":"","reactions":[{"actor":"system","emoji":"x","addedAt":1}]}])",
       "unknown variant `system`, expected `user` or `assistant`"},
      {R"({"role":"u"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = messages_from_json(*core::parse_json(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  EXPECT_FALSE(messages_from_json_text("[{\"role\":"));
  // Read from text, the position follows the reader's message.
  EXPECT_EQ(messages_from_json_text(R"([{"role":"user"}])").error(),
            "missing field `content` at line 1 column 16");
}

TEST(ConversationJson, GistRequiresEveryField) {
  ConversationGist gist{"s", {"t"}, {}, {"m"}, "g"};
  auto text = gist_to_json_text(gist);
  EXPECT_EQ(
      text,
      R"({"summary":"s","topics":["t"],"outcomes":[],"memoriesCreated":["m"],"generatedAt":"g"})");
  EXPECT_EQ(*gist_from_json_text(text), gist);
  auto missing =
      gist_from_json_text(R"({"summary":"s","topics":[],"outcomes":[],"generatedAt":"g"})");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::StartsWith("missing field `memoriesCreated`"));
}

TEST(ConversationJson, ConversationWindowFormOmitsAbsentFields) {
  Conversation c;
  c.id = "c1";
  c.model_id = "m";
  c.created_at = "t1";
  c.updated_at = "t2";
  c.title = "T";
  c.metadata = json{{"surface", "x"}};
  c.last_context_compacted_at = 42;
  EXPECT_EQ(core::dump_json(to_json_value(c)),
            R"({"id":"c1","modelId":"m","createdAt":"t1","updatedAt":"t2","title":"T",)"
            R"("messages":[],"lastContextCompactedAt":42,"metadata":{"surface":"x"},)"
            R"("lifecycle":"active"})");
  c.lifecycle = ConversationLifecycle::Archived;
  c.archived_at = "t3";
  EXPECT_EQ(to_json_value(c)["archivedAt"], "t3");
}

}  // namespace
}  // namespace zentova::domain
