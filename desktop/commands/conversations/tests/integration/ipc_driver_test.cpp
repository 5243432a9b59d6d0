// The conversation commands through the real command table of the program, dispatched by the
// IPC test driver executable, with the database checked by the sqlite3 program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "core/json/json.hpp"
#include "desktop/infrastructure/conversations/tests/conversation_test_support.hpp"

namespace zentova::commands {
namespace {

using nlohmann::json;
using testing_support::run_sqlite3;
using testing_support::TempHome;

struct DriverReply {
  int exit_code = -1;
  std::string out;  // standard output and standard error together
};

DriverReply drive(const TempHome& home, const std::string& command, const json& args) {
  auto args_file = home.root() / "args.json";
  std::ofstream(args_file) << args.dump();
  std::string line = "HOME='" + home.root().string() + "' ZENTOVA_LOG_PATH='" +
                     home.log_path().string() +
                     "' '" ZENTOVA_BINARY_DIR "/desktop/tools/ipc-driver/zentova_ipc_driver' " +
                     command + " \"$(cat '" + args_file.string() + "')\" 2>&1";
  DriverReply reply;
  reply.out = testing_support::run_shell(line, &reply.exit_code);
  while (!reply.out.empty() && reply.out.back() == '\n') reply.out.pop_back();
  return reply;
}

json ok(const TempHome& home, const std::string& command, const json& args = json::object()) {
  auto reply = drive(home, command, args);
  EXPECT_EQ(reply.exit_code, 0) << command << ": " << reply.out;
  auto parsed = core::parse_json(reply.out);
  EXPECT_TRUE(parsed) << reply.out;
  return parsed ? *parsed : json();
}

TEST(ConversationIpcDriver, SaveLoadForkArchiveListDeleteRoundTrip) {
  TempHome home;
  json messages = json::array(
      {{{"role", "user"}, {"content", "list files"}},
       {{"role", "assistant"},
        {"content", ""},
        {"toolCall", {{"id", "call-1"}, {"name", "shell"}, {"input", {{"cmd", "ls"}}}}}}});
  EXPECT_EQ(ok(home, "save_conversation",
               {{"id", "c1"}, {"modelId", "m"}, {"title", "Plan"}, {"messages", messages}}),
            json());

  // The stored list keeps two messages; loading repairs the unanswered call.
  auto loaded = ok(home, "load_conversation", {{"id", "c1"}});
  ASSERT_EQ(loaded["messages"].size(), 3u);
  EXPECT_EQ(loaded["messages"][2]["toolResult"],
            (json{{"isError", true},
                  {"output", "Tool result missing for tool_call_id 'call-1'"},
                  {"toolCallId", "call-1"}}));
  EXPECT_EQ(
      run_sqlite3(home.db_path(), "SELECT json_array_length(messages_json) FROM conversations;"),
      "2\n");

  auto fork = ok(home, "fork_conversation", {{"sourceId", "c1"}});
  EXPECT_EQ(fork["title"], "Fork of Plan");
  EXPECT_EQ(ok(home, "set_conversation_lifecycle", {{"id", "c1"}, {"lifecycle", "archived"}}),
            json());
  auto active = ok(home, "list_conversations");
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["id"], fork["id"]);
  EXPECT_EQ(active[0]["message_count"], 3);  // the fork stored the repaired list
  EXPECT_EQ(ok(home, "list_conversations", {{"lifecycle", "all"}}).size(), 2u);
  EXPECT_EQ(run_sqlite3(home.db_path(),
                        "SELECT id, lifecycle, archived_at IS NOT NULL FROM conversations "
                        "WHERE id = 'c1';"),
            "c1|archived|1\n");

  EXPECT_EQ(ok(home, "delete_conversation", {{"id", "c1"}}), json());
  auto again = drive(home, "delete_conversation", {{"id", "c1"}});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "Not found: Conversation not found: c1");
  EXPECT_EQ(run_sqlite3(home.db_path(), "SELECT count(*) FROM conversations;"), "1\n");
  EXPECT_EQ(ok(home, "get_last_session_id"), json());
}

TEST(ConversationIpcDriver, ArgumentErrorText) {
  TempHome home;
  auto reply = drive(home, "load_conversation", json::object());
  EXPECT_EQ(reply.exit_code, 1);
  EXPECT_EQ(reply.out,
            "invalid args `id` for command `load_conversation`: command load_conversation missing "
            "required key id");
}

}  // namespace
}  // namespace zentova::commands
