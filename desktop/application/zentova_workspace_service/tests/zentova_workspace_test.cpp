#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/fs/atomic_write.hpp"
#include "desktop/application/zentova_workspace_service/zentova_workspace_service.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::workspace {
namespace {

using infra::workspace::read_state_value;
using infra::workspace::read_workspace_text;
using nlohmann::json;

// The smallest state that keeps every rule.
json valid_state() {
  return json::parse(R"({
    "activeProjectId": "p1", "activeChannelId": "ch1", "activeConversationId": "c1",
    "projects": [{"id": "p1", "name": "Main", "path": "/work", "isDefault": true, "archived": false}],
    "channels": [{"id": "ch1", "kind": "public", "name": "General",
                  "agentRefs": [{"id": "a1", "source": "builtin", "label": "Zen", "color": "mint"}],
                  "conversations": [{"id": "c1", "title": "Hello", "titleSource": "message",
                                     "projectId": "p1", "tags": [], "archived": false,
                                     "chatKind": "zentova_window", "path": "/work"}]}]
  })");
}

json space(const std::string& id) {
  return {{"id", id}, {"name", "Space " + id}, {"archived", false}};
}

std::string check(const json& state) {
  auto read = read_state_value(state);
  if (!read) return "read: " + read.error();
  auto checked = validate_workspace_state(*read);
  return checked ? std::string("ok") : checked.error().to_string();
}

TEST(WorkspaceValidation, RuleTable) {
  using Edit = std::function<void(json&)>;
  struct Case {
    const char* message;
    Edit edit;
  };
  const std::vector<Case> cases = {
      {"Zentova workspace active project id must be non-empty",
       [](json& s) {
         s["activeProjectId"] = "  ";
         s["projects"] = json::array();
       }},
      {"Zentova workspace must include at least one project",
       [](json& s) {
         s["projects"] = json::array();
         s["channels"] = json::array();
       }},
      {"Zentova workspace must include at least one channel",
       [](json& s) { s["channels"] = json::array(); }},
      {"Zentova workspace project 'p1' is duplicated",
       [](json& s) { s["projects"].push_back(s["projects"][0]); }},
      {"Zentova workspace active project 'px' is not in projects",
       [](json& s) { s["activeProjectId"] = "px"; }},
      {"Zentova workspace project workspace target remote target path is invalid",
       [](json& s) {
         s["projects"][0]["workspaceTarget"] = {{"kind", "remote"},
                                                {"targetId", "t"},
                                                {"label", "l"},
                                                {"host", "h"},
                                                {"remotePath", "srv/app"}};
       }},
      {"Zentova workspace project workspace target remote target path is invalid",
       [](json& s) {
         s["projects"][0]["workspaceTarget"] = {{"remotePath", "/srv/a\tpp"},
                                                {"targetId", "t"},
                                                {"label", "l"},
                                                {"host", "h"},
                                                {"kind", "remote"}};
       }},
      {"Zentova workspace Space 's1' has invalid color 'Rose'",
       [](json& s) {
         s["spaces"] = {space("s1")};
         s["spaces"][0]["color"] = "Rose";
       }},
      {"Zentova workspace Space 's1' has invalid color '#a1b2c'",
       [](json& s) {
         s["spaces"] = {space("s1")};
         s["spaces"][0]["color"] = "#a1b2c";
       }},
      {"Zentova workspace Space 's1' has invalid color ''",
       [](json& s) {
         s["spaces"] = {space("s1")};
         s["spaces"][0]["color"] = nullptr;
       }},
      {"Zentova workspace Space 's1' has invalid theme 'Night'",
       [](json& s) {
         s["spaces"] = {space("s1")};
         s["spaces"][0]["theme"] = "Night";
       }},
      {"Zentova workspace Space 's1' material intensity must be 0-100",
       [](json& s) {
         s["spaces"] = {space("s1")};
         s["spaces"][0]["materialIntensity"] = 101;
       }},
      {"Zentova workspace active Space 's1' is archived",
       [](json& s) {
         s["spaces"] = {space("s1")};
         s["spaces"][0]["archived"] = true;
         s["activeSpaceId"] = "s1";
       }},
      {"Zentova workspace active Space 's2' is not in non-archived Spaces",
       [](json& s) {
         s["spaces"] = {space("s1")};
         s["activeSpaceId"] = "s2";
       }},
      {"Zentova workspace Space 's1' references unknown project 'p9'",
       [](json& s) {
         s["spaces"] = {space("s1")};
         s["spaces"][0]["projectLinks"] = {{{"projectId", "p9"}}};
       }},
      {"Zentova workspace skill scope ' docs ' is duplicated",
       [](json& s) {
         s["resourceScopes"]["skillScopes"] = {{{"skillRef", "Docs"}}, {{"skillRef", " docs "}}};
       }},
      {"Zentova workspace skill scope mode 'All' is invalid",
       [](json& s) {
         s["resourceScopes"]["skillScopes"] = {{{"skillRef", "a"}, {"scope", {{"mode", "All"}}}}};
       }},
      {"Zentova workspace skill scope Space 'S1' is duplicated",
       [](json& s) {
         s["resourceScopes"]["skillScopes"] = {
             {{"skillRef", "a"}, {"scope", {{"mode", "all"}, {"spaceIds", {"s1", "S1"}}}}}};
       }},
      {"Zentova workspace MCP server scope 'İX' is duplicated",
       [](json& s) {
         s["resourceScopes"]["mcpServerScopes"] = {{{"serverName", "i̇x"}}, {{"serverName", "İX"}}};
       }},
      {"Zentova workspace channel 'ch1' must include at least one agent ref",
       [](json& s) { s["channels"][0]["agentRefs"] = json::array(); }},
      {"Zentova workspace agent ref color must be non-empty",
       [](json& s) { s["channels"][0]["agentRefs"][0]["color"] = ""; }},
      {"Zentova workspace channel 'ch1' active agent 'zz' is not in agent refs",
       [](json& s) { s["channels"][0]["activeAgentRefId"] = "zz"; }},
      {"Zentova workspace conversation 'c1' references unknown project 'p9'",
       [](json& s) { s["channels"][0]["conversations"][0]["projectId"] = "p9"; }},
      {"Zentova workspace conversation 'c1' is duplicated",
       [](json& s) {
         json second = s["channels"][0];
         second["id"] = "ch2";
         s["channels"].push_back(second);
       }},
      {"Zentova workspace conversation worktree status must be non-empty",
       [](json& s) {
         s["channels"][0]["conversations"][0]["worktree"] = {
             {"repositoryRoot", "/r"}, {"path", "/w"}, {"status", " "}};
       }},
      {"Zentova workspace active channel 'chx' is not in channels",
       [](json& s) { s["activeChannelId"] = "chx"; }},
      {"Zentova workspace active conversation 'cx' is not in conversations",
       [](json& s) { s["activeConversationId"] = "cx"; }},
      {"Zentova workspace active conversation 'c1' is not in active channel 'ch1'",
       [](json& s) {
         json second = s["channels"][0];
         second["id"] = "ch2";
         s["channels"].push_back(second);
         s["channels"][0]["conversations"][0]["id"] = "c0";
       }},
  };
  EXPECT_EQ(check(valid_state()), "ok");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    json state = valid_state();
    c.edit(state);
    EXPECT_EQ(check(state), std::string("Invalid input: ") + c.message);
  }
  // What passes: "p1" and "P1", a hex colour of mixed case, an intensity of 100, "/srv/app".
  json passing = valid_state();
  passing["projects"].push_back(passing["projects"][0]);
  passing["projects"][1]["id"] = "P1";
  passing["spaces"] = {space("s1")};
  passing["spaces"][0]["color"] = "#a1B2c3";
  passing["spaces"][0]["materialIntensity"] = 100;
  passing["projects"][0]["workspaceTarget"] = {{"kind", "remote"},
                                               {"targetId", "t"},
                                               {"label", "l"},
                                               {"host", "h"},
                                               {"remotePath", "/srv/app"}};
  EXPECT_EQ(check(passing), "ok");
}

