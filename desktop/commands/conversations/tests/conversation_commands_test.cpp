#include "desktop/commands/conversations/conversation_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json/json.hpp"
#include "desktop/infrastructure/conversations/tests/conversation_test_support.hpp"
#include "desktop/platform/headless_shell.hpp"

namespace zentova::commands {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::TempHome;

// Drives the registered handlers through a command table and a headless shell, as the window
// would.
class ConversationCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_conversation_commands(table);
    auto built = platform::HeadlessShell::build(platform::ShellConfig{}, {.handle_signals = false});
    ASSERT_TRUE(built) << built.error();
    shell = std::move(*built);
  }

  platform::IpcReply call(const std::string& command, json args = json::object()) {
    return invoke_and_wait(table, shell->app(), command, std::move(args), std::chrono::seconds(30));
  }

  // The reply of a command expected to succeed, parsed.
  json ok(const std::string& command, json args = json::object()) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply) << command << ": " << reply.error().dump();
    if (!reply) return json();
    return json::parse(*reply);
  }

  // The error text of a command expected to fail.
  std::string error(const std::string& command, json args = json::object()) {
    auto reply = call(command, std::move(args));
    EXPECT_FALSE(reply) << command << " succeeded: " << *reply;
    if (reply) return {};
    return reply.error().is_string() ? reply.error().get<std::string>() : reply.error().dump();
  }

  json save_args(const std::string& id, json messages = json::array()) {
    return {{"id", id}, {"modelId", "model-a"}, {"title", "Title " + id}, {"messages", messages}};
  }

  TempHome home;
  CommandTable table;
  std::unique_ptr<platform::HeadlessShell> shell;
};

TEST_F(ConversationCommandsTest, RegistersTheEightCommandsWithTheirKinds) {
  for (const char* name : {"list_conversations", "load_conversation", "save_conversation",
                           "set_conversation_lifecycle", "update_conversation_metadata",
                           "delete_conversation", "fork_conversation"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->kind, CommandKind::Async) << name;
  }
  ASSERT_NE(table.find("get_last_session_id"), nullptr);
  EXPECT_EQ(table.find("get_last_session_id")->kind, CommandKind::Sync);
}

