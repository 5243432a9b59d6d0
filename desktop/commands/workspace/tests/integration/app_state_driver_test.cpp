// The app-state bridge through the IPC test driver's session mode: the window's push, then the
// four agent tools through the built-in tool executor, and the event the window receives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/driver_session/driver_session.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

using nlohmann::json;
using testsupport::DriverSession;

json tool(const std::string& id, const std::string& name, json input) {
  return {{"id", id}, {"tool", {{"name", name}, {"input", std::move(input)}}}};
}

TEST(AppStateDriver, PushThenTheFourTools) {
  testsupport::TempDir dir{"zentova-app-state"};
  DriverSession session(dir, "http://127.0.0.1:9", {"--session"});
  session.send({{"id", "push"},
                {"command", "sync_agent_app_state"},
                {"args",
                 {{"state",
                   {{"overview", {{"surface", "chat"}}},
                    {"slices", {{"settings", {{"public", {{"openaiApiKey", "sk-secret"}}}}}}}}}}}});
  EXPECT_EQ(session.reply_to("push"), (json{{"id", "push"}, {"ok", nullptr}}));
  session.send({{"id", "bad"}, {"command", "sync_agent_app_state"}, {"args", {{"state", "x"}}}});
  EXPECT_EQ(session.reply_to("bad")["error"], "app state payload must be a JSON object");

  session.send(tool("overview", "app_state_overview", json::object()));
  const json overview =
      json::parse(session.reply_to("overview")["ok"]["output"].get<std::string>());
  EXPECT_EQ(overview["overview"]["surface"], "chat");
  EXPECT_EQ(overview["capabilities"]["appActionDispatchAvailable"], true);

  session.send(tool("get", "app_state_get", {{"path", "slices.settings.public"}}));
  auto got = session.reply_to("get")["ok"];
  EXPECT_EQ(json::parse(got["output"].get<std::string>())["value"]["openaiApiKey"], "[redacted]");
  EXPECT_THAT(got["output"].get<std::string>(), testing::Not(testing::HasSubstr("sk-secret")));

  session.send(tool("search", "app_action_search", {{"feature", "settings"}}));
  EXPECT_EQ(json::parse(session.reply_to("search")["ok"]["output"].get<std::string>())["count"], 2);

  session.send(
      tool("yolo", "app_action_dispatch",
           {{"command",
             {{"type", "settings.update"}, {"key", "toolApprovalMode"}, {"value", "yolo"}}}}));
  auto refused = session.reply_to("yolo")["ok"];
  EXPECT_TRUE(refused["isError"].get<bool>());
  EXPECT_EQ(json::parse(refused["output"].get<std::string>())["error"],
            "Setting 'toolApprovalMode' can only be changed by the user in Settings.");

  session.send(tool("go", "app_action_dispatch",
                    {{"command", {{"type", "agent_studio.navigate"}, {"section", "tasks"}}}}));
  auto dispatched = session.reply_to("go")["ok"];
  EXPECT_FALSE(dispatched["isError"].get<bool>());
  EXPECT_EQ(json::parse(dispatched["output"].get<std::string>())["status"], "dispatched");
  session.close();
  session.drain();

  std::vector<json> commands;
  for (const auto& line : session.lines()) {
    if (line.value("event", json()) == "agent-app-control:command") {
      commands.push_back(json::parse(line["payload"].get<std::string>()));
    }
  }
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]["command"],
            (json{{"section", "tasks"}, {"type", "agent_studio.navigate"}}));
  EXPECT_THAT(commands[0]["commandId"].get<std::string>(), testing::StartsWith("backend_"));
}

