// Native turns through the IPC test driver's session mode, a child process talking to the fake
// model service on 127.0.0.1.

#include "testsupport/driver_session/driver_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::native_runtime {
namespace {

using nlohmann::json;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;

class DriverSession : public testsupport::DriverSession {
 public:
  DriverSession(const testsupport::TempDir& dir, const std::string& base_url)
      : testsupport::DriverSession(ZENTOVA_BINARY_DIR
                                   "/desktop/tools/ipc-driver/zentova_ipc_driver",
                                   {"--session", "--fixture-tools"},
                                   testsupport::driver_session_env(dir.path(), base_url)) {
    EXPECT_TRUE(started());
  }
};

json execute_line(const std::string& id, const std::string& conversation,
                  std::vector<std::string> approved = {}) {
  return {{"id", id},
          {"execute",
           {{"conversationId", conversation},
            {"providerId", "openai"},
            {"modelId", "gpt-4o"},
            {"message", "Go"},
            {"approvedTools", approved},
            {"streamContent", true}}}};
}

struct DriverSessionFixture : testing::Test {
  testsupport::TempDir dir{"zentova-driver-session"};
  testsupport::FakeProviderServer server;
};

TEST_F(DriverSessionFixture, FixtureToolsThenTheFinalText) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply(
                     {{"call_1", "fixture_echo", R"({"text":"ping"})"},
                      {"call_2", "fixture_write", R"({"name":"out.txt","content":"written"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Both ", "tools ran."}));
  DriverSession session(dir, server.base_url());
  session.send(execute_line("1", "c1", {"fixture_echo", "fixture_write"}));
  session.close();
  session.drain();

  std::vector<std::string> names;
  std::optional<json> reply;
  for (const auto& line : session.lines()) {
    if (line.contains("chatEvent")) {
      EXPECT_EQ(line["id"], "1");
      names.push_back(line["chatEvent"]);
    } else if (line.contains("id")) {
      reply = line;
    }
  }
  EXPECT_THAT(names,
              testing::ElementsAre("iteration_start", "token_usage", "iteration_complete",
                                   "tool_start", "tool_complete", "tool_start", "tool_complete",
                                   "tool_results", "iteration_start", "text_delta", "text_delta",
                                   "token_usage", "iteration_complete", "complete"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json{{"id", "1"}, {"ok", "Both tools ran."}}));
  EXPECT_EQ(testsupport::read_file(dir.path() / "out.txt"), "written");
  const auto second = server.requests_for(kOpenAiChatPath).at(1).json().dump();
  EXPECT_THAT(second, testing::HasSubstr("\"content\":\"ping\""));
}

TEST_F(DriverSessionFixture, StopListAndRefuseWhileAStreamRuns) {
  ScriptedReply slow = ScriptedReply::text_reply(std::vector<std::string>(300, "word "));
  slow.write_delay = std::chrono::milliseconds(100);  // 30 seconds in all
  server.enqueue(kOpenAiChatPath, slow);
  DriverSession session(dir, server.base_url());
  session.send(execute_line("1", "c2"));
  auto first = session.until([](const json& l) {
    return l.value("id", json()) == "1" && l.value("chatEvent", json()) == "text_delta";
  });
  ASSERT_FALSE(first.is_discarded());

  session.send({{"id", "2"}, {"command", "list_active_chat_turns"}});
  EXPECT_EQ(session.reply_to("2"), (json{{"id", "2"}, {"ok", json::array({"c2"})}}));
  session.send(execute_line("3", "c2"));
  EXPECT_EQ(session.reply_to("3"),
            (json{{"id", "3"}, {"error", agent_execution::turn_already_running_error("c2")}}));
  const auto stop_sent = std::chrono::steady_clock::now();
  session.send({{"id", "4"}, {"command", "stop_agent"}, {"args", {{"conversationId", "c2"}}}});
  EXPECT_EQ(session.reply_to("4"), (json{{"id", "4"}, {"ok", nullptr}}));
  // The loop ends a stopped run with its stop text as the answer.
  EXPECT_EQ(session.reply_to("1"), (json{{"id", "1"}, {"ok", "Agent stopped by user"}}));
  const auto stopped_after = std::chrono::steady_clock::now() - stop_sent;
  std::cerr << "c2 stopped "
            << std::chrono::duration_cast<std::chrono::milliseconds>(stopped_after).count()
            << " ms after stop_agent was sent\n";

  session.send({{"id", "5"}, {"command", "list_active_chat_turns"}});
  EXPECT_EQ(session.reply_to("5"), (json{{"id", "5"}, {"ok", json::array()}}));
  session.close();
  session.drain();
}

