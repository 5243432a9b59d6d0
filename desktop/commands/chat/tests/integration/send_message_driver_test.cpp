// Window chat turns through the IPC test driver's session mode: send_message against the fake
// model service on 127.0.0.1, its window events, and the tool approval round trip.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testsupport/driver_session/driver_session.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

using nlohmann::json;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;

constexpr const char* kConversation = "conv-1";
// A per-turn credential: it must not show in any event or log line.
constexpr const char* kTurnKey = "sk-turn-secret-4711";

struct SendMessageDriverTest : testing::Test {
  testsupport::TempDir dir{"zentova-send-message"};
  testsupport::FakeProviderServer server;

  testsupport::DriverSession start(bool fixture_tools = true) {
    std::vector<std::string> args = {"--session"};
    if (fixture_tools) args.push_back("--fixture-tools");
    testsupport::DriverSession session(
        ZENTOVA_BINARY_DIR "/desktop/tools/ipc-driver/zentova_ipc_driver", std::move(args),
        testsupport::driver_session_env(dir.path(), server.base_url()));
    EXPECT_TRUE(session.started());
    return session;
  }
};

json send_message_line(const std::string& id, json request_extra = json::object()) {
  json request = {
      {"message", "Check the fixtures"},
      {"sessionId", kConversation},
      {"provider", "openai"},
      {"modelId", "gpt-4o"},
      {"history", json::array()},
      // The read-only fixture is approved ahead; the writing one asks.
      {"settings", {{"stream_content", true}, {"approved_tools", json::array({"fixture_echo"})}}}};
  request.update(request_extra);
  return {{"id", id}, {"command", "send_message"}, {"args", {{"request", request}}}};
}

bool is_event(const json& line, std::string_view name) {
  return line.is_object() && line.value("event", json()) == name;
}

// The index of the first line matching, or the number of lines.
std::size_t index_of(const std::vector<json>& lines, const std::function<bool(const json&)>& match,
                     std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (match(lines[i])) return i;
  }
  return lines.size();
}

// Reply 1 streams its text in small fragments with short pauses, then calls both fixture tools;
// reply 2 answers "Done.".
void script_two_replies(testsupport::FakeProviderServer& server) {
  ScriptedReply first = ScriptedReply::tool_reply(
      {{"call_echo", "fixture_echo", R"({"text":"ping"})"},
       {"call_write", "fixture_write", R"({"name":"out.txt","content":"written"})"}},
      {"Le", "t ", "me", " c", "hec", "k t", "hat", "."});
  first.write_delay = std::chrono::milliseconds(2);
  server.enqueue(kOpenAiChatPath, first);
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Done."}));
}

// Runs one turn and answers the approval request with `decision`; the session's lines.
std::vector<json> run_turn_with_decision(testsupport::DriverSession& session,
                                         const std::string& decision) {
  session.send(send_message_line("1"));
  const json request =
      session.until([](const json& l) { return is_event(l, "tool-approval-request"); });
  EXPECT_FALSE(request.is_discarded());
  if (request.is_discarded()) return session.lines();
  session.send(
      {{"id", "2"},
       {"command", "approve_tool_use"},
       {"args", {{"requestId", request["payload"]["request_id"]}, {"decision", decision}}}});
  session.close();
  session.drain();
  return session.lines();
}