TEST(SessionTodosDriver, PlansInKeyOrderAndARefusedSaveChangesNothing) {
  testsupport::TempDir dir{"zentova-todos-driver"};
  DriverSession session(dir, "http://127.0.0.1:9", {"--session"});
  const json todos = json::array(
      {{{"id", "1"}, {"content", "Write \u00e9t\u00e9"}, {"status", "weird"}, {"extra", 1}}});
  for (const char* id : {"b", "a", "B"}) {
    session.send({{"id", id},
                  {"command", "save_zentova_session_todos"},
                  {"args", {{"sessionId", id}, {"todos", todos}}}});
    EXPECT_EQ(session.reply_to(id)["ok"], nullptr);
  }
  session.send({{"id", "load"}, {"command", "load_zentova_session_todos"}});
  const json loaded = session.reply_to("load")["ok"];
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0]["sessionId"], "B");
  EXPECT_EQ(loaded[2]["sessionId"], "b");
  EXPECT_EQ(loaded[0]["todos"][0],
            (json{{"content", "Write \u00e9t\u00e9"}, {"id", "1"}, {"status", "weird"}}));

  const auto file = dir.path() / ".zentova" / "v1" / "zentova-session-todos" / "session_todos.json";
  std::ifstream in(file);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Saving what was loaded rewrites the same bytes (apart from the time stamp of that plan).
  session.send({{"id", "missing"},
                {"command", "save_zentova_session_todos"},
                {"args", {{"sessionId", "x"}, {"todos", json::array({{{"id", "1"}}})}}}});
  EXPECT_THAT(session.reply_to("missing")["error"].get<std::string>(),
              testing::HasSubstr("missing field `content`"));
  std::ifstream again(file);
  const std::string after((std::istreambuf_iterator<char>(again)),
                          std::istreambuf_iterator<char>());
  EXPECT_EQ(after, before);
  session.send({{"id", "blank"},
                {"command", "save_zentova_session_todos"},
                {"args", {{"sessionId", " "}, {"todos", todos}}}});
  EXPECT_EQ(session.reply_to("blank")["error"],
            "Invalid input: session_id must be non-empty to persist a plan");
  session.close();
  session.drain();
}

TEST(WorkspaceDriver, SaveLoadRoundTripAndARefusedState) {
  testsupport::TempDir dir{"zentova-workspace-driver"};
  DriverSession session(dir, "http://127.0.0.1:9", {"--session"});
  session.send({{"id", "empty"}, {"command", "load_zentova_workspace"}});
  EXPECT_EQ(session.reply_to("empty")["ok"], nullptr);

  const json state = json::parse(R"({
    "channels": [{"conversations": [{"path": "/w", "chatKind": "zentova_window", "archived": false,
                                     "tags": ["x"], "projectId": "p1", "titleSource": "manual",
                                     "title": "T", "id": "c1"}],
                  "agentRefs": [{"color": "gold", "label": "Zen", "source": "local", "id": "a1"}],
                  "name": "General", "kind": "dm", "id": "ch1"}],
    "projects": [{"archived": false, "isDefault": true, "path": "/w", "name": "Main", "id": "p1",
                  "workspaceTarget": {"path": "/w", "kind": "local"}}],
    "activeConversationId": "c1", "activeChannelId": "ch1", "activeProjectId": "p1"})");
  session.send(
      {{"id", "save"}, {"command", "save_zentova_workspace"}, {"args", {{"state", state}}}});
  const json saved = session.reply_to("save")["ok"];
  EXPECT_EQ(saved["version"], 1);
  session.send({{"id", "load"}, {"command", "load_zentova_workspace"}});
  EXPECT_EQ(session.reply_to("load")["ok"], saved);

  const auto file = dir.path() / ".zentova" / "v1" / "zentova-workspace" / "workspace.json";
  std::ifstream in(file);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(before, testing::StartsWith("{\n  \"version\": 1,\n  \"updatedAt\": "));

  json broken = state;
  broken["channels"][0]["conversations"][0]["projectId"] = "p9";
  session.send(
      {{"id", "bad"}, {"command", "save_zentova_workspace"}, {"args", {{"state", broken}}}});
  EXPECT_EQ(session.reply_to("bad")["error"],
            "Invalid input: Zentova workspace conversation 'c1' references unknown project 'p9'");
  broken.erase("channels");
  session.send(
      {{"id", "unread"}, {"command", "save_zentova_workspace"}, {"args", {{"state", broken}}}});
  EXPECT_EQ(session.reply_to("unread")["error"],
            "invalid args `state` for command `save_zentova_workspace`: missing field `channels`");
  std::ifstream again(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
            before);
  session.close();
  session.drain();
}

}  // namespace
}  // namespace zentova::commands
