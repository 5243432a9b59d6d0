#include "desktop/application/thread_coordination_service/coordination_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/text.hpp"
#include "desktop/application/thread_coordination_service/thread_coordination_service.hpp"

namespace zentova::app::thread_coordination {
namespace {

using nlohmann::json;
using Status = ThreadCoordinationStatus;

domain::Conversation chat_with(json metadata) {
  domain::Conversation c;
  c.id = "coordination:1";
  c.title = "T";
  c.model_id = "m";
  c.updated_at = "2026-01-02T00:00:00Z";
  c.metadata = std::move(metadata);
  return c;
}

TEST(CoordinationMetadata, DecodeTable) {
  struct Case {
    const char* name;
    json value;
    std::optional<Status> status;  // none: not a coordination record
    std::uint32_t turns;
  };
  const std::vector<Case> cases = {
      {"status only reads as schema 0 and so idle", {{"status", "running"}}, Status::Idle, 0},
      {"schema 1 keeps running",
       {{"schemaVersion", 1}, {"status", "running"}, {"turnCount", 3}},
       Status::Running,
       3},
      {"explicit schema 0 forces idle",
       {{"schemaVersion", 0}, {"status", "completed"}, {"turnCount", 2}},
       Status::Idle,
       2},
      {"a string is unreadable: idle", "running", Status::Idle, 0},
      {"no status is unreadable: idle", {{"schemaVersion", 1}, {"turnCount", 5}}, Status::Idle, 0},
      {"unknown status is unreadable: idle",
       {{"schemaVersion", 1}, {"status", "paused"}, {"turnCount", 5}},
       Status::Idle,
       0},
      {"null turnCount is unreadable",
       {{"schemaVersion", 1}, {"status", "failed"}, {"turnCount", nullptr}},
       Status::Idle,
       0},
      {"enabled false is not a coordination record",
       {{"schemaVersion", 1}, {"enabled", false}, {"status", "idle"}},
       std::nullopt,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = CoordinationMetadata::decode(c.value);
    ASSERT_EQ(decoded.has_value(), c.status.has_value());
    if (!decoded) continue;
    EXPECT_EQ(decoded->status, *c.status);
    EXPECT_EQ(decoded->turn_count, c.turns);
  }
}

TEST(CoordinationMetadata, SummaryNormalisesTextsAndRefusesOtherChats) {
  auto chat = chat_with({{"coordination",
                          {{"schemaVersion", 1},
                           {"status", "running"},
                           {"activeTurnId", "  "},
                           {"lastResponse", nullptr},
                           {"currentTask", " task "}}}});
  auto summary = summary_from_conversation(chat);
  ASSERT_TRUE(summary);
  const auto out = json(summary->to_json());
  EXPECT_EQ(out["status"], "running");
  EXPECT_TRUE(out["activeTurnId"].is_null());
  EXPECT_EQ(out["currentTask"], "task");
  EXPECT_TRUE(out["providerId"].is_null());
  EXPECT_EQ(out["chatId"], out["conversationId"]);
  // Keys in record order.
  std::vector<std::string> keys;
  const nlohmann::ordered_json ordered = summary->to_json();
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, testing::ElementsAre("chatId", "conversationId", "title", "status",
                                         "providerId", "modelId", "workingDir", "currentTask",
                                         "activeTurnId", "lastResponse", "lastError", "turnCount",
                                         "updatedAt", "messageCount"));

  for (json metadata : {json(nullptr), json::array(), json{{"surface", "x"}},
                        json{{"coordination", {{"status", "idle"}, {"enabled", false}}}}}) {
    EXPECT_EQ(summary_from_conversation(chat_with(metadata)).error(),
              "Conversation 'coordination:1' is not a coordination chat.");
  }
}

TEST(CoordinationMetadata, SetFieldsOnArrayMetadataAndKeepsForeignKeys) {
  auto chat = chat_with(json::array({1, 2}));
  CoordinationMetadataUpdate update;
  update.status = Status::Running;
  update.current_task = "work";
  set_coordination_fields(chat, update);
  EXPECT_EQ(*chat.metadata, (json{{"surface", "zentova_window"},
                                  {"projectId", "project:default"},
                                  {"projectPath", "./zentova/default_session"},
                                  {"tags", json::array()},
                                  {"pinned", false},
                                  {"coordination",
                                   {{"schemaVersion", 1},
                                    {"enabled", true},
                                    {"status", "running"},
                                    {"currentTask", "work"},
                                    {"turnCount", 0}}}}));

  auto other = chat_with({{"tags", "not-a-list"},
                          {"pinned", true},
                          {"coordination",
                           {{"schemaVersion", 7},
                            {"status", "completed"},
                            {"currentTask", "old"},
                            {"lastResponse", "r"}}}});
  CoordinationMetadataUpdate blank;
  blank.current_task = "   ";  // blanks remove it
  blank.last_response = TriState::keep();
  set_coordination_fields(other, blank);
  const auto& record = (*other.metadata)["coordination"];
  EXPECT_EQ((*other.metadata)["tags"], "not-a-list");
  EXPECT_EQ((*other.metadata)["pinned"], true);
  EXPECT_FALSE(record.contains("currentTask"));
  EXPECT_EQ(record["lastResponse"], "r");
  EXPECT_EQ(record["schemaVersion"], 1);
  EXPECT_EQ(record["status"], "completed");
}

TEST(CoordinationMetadata, TitleRule) {
  EXPECT_EQ(derive_title(std::nullopt, std::nullopt), "Coordinated chat");
  EXPECT_EQ(derive_title(std::string("  "), std::string("a\n\t b")), "a b");
  EXPECT_EQ(derive_title(std::string(" Mine "), std::string("task")), "Mine");
  std::string exact(72, 'x');
  EXPECT_EQ(derive_title(std::nullopt, exact), exact);
  // Non-ASCII words are counted in scalar values, never cut inside a character.
  std::string words;
  for (int i = 0; i < 100; ++i) words += "\u00e9t\u00e9 ";
  const std::string title = derive_title(std::nullopt, words);
  EXPECT_TRUE(title.ends_with("..."));
  std::string expected;
  for (int i = 0; i < 17; ++i) expected += "\u00e9t\u00e9 ";
  EXPECT_EQ(title, expected + "\u00e9...");
  EXPECT_EQ(core::scalar_count(title), 72u);
}

TEST(ProviderHistory, PairsCallsAndResults) {
  auto message = [](std::string role, std::string content) {
    domain::StoredMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
  };
  auto call = message("assistant", "calling");
  call.tool_call = domain::StoredToolCall{"c1", "echo", json::object()};
  auto orphan = message("tool", "orphan");
  orphan.tool_result = domain::StoredToolResult{"zz", "orphan", false};
  auto call2 = message("assistant", "again");
  call2.tool_call = domain::StoredToolCall{"c2", "echo", json::object()};
  auto result2 = message("tool", "done");
  result2.tool_result = domain::StoredToolResult{"c2", "done", false};

  auto history =
      provider_history({message("user", "hi"), call, orphan, message("user", "next"), call2,
                        message("system", "note"), result2, message("weird", "x")});
  std::vector<std::pair<domain::ChatRole, std::string>> got;
  for (const auto& m : history) got.emplace_back(m.role, m.content);
  using R = domain::ChatRole;
  EXPECT_THAT(got, testing::ElementsAre(
                       testing::Pair(R::User, "hi"), testing::Pair(R::Assistant, "calling"),
                       testing::Pair(R::Tool,
                                     "Tool execution was interrupted before a result was "
                                     "recorded."),
                       testing::Pair(R::User, "next"), testing::Pair(R::Assistant, "again"),
                       testing::Pair(R::System, "note"), testing::Pair(R::Tool, "done")));
  EXPECT_EQ(history[2].tool_call_id, "c1");
  EXPECT_EQ(history[6].tool_call_id, "c2");
}

TEST(CoordinationToolOutput, PrettyRecordsAndErrorsAsTheyAre) {
  EXPECT_EQ(json_tool_output(tl::unexpected(std::string("Not found: x"))).error(), "Not found: x");
  EXPECT_EQ(*json_tool_output(nlohmann::ordered_json::array()), "[]");
  EXPECT_EQ(*json_tool_output(ThreadCoordinationDeleteResult{"c", true}.to_json()),
            "{\n  \"chatId\": \"c\",\n  \"deleted\": true\n}");
}

TEST(CoordinationInputs, ReadingErrors) {
  EXPECT_EQ(read_send_message_input(json{{"message", "m"}}).error(), "missing field `chatId`");
  EXPECT_FALSE(read_send_message_input(
      json{{"chatId", "c"}, {"message", "m"}, {"waitForCompletion", nullptr}}));
  auto create = read_create_chat_input(json{{"title", nullptr}, {"extra", 1}});
  ASSERT_TRUE(create);
  EXPECT_FALSE(create->title);
  EXPECT_FALSE(read_create_chat_input(json{{"workspaceTarget", {{"path", "/x"}}}}));
  EXPECT_FALSE(
      read_create_chat_input(json{{"workspaceTarget", {{"kind", "remote"}, {"path", "/x"}}}}));
  EXPECT_TRUE(
      read_create_chat_input(json{{"workspaceTarget", {{"path", "/x"}, {"kind", "local"}}}}));
}

}  // namespace
}  // namespace zentova::app::thread_coordination
