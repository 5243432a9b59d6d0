// Coordination chats through the IPC test driver's session mode: real driver processes, the
// conversation database checked with sqlite3, turns answered by the fake model service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/fs/atomic_write.hpp"
#include "core/process/process.hpp"
#include "testsupport/driver_session/driver_session.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::thread_coordination {
namespace {

using nlohmann::json;
using testsupport::DriverSession;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;

struct CoordinationDriverFixture : testing::Test {
  testsupport::TempDir dir{"zentova-coordination"};
  testsupport::FakeProviderServer server;

  void SetUp() override {
    std::filesystem::create_directories(dir.path() / ".zentova" / "v1");
    ASSERT_TRUE(core::atomic_write(dir.path() / ".zentova" / "v1" / "app_settings.json",
                                   json{{"experimentalZentovaGuide", true},
                                        {"modelProvider", "openai"},
                                        {"openaiModelId", "gpt-4o"},
                                        {"approvedTools", {"fixture_write"}}}
                                       .dump(),
                                   0600));
  }

  static json command(const std::string& id, const std::string& name, json input) {
    return {{"id", id}, {"command", name}, {"args", {{"input", std::move(input)}}}};
  }
  std::string sqlite(const std::string& query) {
    core::ProcessSpec spec;
    spec.program = "sqlite3";
    spec.args = {(dir.path() / ".zentova" / "conversations.db").string(), query};
    auto out = core::run_process(spec);
    EXPECT_TRUE(out && out->success());
    return out ? out->stdout_text : std::string();
  }
  static std::string create(DriverSession& session, const std::string& id) {
    session.send(command(id, "voice_control_create_thread", {{"task", "Count the files"}}));
    auto created = session.reply_to(id);
    EXPECT_TRUE(created.contains("ok")) << created.dump();
    return created["ok"].value("chatId", std::string());
  }
};

TEST_F(CoordinationDriverFixture, WaitedAndBackgroundTurnsComplete) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"There are ", "three."}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Still three."}));
  DriverSession session(dir, server.base_url());
  const std::string chat = create(session, "1");
  ASSERT_TRUE(chat.starts_with("coordination:"));

  session.send(command("2", "voice_control_send_thread_message",
                       {{"chatId", chat}, {"message", "How many?"}, {"waitForCompletion", true}}));
  auto waited = session.reply_to("2");
  ASSERT_TRUE(waited.contains("ok")) << waited.dump();
  EXPECT_EQ(waited["ok"]["status"], "completed");
  EXPECT_EQ(waited["ok"]["lastResponse"], "There are three.");
  EXPECT_EQ(waited["ok"]["turnCount"], 1);
  EXPECT_EQ(waited["ok"]["providerId"], "openai");

  session.send(
      command("3", "voice_control_send_thread_message", {{"chatId", chat}, {"message", "Again?"}}));
  auto started = session.reply_to("3");
  EXPECT_TRUE(started["ok"]["activeTurnId"].get<std::string>().starts_with("turn:"));
  session.send(command("4", "voice_control_wait_thread", {{"chatId", chat}, {"timeoutMs", 60000}}));
  auto done = session.reply_to("4");
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  EXPECT_EQ(done["ok"]["summary"]["status"], "completed");
  EXPECT_EQ(done["ok"]["summary"]["turnCount"], 2);
  EXPECT_EQ(done["ok"]["messages"].size(), 4u);
  // The second request carried the first turn as history.
  const auto second = server.requests_for(kOpenAiChatPath).at(1).json().dump();
  EXPECT_THAT(second, testing::HasSubstr("There are three."));
  session.close();
  session.drain();

  std::vector<std::string> actions;
  for (const auto& line : session.lines()) {
    if (line.value("event", json()) == "thread-coordination:conversations-changed") {
      EXPECT_EQ(line["payload"]["chatId"], chat);
      actions.push_back(line["payload"]["action"]);
    }
  }
  EXPECT_THAT(actions, testing::ElementsAre("created", "updated", "updated", "updated", "updated"));
  EXPECT_EQ(sqlite("SELECT json_extract(metadata_json, '$.coordination.status') || ' ' || "
                   "json_extract(metadata_json, '$.coordination.turnCount') FROM conversations"),
            "completed 2\n");
}