TEST_F(SendMessageDriverTest, ApprovedTurnStreamsCoalescedTextToolsApprovalAndPerformance) {
  script_two_replies(server);
  auto session = start();
  const auto lines = run_turn_with_decision(session, "approve");

  const std::size_t reply =
      index_of(lines, [](const json& l) { return l.value("id", json()) == "1"; });
  ASSERT_LT(reply, lines.size());
  EXPECT_EQ(lines[reply], (json{{"id", "1"}, {"ok", "Done."}}));
  EXPECT_EQ(lines[index_of(lines, [](const json& l) { return l.value("id", json()) == "2"; })],
            (json{{"id", "2"}, {"ok", nullptr}}));

  // Answer text: the first fragment at once, the rest coalesced, all before the first tool.
  const std::size_t first_tool =
      index_of(lines, [](const json& l) { return is_event(l, "tool-start"); });
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < first_tool; ++i) {
    if (is_event(lines[i], "stream-chunk")) chunks.push_back(lines[i]["payload"]["text"]);
  }
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front(), "Le");
  EXPECT_LT(chunks.size(), 8u);
  std::string streamed;
  for (const auto& chunk : chunks) streamed += chunk;
  EXPECT_EQ(streamed, "Let me check that.");

  // One usage report per model call.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const json& l) { return is_event(l, "token-usage"); }),
            2);

  // The read-only tool runs without asking and reports its time.
  const std::size_t echo_start = index_of(lines, [](const json& l) {
    return is_event(l, "tool-start") && l["payload"]["tool_call_id"] == "call_echo";
  });
  const std::size_t echo_done = index_of(lines, [](const json& l) {
    return is_event(l, "tool-complete") && l["payload"]["tool_call_id"] == "call_echo";
  });
  ASSERT_LT(echo_done, lines.size());
  EXPECT_LT(echo_start, echo_done);
  EXPECT_EQ(lines[echo_done]["payload"]["output"], "ping");
  EXPECT_TRUE(lines[echo_done]["payload"]["elapsedMs"].is_number_unsigned());

  // The mutating tool: request, decision, attribution, then it runs.
  auto write_event = [&](std::string_view name, std::size_t from = 0) {
    return index_of(
        lines,
        [&](const json& l) {
          return is_event(l, name) && l["payload"].value("tool_call_id", json()) == "call_write";
        },
        from);
  };
  // The command's decision event and the turn's attribution come from two threads, in either
  // order; the tool starts only after the attribution.
  const std::size_t asked = write_event("tool-approval-request");
  const std::size_t decided = write_event("tool-approval-decision", asked);
  const std::size_t attributed = write_event("tool-approval-attribution", asked);
  const std::size_t started = write_event("tool-start", attributed);
  const std::size_t completed = write_event("tool-complete", started);
  EXPECT_LT(decided, lines.size());
  ASSERT_LT(completed, lines.size());
  EXPECT_EQ(lines[asked]["payload"]["is_mutating"], true);
  EXPECT_EQ(lines[attributed]["payload"]["mode"], "user_prompt");
  EXPECT_EQ(lines[attributed]["payload"]["decision"], "allow");
  EXPECT_EQ(testsupport::read_file(dir.path() / "out.txt"), "written");

  const std::size_t performance =
      index_of(lines, [](const json& l) { return is_event(l, "response-performance"); });
  EXPECT_LT(performance, reply);

  // The per-turn key appears in no event and no log line.
  for (const auto& line : lines) {
    EXPECT_EQ(line.dump().find(kTurnKey), std::string::npos) << line.dump();
  }
  const std::string log = testsupport::read_file(dir.path() / "zentova.log");
  EXPECT_NE(log.find("Chat request: conversation_id=conv-1, window=main, agent_name=Zentova"),
            std::string::npos);
  EXPECT_NE(log.find("Response performance: conversation_id=conv-1"), std::string::npos);
  EXPECT_EQ(log.find(kTurnKey), std::string::npos);

  // The model got the standard system prompt for this working folder.
  const json first_request = server.requests_for(kOpenAiChatPath).at(0).json();
  EXPECT_EQ(first_request["messages"][0]["role"], "system");
  const std::string prompt = first_request["messages"][0]["content"];
  EXPECT_THAT(prompt, testing::StartsWith("You are an autonomous AI agent."));
  EXPECT_THAT(prompt, testing::HasSubstr("- CWD: " + dir.path().string() + "\n- Platform: linux"));

  // Every event of the turn names its conversation.
  for (const auto& line : lines) {
    if (!line.contains("event")) continue;
    EXPECT_EQ(line["payload"].value("session_id", json()), kConversation) << line.dump();
  }
}