TEST(WorkspaceRecords, ReadingFaults) {
  struct Case {
    const char* expected;  // the reader's text starts with it
    std::function<void(json&)> edit;
  };
  const std::vector<Case> cases = {
      {"missing field `channels`", [](json& s) { s.erase("channels"); }},
      {"invalid type: null", [](json& s) { s["activeProjectId"] = nullptr; }},
      {"invalid type: null", [](json& s) { s["spaces"] = nullptr; }},
      {"missing field `isDefault`", [](json& s) { s["projects"][0].erase("isDefault"); }},
      {"missing field `id`",
       [](json& s) {
         s["projects"][0].erase("id");
         s["projects"][0].erase("archived");
       }},
      {"missing field `archived`",
       [](json& s) {
         s["spaces"] = {{{"id", "s"}, {"name", "n"}}};
       }},
      {"missing field `kind`",
       [](json& s) { s["projects"][0]["workspaceTarget"] = json::object(); }},
      {"unknown variant `Local`",
       [](json& s) {
         s["projects"][0]["workspaceTarget"] = {{"kind", "Local"}, {"path", "/"}};
       }},
      {"invalid value",
       [](json& s) {
         s["projects"][0]["workspaceTarget"] = {{"kind", "remote"},  {"targetId", "t"},
                                                {"label", "l"},      {"host", "h"},
                                                {"remotePath", "/"}, {"port", 65536}};
       }},
      {"unknown variant `File`",
       [](json& s) {
         s["spaces"] = {{{"id", "s"},
                         {"name", "n"},
                         {"archived", false},
                         {"documentSources",
                          {{{"id", "d"}, {"kind", "File"}, {"label", "l"}, {"value", "v"}}}}}};
       }},
      {"invalid value",
       [](json& s) {
         s["spaces"] = {
             {{"id", "s"}, {"name", "n"}, {"archived", false}, {"materialIntensity", 256}}};
       }},
      {"missing field `tags`", [](json& s) { s["channels"][0]["conversations"][0].erase("tags"); }},
      {"unknown variant `Message`",
       [](json& s) { s["channels"][0]["conversations"][0]["titleSource"] = "Message"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    json state = valid_state();
    c.edit(state);
    auto read = read_state_value(state);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), testing::StartsWith(c.expected));
  }
  const std::string doubled =
      R"({"version":1,"updatedAt":"x","state":)" + valid_state().dump() + R"(,"state":{}})";
  EXPECT_THAT(read_workspace_text(doubled).error(), testing::StartsWith("duplicate field `state`"));
}