TEST_F(CoordinationDriverFixture, CancelStopsTheRunningTurnAndDropsItsResult) {
  // The model asks for a file write, slowly (turns are not streamed: the body comes in pieces);
  // the chat is cancelled meanwhile.
  ScriptedReply slow = ScriptedReply::tool_reply(
      {{"call_1", "fixture_write", R"({"name":"late.txt","content":"late"})"}});
  slow.write_bytes = 24;
  slow.write_delay = std::chrono::milliseconds(50);
  server.enqueue(kOpenAiChatPath, slow);
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Wrote it."}));
  DriverSession session(dir, server.base_url());
  const std::string chat = create(session, "1");
  session.send(command("2", "voice_control_send_thread_message",
                       {{"chatId", chat}, {"message", "Write a lot"}}));
  EXPECT_EQ(session.reply_to("2")["ok"]["status"], "running");
  // Wait until the turn is in the execution service.
  for (int i = 0; i < 200; ++i) {
    session.send({{"id", "turns"}, {"command", "list_active_chat_turns"}});
    if (session.reply_to("turns")["ok"] == json::array({chat})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  session.send({{"id", "3"}, {"coordination", {{"op", "cancel"}, {"chatId", chat}}}});
  auto cancelled = session.reply_to("3");
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled.dump();
  EXPECT_EQ(cancelled["ok"]["status"], "cancelled");
  // The turn stops instead of streaming on for half a minute.
  json active;
  for (int i = 0; i < 600; ++i) {
    session.send({{"id", "turns"}, {"command", "list_active_chat_turns"}});
    active = session.reply_to("turns")["ok"];
    if (active == json::array()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(active, json::array());
  // The stopped agent neither ran the tool nor asked the model again (the stop may even come
  // before its first request).
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "late.txt"));
  EXPECT_LE(server.requests_for(kOpenAiChatPath).size(), 1u);

  session.send(command("4", "voice_control_read_thread", {{"chatId", chat}}));
  auto read = session.reply_to("4");
  EXPECT_EQ(read["ok"]["summary"]["status"], "cancelled");
  EXPECT_EQ(read["ok"]["summary"]["lastError"], "Cancelled by parent agent.");
  ASSERT_EQ(read["ok"]["messages"].size(), 2u);
  EXPECT_EQ(read["ok"]["messages"][1]["content"],
            "Coordination chat cancelled by the parent agent.");
  session.send(
      command("5", "voice_control_send_thread_message", {{"chatId", chat}, {"message", "more"}}));
  EXPECT_EQ(session.reply_to("5")["error"],
            "Coordination chat '" + chat +
                "' is cancelled. Create another chat before sending more work.");
  session.close();
  session.drain();
}

TEST_F(CoordinationDriverFixture, ACancelInAnotherProcessWinsOverTheFinishingTurn) {
  ScriptedReply slow = ScriptedReply::text_reply({"done"});
  slow.write_bytes = 32;  // about a second
  slow.write_delay = std::chrono::milliseconds(100);
  server.enqueue(kOpenAiChatPath, slow);
  DriverSession runner(dir, server.base_url());
  const std::string chat = create(runner, "1");
  runner.send(command("2", "voice_control_send_thread_message",
                      {{"chatId", chat}, {"message", "Write"}, {"waitForCompletion", true}}));
  for (int i = 0; i < 200; ++i) {
    runner.send({{"id", "turns"}, {"command", "list_active_chat_turns"}});
    if (runner.reply_to("turns")["ok"] == json::array({chat})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  DriverSession canceller(dir, server.base_url());
  canceller.send({{"id", "c"}, {"coordination", {{"op", "cancel"}, {"chatId", chat}}}});
  EXPECT_EQ(canceller.reply_to("c")["ok"]["status"], "cancelled");
  canceller.close();
  canceller.drain();

  // The first process's turn runs to its end there; its answer is dropped.
  auto finished = runner.reply_to("2");
  ASSERT_TRUE(finished.contains("ok")) << finished.dump();
  EXPECT_EQ(finished["ok"]["status"], "cancelled");
  EXPECT_EQ(finished["ok"]["lastResponse"], nullptr);
  EXPECT_EQ(server.requests_for(kOpenAiChatPath).size(), 1u);
  runner.close();
  runner.drain();
  EXPECT_EQ(sqlite("SELECT json_extract(metadata_json, '$.coordination.status') || ' ' || "
                   "json_array_length(messages_json) FROM conversations"),
            "cancelled 2\n");
}

}  // namespace
}  // namespace zentova::app::thread_coordination