TEST_F(DriverSessionFixture, CancelledExecuteEndsWithOneTurnEndedEvent) {
  ScriptedReply slow = ScriptedReply::text_reply(std::vector<std::string>(300, "word "));
  slow.write_delay = std::chrono::milliseconds(100);
  server.enqueue(kOpenAiChatPath, slow);
  DriverSession session(dir, server.base_url());
  session.send(execute_line("1", "c3"));
  session.until([](const json& l) { return l.value("chatEvent", json()) == "text_delta"; });
  session.send({{"id", "2"}, {"cancel", "1"}});
  EXPECT_EQ(session.reply_to("2"), (json{{"id", "2"}, {"ok", nullptr}}));
  EXPECT_EQ(session.reply_to("1"),
            (json{{"id", "1"}, {"error", agent_execution::kTurnAbandonedText}}));
  session.close();
  session.drain();
  std::vector<json> ended;
  for (const auto& line : session.lines()) {
    if (line.value("event", json()) == "chat-turn-ended") ended.push_back(line["payload"]);
  }
  EXPECT_EQ(ended, (std::vector<json>{{{"session_id", "c3"}, {"reason", "abnormal"}}}));
}

TEST_F(DriverSessionFixture, BadLinesAreAnsweredAndTheSessionGoesOn) {
  DriverSession session(dir, server.base_url());
  session.send({{"id", "1"}, {"args", json::object()}});
  session.send({{"id", "2"}, {"cancel", "nope"}});
  session.send({{"id", "3"}, {"command", "list_active_chat_turns"}});
  session.close();
  session.drain();
  std::map<std::string, json> replies;
  for (const auto& line : session.lines()) {
    if (line.contains("id")) replies[line["id"]] = line;
  }
  EXPECT_EQ(replies["1"]["error"], "the request has no command, execute or cancel");
  EXPECT_EQ(replies["2"]["error"], "no execute with id \"nope\"");
  EXPECT_EQ(replies["3"]["ok"], json::array());
}

TEST_F(DriverSessionFixture, ADelegationCallRunsTheChildOfTheSubagentList) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::tool_reply(
                                      {{"call_d", "reviewer", R"({"task":"review the diff"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Looks ", "fine."}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"The reviewer agrees."}));
  DriverSession session(dir, server.base_url());
  json line = execute_line("1", "c-sub", {"reviewer"});
  line["execute"]["subagents"] = json::array({{{"name", "reviewer"},
                                               {"description", "Reviews changes"},
                                               {"systemPrompt", "You review."}}});
  session.send(line);
  EXPECT_EQ(session.reply_to("1"), (json{{"id", "1"}, {"ok", "The reviewer agrees."}}));
  session.send(
      {{"id", "2"}, {"execute", {{"conversationId", "c-bad"}, {"subagents", {{{"name", 1}}}}}}});
  EXPECT_THAT(session.reply_to("2")["error"].get<std::string>(),
              testing::StartsWith("invalid sub-agent definition: invalid type: integer `1`"));
  session.close();
  session.drain();

  const auto requests = server.requests_for(kOpenAiChatPath);
  ASSERT_EQ(requests.size(), 3u);
  const auto child = requests[1].json();
  EXPECT_EQ(child["messages"][0]["content"], "You review.");
  EXPECT_EQ(child["messages"].back()["content"], "review the diff");
  const auto parent = requests[2].json();
  bool found = false;
  for (const auto& message : parent["messages"]) {
    if (message.value("tool_call_id", "") == "call_d") {
      EXPECT_EQ(message["content"], "Looks fine.");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zentova::app::native_runtime