TEST_F(ConversationCommandsTest, SaveLoadListArchiveForkDeleteRoundTrip) {
  EXPECT_EQ(ok("list_conversations"), json::array());
  json messages =
      json::array({{{"role", "user"}, {"content", "hi"}, {"unknownKey", 1}},
                   {{"role", "assistant"},
                    {"content", ""},
                    {"toolCall", {{"id", "k1"}, {"name", "shell"}, {"input", {{"cmd", "ls"}}}}}},
                   {{"role", "tool"},
                    {"content", "out"},
                    {"toolResult", {{"toolCallId", "k1"}, {"output", "o"}}}}});
  auto args = save_args("c1", messages);
  args["metadata"] = {{"surface", "zentova_window"}};
  args["sessionSnapshot"] = {{"s", 1}};
  EXPECT_EQ(ok("save_conversation", args), json());

  auto loaded = ok("load_conversation", {{"id", "c1"}});
  EXPECT_EQ(loaded["createdAt"], loaded["updatedAt"]);  // no createdAt given
  EXPECT_THAT(loaded["updatedAt"].get<std::string>(), HasSubstr("+00:00"));
  EXPECT_EQ(loaded["messages"][0], (json{{"role", "user"}, {"content", "hi"}}));
  EXPECT_EQ(loaded["messages"][2]["toolResult"]["isError"], false);
  EXPECT_EQ(loaded["lifecycle"], "active");
  EXPECT_FALSE(loaded.contains("archivedAt"));

  auto list = ok("list_conversations", {{"lifecycle", nullptr}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["message_count"], 3);
  EXPECT_EQ(list[0]["has_session_snapshot"], true);
  EXPECT_EQ(list[0]["archived_at"], nullptr);

  auto fork = ok("fork_conversation", {{"sourceId", "c1"}});
  EXPECT_EQ(fork["title"], "Fork of Title c1");
  EXPECT_EQ(fork["id"].get<std::string>().size(), 36u);
  auto forked = ok("load_conversation", {{"id", fork["id"]}});
  EXPECT_EQ(forked["messages"], loaded["messages"]);
  EXPECT_EQ(forked["metadata"], loaded["metadata"]);
  EXPECT_EQ(forked["sessionSnapshot"], loaded["sessionSnapshot"]);

  EXPECT_EQ(ok("set_conversation_lifecycle", {{"id", "c1"}, {"lifecycle", "archived"}}), json());
  auto archived = ok("load_conversation", {{"id", "c1"}});
  EXPECT_EQ(archived["lifecycle"], "archived");
  EXPECT_EQ(archived["updatedAt"], loaded["updatedAt"]);
  EXPECT_TRUE(archived.contains("archivedAt"));
  EXPECT_EQ(ok("list_conversations").size(), 1u);  // only the fork is active
  EXPECT_EQ(ok("list_conversations", {{"lifecycle", "archived"}})[0]["id"], "c1");
  EXPECT_EQ(ok("list_conversations", {{"lifecycle", "all"}}).size(), 2u);

  // Saving an archived conversation again keeps it archived.
  EXPECT_EQ(ok("save_conversation", save_args("c1")), json());
  EXPECT_EQ(ok("load_conversation", {{"id", "c1"}})["lifecycle"], "archived");

  // A fork of an archived conversation starts active; an empty title stays empty.
  auto fork2 = ok("fork_conversation", {{"sourceId", "c1"}, {"title", ""}});
  EXPECT_EQ(fork2["title"], "");
  EXPECT_EQ(ok("load_conversation", {{"id", fork2["id"]}})["lifecycle"], "active");

  EXPECT_EQ(ok("set_conversation_lifecycle", {{"id", "c1"}, {"lifecycle", "active"}}), json());
  EXPECT_FALSE(ok("load_conversation", {{"id", "c1"}}).contains("archivedAt"));

  EXPECT_EQ(ok("delete_conversation", {{"id", "c1"}}), json());
  EXPECT_EQ(error("delete_conversation", {{"id", "c1"}}), "Not found: Conversation not found: c1");
  EXPECT_EQ(error("load_conversation", {{"id", "c1"}}), "Not found: Conversation not found: c1");
}

TEST_F(ConversationCommandsTest, CreatedAtGivenByTheWindowIsKept) {
  auto args = save_args("c1");
  args["createdAt"] = "2024-01-01T10:00:00.123Z";
  ok("save_conversation", args);
  EXPECT_EQ(ok("load_conversation", {{"id", "c1"}})["createdAt"], "2024-01-01T10:00:00.123Z");
}

TEST_F(ConversationCommandsTest, MetadataUpdateKeepsUpdatedAtAndStoresTheRepair) {
  json messages = json::array({{{"role", "assistant"},
                                {"content", ""},
                                {"toolCall", {{"id", "k"}, {"name", "n"}, {"input", nullptr}}}}});
  auto args = save_args("c1", messages);
  args["metadata"] = {{"a", 1}};
  ok("save_conversation", args);
  auto before = ok("load_conversation", {{"id", "c1"}});

  ok("update_conversation_metadata", {{"id", "c1"}, {"metadata", {{"b", 2}}}});
  auto after = ok("load_conversation", {{"id", "c1"}});
  EXPECT_EQ(after["metadata"], (json{{"b", 2}}));
  EXPECT_EQ(after["updatedAt"], before["updatedAt"]);
  ASSERT_EQ(after["messages"].size(), 2u);

  ok("update_conversation_metadata", {{"id", "c1"}, {"metadata", nullptr}});
  EXPECT_FALSE(ok("load_conversation", {{"id", "c1"}}).contains("metadata"));
  // The added result is now stored: loading again adds nothing more.
  EXPECT_EQ(ok("load_conversation", {{"id", "c1"}})["messages"].size(), 2u);
  EXPECT_EQ(ok("list_conversations")[0]["message_count"], 2);
}

TEST_F(ConversationCommandsTest, ArgumentErrors) {
  struct Case {
    const char* command;
    json args;
    const char* expected;
  };
  const Case cases[] = {
      {"load_conversation", json::object(),
       "invalid args `id` for command `load_conversation`: command load_conversation missing "
       "required key id"},
      {"list_conversations",
       {{"lifecycle", "deleted"}},
       "invalid args `lifecycle` for command `list_conversations`: unknown variant `deleted`, "
       "expected one of `active`, `archived`, `all`"},
      {"set_conversation_lifecycle",
       {{"id", "x"}, {"lifecycle", "all"}},
       "invalid args `lifecycle` for command `set_conversation_lifecycle`: unknown variant "
       "`all`, expected `active` or `archived`"},
      {"save_conversation",
       {{"id", "x"}, {"modelId", "m"}, {"title", "t"}},
       "invalid args `messages` for command `save_conversation`: command save_conversation "
       "missing required key messages"},
      {"save_conversation",
       {{"id", "x"},
        {"modelId", "m"},
        {"title", "t"},
        {"messages",
         json::array({{{"role", "user"},
                       {"content", "c"},
                       {"reactions",
                        json::array({{{"actor", "system"}, {"emoji", "x"}, {"addedAt", 1}}})}}})}},
       "invalid args `messages` for command `save_conversation`: unknown variant `system`, "
       "expected `user` or `assistant`"},
      {"save_conversation",
       {{"id", "x"},
        {"modelId", "m"},
        {"title", "t"},
        {"messages", json::array()},
        {"lastContextCompactedAt", -1}},
       "invalid args `lastContextCompactedAt` for command `save_conversation`: invalid value: "
       "integer `-1`, expected u64"},
      {"fork_conversation",
       {{"sourceId", 5}},
       "invalid args `sourceId` for command `fork_conversation`: invalid type: integer `5`, "
       "expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.expected) << c.command;
  EXPECT_EQ(ok("list_conversations", {{"lifecycle", "all"}}), json::array());  // nothing written
}

TEST_F(ConversationCommandsTest, CompactedAtAboveSignedRangeIsRefusedByTheStore) {
  auto args = save_args("c1");
  args["lastContextCompactedAt"] = 18446744073709551615ull;
  EXPECT_EQ(error("save_conversation", args),
            "File system error: last_context_compacted_at out of range for conversation c1: "
            "18446744073709551615");
}

TEST_F(ConversationCommandsTest, UnknownIdsAnswerNotFound) {
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"set_conversation_lifecycle", {{"id", "zz"}, {"lifecycle", "archived"}}},
           {"update_conversation_metadata", {{"id", "zz"}}},
           {"fork_conversation", {{"sourceId", "zz"}}}}) {
    EXPECT_EQ(error(command, args), "Not found: Conversation not found: zz") << command;
  }
}