TEST_F(SendMessageDriverTest, DeniedToolIsNotRunAndTheModelIsTold) {
  script_two_replies(server);
  auto session = start();
  const auto lines = run_turn_with_decision(session, "deny");

  EXPECT_EQ(lines[index_of(lines, [](const json& l) { return l.value("id", json()) == "1"; })],
            (json{{"id", "1"}, {"ok", "Done."}}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.txt"));
  const std::size_t denied = index_of(lines, [](const json& l) {
    return is_event(l, "tool-denied") && l["payload"]["tool_call_id"] == "call_write";
  });
  ASSERT_LT(denied, lines.size());
  const auto second = server.requests_for(kOpenAiChatPath).at(1).json().dump();
  EXPECT_THAT(second, testing::HasSubstr("was not approved by the user"));
}

TEST_F(SendMessageDriverTest, StopAgentCancelsThePendingApproval) {
  script_two_replies(server);
  auto session = start();
  session.send(send_message_line("1"));
  const json request =
      session.until([](const json& l) { return is_event(l, "tool-approval-request"); });
  ASSERT_FALSE(request.is_discarded());
  session.send(
      {{"id", "2"}, {"command", "stop_agent"}, {"args", {{"conversationId", kConversation}}}});
  EXPECT_EQ(session.reply_to("2"), (json{{"id", "2"}, {"ok", nullptr}}));
  // The stopped turn may answer before or after the stop command does.
  auto answered = [](const json& l) { return l.value("id", json()) == "1"; };
  const auto& seen = session.lines();
  const json reply = std::any_of(seen.begin(), seen.end(), answered)
                         ? *std::find_if(seen.begin(), seen.end(), answered)
                         : session.until(answered);
  EXPECT_TRUE(reply.contains("ok") || reply.contains("error")) << reply.dump();
  // The request is no longer pending: answering it now finds nothing.
  session.send(
      {{"id", "3"},
       {"command", "approve_tool_use"},
       {"args", {{"requestId", request["payload"]["request_id"]}, {"decision", "approve"}}}});
  EXPECT_EQ(session.reply_to("3")["error"]["code"], "not_found");
  session.close();
  session.drain();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.txt"));
}

TEST_F(SendMessageDriverTest, WindowTurnsHaveTheBuiltInTools) {
  std::filesystem::create_directories(dir.path() / "project");
  std::ofstream(dir.path() / "project" / "in.txt") << "source text";
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call_read", "read_file", R"({"path":"in.txt"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Read it."}));
  auto session = start(/*fixture_tools=*/false);
  session.send(
      send_message_line("1", {{"workingDir", (dir.path() / "project").string()},
                              {"settings", {{"approved_tools", json::array({"read_file"})}}}}));
  EXPECT_EQ(session.reply_to("1"), (json{{"id", "1"}, {"ok", "Read it."}}));
  session.close();
  session.drain();
  const auto& lines = session.lines();
  const std::size_t done =
      index_of(lines, [](const json& l) { return is_event(l, "tool-complete"); });
  ASSERT_LT(done, lines.size());
  EXPECT_THAT(lines[done]["payload"]["output"].get<std::string>(),
              testing::HasSubstr("source text"));
  const json first = server.requests_for(kOpenAiChatPath).at(0).json();
  bool offered = false;
  for (const auto& tool : first["tools"]) {
    if (tool["function"]["name"] == "read_file") offered = true;
  }
  EXPECT_TRUE(offered);
}

TEST_F(SendMessageDriverTest, TextBeforeACutConnectionReachesTheWindowBeforeTheError) {
  ScriptedReply cut = ScriptedReply::text_reply({"Hel", "lo"});
  cut.omit_done = true;
  cut.cut_connection = true;
  server.enqueue(kOpenAiChatPath, cut);
  auto session = start();
  session.send(send_message_line("1"));
  session.close();
  session.drain();
  const auto& lines = session.lines();
  const std::size_t reply =
      index_of(lines, [](const json& l) { return l.value("id", json()) == "1"; });
  ASSERT_LT(reply, lines.size());
  EXPECT_TRUE(lines[reply].contains("error")) << lines[reply].dump();
  std::string streamed;
  for (std::size_t i = 0; i < reply; ++i) {
    if (is_event(lines[i], "stream-chunk"))
      streamed += lines[i]["payload"]["text"].get<std::string>();
  }
  EXPECT_EQ(streamed, "Hello");
}

TEST_F(SendMessageDriverTest, RefusedRequestsAndWorkspaceErrorsSendNoEvent) {
  auto session = start();
  session.send(
      {{"id", "1"}, {"command", "send_message"}, {"args", {{"request", {{"message", "x"}}}}}});
  session.send(send_message_line("2", {{"workingDir", (dir.path() / "missing").string()}}));
  session.send(send_message_line("3", {{"provider", "acp"}}));
  session.close();
  session.drain();
  std::map<std::string, json> replies;
  for (const auto& line : session.lines()) {
    EXPECT_FALSE(line.contains("event")) << line.dump();
    if (line.contains("id")) replies[line["id"]] = line;
  }
  EXPECT_EQ(replies["1"]["error"],
            "invalid args `request` for command `send_message`: missing field `sessionId`");
  EXPECT_EQ(replies["2"]["error"],
            "Working directory does not exist: " + (dir.path() / "missing").string());
  EXPECT_EQ(replies["3"]["error"], "The ACP chat route is not available yet in this build.");
  EXPECT_TRUE(server.requests_for(kOpenAiChatPath).empty());
}

}  // namespace
}  // namespace zentova::commands