TEST(WorkspaceRecords, DefaultsAreWrittenBackInCanonicalOrder) {
  json state = valid_state();
  state["spaces"] = {{{"archived", false},
                      {"name", "n"},
                      {"id", "s"},
                      {"colorPoint", {{"y", 7}}},
                      {"createdAt", nullptr},
                      {"description", 5}}};
  state["projects"][0]["settings"] = "abc";
  state["projects"][0]["pinned"] = nullptr;
  state["channels"][0]["conversations"][0]["workspaceTarget"] = {
      {"path", "/w"}, {"host", "h"}, {"kind", "local"}};
  state["resourceScopes"] = {{"skillScopes", {{{"skillRef", "a"}}}}};
  state["extra"] = true;
  auto read = read_state_value(state);
  ASSERT_TRUE(read) << read.error();
  const auto out = infra::workspace::to_json(*read);
  EXPECT_FALSE(out.contains("activeSpaceId"));
  EXPECT_EQ(out["chatSessionId"], nullptr);
  EXPECT_FALSE(out.contains("extra"));
  EXPECT_FALSE(out["projects"][0].contains("pinned"));
  EXPECT_EQ(
      out["projects"][0]["settings"].dump(),
      R"({"defaultNewChatMode":"project","instructions":"","gitReviewInstructions":"","gitReviewWorkflowId":"","setupScript":"","cleanupScript":""})");
  EXPECT_EQ(
      out["spaces"][0].dump(),
      R"({"id":"s","name":"n","description":"","instructions":"","color":"steel","theme":"spark","translucent":true,"materialIntensity":68,"textureIntensity":42,"colorPoint":{"x":92,"y":7},"archived":false,"projectLinks":[],"documentSources":[]})");
  EXPECT_EQ(out["channels"][0]["conversations"][0]["workspaceTarget"].dump(),
            R"({"kind":"local","path":"/w"})");
  EXPECT_EQ(out["channels"][0]["description"], nullptr);
  EXPECT_EQ(
      out["resourceScopes"].dump(),
      R"({"skillScopes":[{"skillRef":"a","scope":{"mode":"selected","includeGeneral":false,"spaceIds":[]}}],"mcpServerScopes":[]})");
}

struct WorkspaceServiceFixture : testing::Test {
  testsupport::TempDir dir{"zentova-workspace"};
  ZentovaWorkspaceService service{dir.path() / "v1"};
};

TEST_F(WorkspaceServiceFixture, SaveLoadAndAFailedSaveLeavesTheFile) {
  auto none = service.load_workspace();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "v1"));

  auto saved = service.save_workspace(*read_state_value(valid_state()));
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->version, 1u);
  EXPECT_TRUE(saved->updated_at.ends_with("+00:00"));
  const std::string before = testsupport::read_file(service.file_path());
  // Loading and writing again gives the same bytes.
  auto loaded = service.load_workspace();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(infra::workspace::pretty_text(**loaded), before);

  json broken = valid_state();
  broken["projects"] = json::array();
  EXPECT_EQ(service.save_workspace(*read_state_value(broken)).error().to_string(),
            "Invalid input: Zentova workspace must include at least one project");
  EXPECT_EQ(testsupport::read_file(service.file_path()), before);

  ASSERT_TRUE(core::atomic_write(service.file_path(), "{}", 0600));
  EXPECT_THAT(service.load_workspace().error().to_string(),
              testing::StartsWith("File system error: Failed to parse Zentova workspace JSON: "
                                  "missing field `version`"));
  json seven{{"version", 7}, {"updatedAt", "t"}, {"state", valid_state()}};
  ASSERT_TRUE(core::atomic_write(service.file_path(), seven.dump(), 0600));
  EXPECT_EQ((*service.load_workspace())->version, 7u);
}

}  // namespace
}  // namespace zentova::app::workspace