TEST_F(ConversationCommandsTest, DeleteEndsTheAgentSessionOnlyWhenARowWasDeleted) {
  std::vector<std::string> closed;
  conversation::set_acp_session_cleanup([&](const std::string& id) { closed.push_back(id); });
  ok("save_conversation", save_args("c1"));
  error("delete_conversation", {{"id", "other"}});
  ok("delete_conversation", {{"id", "c1"}});
  conversation::set_acp_session_cleanup(nullptr);
  EXPECT_EQ(closed, (std::vector<std::string>{"c1"}));
}

TEST_F(ConversationCommandsTest, LastSessionIdIsTheNewestSessionFolder) {
  EXPECT_EQ(ok("get_last_session_id"), json());
  auto sessions = home.data_dir() / "sessions";
  std::filesystem::create_directories(sessions / "older");
  std::filesystem::create_directories(sessions / "newer");
  std::ofstream(sessions / "plain-file") << "x";
  auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(sessions / "older", now - std::chrono::hours(2));
  std::filesystem::last_write_time(sessions / "newer", now - std::chrono::hours(1));
  EXPECT_EQ(ok("get_last_session_id"), "newer");
  std::filesystem::last_write_time(sessions / "older", now);
  EXPECT_EQ(ok("get_last_session_id"), "older");
}

}  // namespace
}  // namespace zentova::commands
