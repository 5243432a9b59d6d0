#include "desktop/application/app_state_service/app_state_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::app_state {
namespace {

using nlohmann::json;

struct AppStateFixture : testing::Test {
  testsupport::TempHome home;
  platform::RecordingEventSink events;
  platform::EventSink* sink = &events;
  AppStateService service{{[this] { return sink; }, nullptr, std::chrono::milliseconds(1)}};

  json get(const std::string& path) {
    return json::parse(service.get_path_for_tool({{"path", path}}));
  }
  json dispatch(json input) { return json::parse(service.dispatch_action_for_tool(input)); }
  json search(json input) { return json::parse(service.search_actions_for_tool(input)); }
};

TEST_F(AppStateFixture, PathRules) {
  EXPECT_EQ(get("overview"),
            (json{{"path", "overview"},
                  {"value", {{"status", "uninitialized"}, {"surface", "unknown"}}}}));
  EXPECT_EQ(get("slices.chat")["note"], "Path not present in current app state cache");
  ASSERT_FALSE(service.sync_for_tooling(
      {{"activity", {{"latest", "x"}}},
       {"overview", {{"a", 1}}},
       {"slices", {{"chat", {{"messages", {"m0", "m1"}}}}, {"ui", {{"panel", {{"width", 3}}}}}}}}));
  struct Case {
    const char* path;
    json expected_value;  // discarded: refused; null: absent
  };
  const std::vector<Case> cases = {
      {"slices", json::value_t::discarded},
      {"slices.chatroom", json::value_t::discarded},
      {"  ", json::value_t::discarded},
      {"slices.ui.panel.width", 3},
      {"overview.", {{"a", 1}}},
      {"activity..latest", "x"},
      {"slices.chat.messages.0", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const json out = get(c.path);
    if (c.expected_value.is_discarded()) {
      EXPECT_TRUE(out.contains("error"));
      EXPECT_EQ(out["availablePaths"].size(), 9u);
    } else if (c.expected_value.is_null()) {
      EXPECT_EQ(out["value"], nullptr);
      EXPECT_TRUE(out.contains("note"));
    } else {
      EXPECT_EQ(out["value"], c.expected_value);
    }
  }
  EXPECT_EQ(get("  ")["error"], "Missing required parameter: path");
}

TEST_F(AppStateFixture, PushRefusalsAndSecretsMasked) {
  for (json bad : {json::array(), json("s"), json(nullptr)}) {
    EXPECT_EQ(service.sync_for_tooling(bad), "app state payload must be a JSON object");
  }
  EXPECT_EQ(get("overview")["value"]["status"], "uninitialized");
  json settings_slice;
  settings_slice["public"] = {
      {"openaiApiKey", "sk-live-123"}, {"theme", "dark"}, {"emptyToken", ""}};
  settings_slice["telemetryOtelHeaders"] = "authorization=Bearer abc";
  json pushed;
  pushed["slices"]["settings"] = settings_slice;
  ASSERT_FALSE(service.sync_for_tooling(pushed));
  const json settings = get("slices.settings")["value"];
  EXPECT_EQ(settings["public"]["openaiApiKey"], "[redacted]");
  EXPECT_EQ(settings["public"]["emptyToken"], "");
  EXPECT_EQ(settings["public"]["theme"], "dark");
  EXPECT_EQ(settings["telemetryOtelHeaders"], "authorization=[redacted]");
  ASSERT_FALSE(service.sync_for_tooling(json::object()));
  const json overview = json::parse(service.overview_for_tool());
  EXPECT_EQ(overview["overview"], json::object());
  EXPECT_EQ(overview["activity"], json::object());
  EXPECT_EQ(overview["capabilities"]["appActionDispatchAvailable"], true);
}

TEST_F(AppStateFixture, SearchFiltersAndFeatures) {
  auto agent_studio = search({{"feature", "AGENT_STUDIO "}});
  EXPECT_EQ(agent_studio["count"], 9);
  EXPECT_EQ(agent_studio["feature"], "agent_studio");
  EXPECT_EQ(agent_studio["availableFeatures"],
            (json{"agent_studio", "architecture_diagram", "extensions", "settings"}));
  EXPECT_EQ(search({{"feature", "agent"}})["count"], 0);
  EXPECT_EQ(search({{"approved_only", "true"}})["approvedOnly"], false);
  auto diagram = search({{"query", " MERMAID "}});
  ASSERT_EQ(diagram["count"], 1);
  EXPECT_EQ(diagram["results"][0]["type"], "architecture_diagram.open");
  // An empty catalogue in the snapshot leaves nothing to find or dispatch.
  ASSERT_FALSE(service.sync_for_tooling(
      {{"slices", {{"agentAppControl", {{"commandCatalog", json::array()}}}}}}));
  EXPECT_EQ(search(json::object())["count"], 0);
  auto unknown = dispatch({{"command", {{"type", "settings.update"}}}});
  EXPECT_EQ(unknown["error"], "Unknown app action type 'settings.update'");
  EXPECT_EQ(unknown["availableTypes"], json::array());
}

TEST_F(AppStateFixture, ApprovalSources) {
  // Settings file first when the snapshot has no list; the legacy type is never approved.
  ASSERT_TRUE(infra::AppSettingsRepository().save(
      {{"agentAppControlApprovedCommandTypes",
        {"agent_studio.navigate", "lumtap.workspace.apply_response"}}}));
  EXPECT_EQ(approved_command_types_from_cache_or_defaults(json::object()),
            (std::vector<std::string>{"agent_studio.navigate"}));
  auto refused = dispatch({{"command", {{"type", "architecture_diagram.open"}}}});
  EXPECT_EQ(refused["error"], "Command type 'architecture_diagram.open' is not approved");
  // An empty list in the snapshot approves nothing, whatever the file says.
  ASSERT_FALSE(service.sync_for_tooling(
      {{"slices",
        {{"settings", {{"public", {{"agentAppControlApprovedCommandTypes", json::array()}}}}}}}}));
  EXPECT_EQ(dispatch({{"command", {{"type", "agent_studio.navigate"}}}})["approvedTypes"],
            json::array());
}

TEST_F(AppStateFixture, SettingsCommandsCannotRaiseTheAgentsPermissions) {
  struct Case {
    json command;
    std::optional<std::string> refused_key;
  };
  const std::vector<Case> cases = {
      {{{"type", "settings.update"}, {"key", "toolApprovalMode"}, {"value", "yolo"}},
       "toolApprovalMode"},
      {{{"type", "settings.batch_update"}, {"updates", {{"theme", "dark"}, {"shellApproval", {}}}}},
       "shellApproval"},
      {{{"type", "settings.update"}, {"key", "agentAppControlApprovedCommandTypes"}},
       "agentAppControlApprovedCommandTypes"},
      {{{"type", "settings.batch_update"}, {"updates", json::array({{{"key", "approvedTools"}}})}},
       "approvedTools"},
      {{{"type", "settings.update"}, {"key", "toolApprovalAgent"}}, "toolApprovalAgent"},
      {{{"type", "settings.update"}, {"key", "anthropicApiKey"}, {"value", "k"}},
       "anthropicApiKey"},
      {{{"type", "settings.update"}, {"key", "theme"}, {"value", "dark"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.dump());
    for (bool dry_run : {true, false}) {
      const json out = dispatch({{"command", c.command}, {"dry_run", dry_run}});
      if (c.refused_key) {
        EXPECT_EQ(out, (json{{"commandType", c.command["type"]},
                             {"error", "Setting '" + *c.refused_key +
                                           "' can only be changed by the user in Settings."}}));
      } else {
        EXPECT_EQ(out["status"], dry_run ? "ready" : "dispatched");
      }
    }
  }
  // Only the one allowed update reached the window.
  EXPECT_EQ(events.payloads_of(kAppControlCommandEvent).size(), 1u);
}

TEST_F(AppStateFixture, DispatchEmitsAndWithoutAHandleFails) {
  auto dry = dispatch(
      {{"command", {{"type", "agent_studio.navigate"}, {"section", "tasks"}}}, {"dry_run", true}});
  EXPECT_EQ(dry["status"], "ready");
  EXPECT_TRUE(events.events().empty());

  // The bare command beside dry_run, and the command as JSON text in a fence.
  EXPECT_EQ(dispatch({{"type", "agent_studio.navigate"}})["status"], "dispatched");
  EXPECT_EQ(dispatch({{"command", "```json\n{\"type\":\"agent_studio.navigate\"}\n```"}})["status"],
            "dispatched");
  const auto payloads = events.payloads_of(kAppControlCommandEvent);
  ASSERT_EQ(payloads.size(), 2u);
  ASSERT_TRUE(payloads[0].is_string());  // the window parses the text
  const json first = json::parse(payloads[0].get<std::string>());
  const json second = json::parse(payloads[1].get<std::string>());
  EXPECT_THAT(first["commandId"].get<std::string>(), testing::MatchesRegex("backend_[0-9a-f]{32}"));
  EXPECT_NE(first["commandId"], second["commandId"]);
  EXPECT_EQ(first["source"], "assistant");
  EXPECT_EQ(first["sourceWindow"], "backend");
  EXPECT_EQ(first["command"]["type"], "agent_studio.navigate");

  EXPECT_EQ(dispatch({{"dry_run", true}})["error"], "Missing required parameter: command");
  EXPECT_EQ(dispatch({{"command", {{"type", "  "}}}})["error"],
            "Command must include a non-empty 'type' field");
  sink = nullptr;
  EXPECT_EQ(dispatch({{"command", {{"type", "agent_studio.navigate"}}}})["error"],
            "app handle not initialized for app action dispatch after one retry (command type: "
            "agent_studio.navigate). Open the Zentova desktop app to enable app-control commands.");
  // The Extensions workspace is not available yet: its write fails before anything is sent.
  EXPECT_THAT(
      dispatch({{"command",
                 {{"type", "extensions.workspace.apply_response"}, {"response", "{}"}}}})["error"]
          .get<std::string>(),
      testing::StartsWith("failed to persist Extensions workspace response: "));
}

TEST(AppStateTools, TheBuiltInToolsReachTheInstalledBridge) {
  namespace ops = infra::tools::app_state_operations;
  install_app_state_tools();
  ASSERT_FALSE(app_state_service().sync_for_tooling({{"overview", {{"surface", "chat"}}}}));
  auto got = ops::app_state_get({{"path", "overview.surface"}});
  EXPECT_FALSE(got.is_error);
  EXPECT_EQ(json::parse(got.output)["value"], "chat");
  EXPECT_TRUE(ops::app_state_get({{"path", "nope"}}).is_error);
  EXPECT_FALSE(ops::app_state_overview().is_error);
}

}  // namespace
}  // namespace zentova::app::app_state
