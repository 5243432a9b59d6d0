#include "desktop/commands/mcp/mcp_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/infrastructure/mcp/mcp_manager.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

using infra::mcp::McpContent;
using infra::mcp::McpToolResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(McpCommandRules, RenderingToolResults) {
  McpToolResult result;
  EXPECT_EQ(render_mcp_tool_result(result), "");
  result.content = {McpContent::make_text("Echo: hi"),
                    McpContent::make_image(std::string(12, 'A'), "image/png"),
                    McpContent::make_resource("demo://r/1", std::nullopt),
                    McpContent::make_resource("demo://r/2", "body")};
  EXPECT_EQ(render_mcp_tool_result(result),
            "Echo: hi\n[Image: 12 bytes, type: image/png]\n[Resource: demo://r/1]\nbody");
}

TEST(McpCommandRules, NameOrder) {
  std::vector<std::string> names = {"beta", "ab", "Foo", "alpha", "abc", "foo", "Beta", "a_b"};
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return compare_mcp_server_names(a, b) < 0; });
  EXPECT_THAT(names, ElementsAre("a_b", "ab", "abc", "alpha", "Beta", "beta", "Foo", "foo"));
  EXPECT_EQ(compare_mcp_server_names("x", "x"), 0);
}

TEST(McpCommandRules, ServerInputReading) {
  auto list = McpServerInputList::from_json_value(nlohmann::json::parse(R"([
      {},
      {"name":"h","transport":null,"uri":null,"auth":null,"autoApprove":7,"readOnly":true},
      {"name":"w","transport":"streamableHttp","uri":"http://x","disabled":true}])"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->servers.size(), 3u);
  EXPECT_EQ(list->servers[0].name, "");
  EXPECT_FALSE(list->servers[1].config.transport);
  EXPECT_TRUE(list->servers[2].config.disabled);
  for (const char* bad : {R"([{"args":null}])", R"([{"transport":"sse"}])", R"({"name":"x"})"}) {
    EXPECT_FALSE(McpServerInputList::from_json_value(nlohmann::json::parse(bad))) << bad;
  }
}

TEST(McpCommandRules, StatusesFollowTheFirstRuleThatHolds) {
  auto& manager = infra::mcp::mcp_manager();
  manager.record_server_error("broken", "it failed");
  manager.record_server_error("off", "old failure");
  auto list = McpServerInputList::from_json_value(nlohmann::json::parse(
      R"([{"name":"broken"},{"name":"off","disabled":true},{"name":"idle"},{"name":"broken"}])"));
  ASSERT_TRUE(list);
  auto statuses = build_mcp_server_runtime_statuses(list->servers);
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[0].to_json().dump(),
            R"({"name":"broken","status":"error","error":"it failed"})");
  EXPECT_EQ(statuses[1].to_json().dump(), R"({"name":"off","status":"disabled","error":null})");
  EXPECT_EQ(statuses[2].to_json().dump(), R"({"name":"idle","status":"stopped","error":null})");
  EXPECT_EQ(statuses[3].to_json()["status"], "error");
  manager.clear_server_error("broken");
  manager.clear_server_error("off");
}

TEST(McpCommandRules, StartingAListSkipsDisabledAndMalformedEntries) {
  testsupport::TempHome home;
  auto list = McpServerInputList::from_json_value(nlohmann::json::parse(R"([
      {"name":"off","disabled":true,"command":"true"},
      {"name":"bad","transport":"streamableHttp"},
      {"name":"missing","command":"zentova-no-such-server"}])"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(start_mcp_servers_blocking(list->servers).empty());
  auto error = infra::mcp::mcp_manager().get_server_error("missing");
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, HasSubstr("Failed to start MCP server 'missing'"));
  EXPECT_FALSE(infra::mcp::mcp_manager().get_server_error("bad"));
  infra::mcp::mcp_manager().clear_server_error("missing");
}

PluginManagedMcpServerRecord declared(std::string plugin, std::string name, std::string command) {
  PluginManagedMcpServerRecord record;
  record.plugin_id = std::move(plugin);
  record.server.name = std::move(name);
  record.server.command = std::move(command);
  return record;
}

TEST(McpCommandRules, ConfiguredListMarksDeclaredServers) {
  infra::McpConfigFile file;
  file.mcp_servers["beta"].command = "b";
  file.mcp_servers["Beta"].command = "B";
  file.mcp_servers["alpha"].command = "a";
  std::set<std::string> in_file = {"beta", "Beta", "alpha"};
  std::vector<PluginManagedMcpServerRecord> declarations = {
      declared("p1", "alpha", "other"), declared("p1", "shared", "s"),
      declared("p2", "shared", "s"), declared("p3", "differs", "first"),
      declared("p4", "differs", "second")};
  merge_mcp_server_records(file, declarations);
  auto list = build_mcp_server_config_responses(file, in_file, declarations);
  std::vector<std::string> order;
  for (const auto& record : list) order.push_back(record.name);
  EXPECT_THAT(order, ElementsAre("alpha", "Beta", "beta", "differs", "shared"));
  EXPECT_EQ(list[0].config.command, "a");  // the file's entry wins
  EXPECT_FALSE(list[0].managed_by_plugin);
  EXPECT_FALSE(list[3].managed_by_plugin);  // built from the first, marked only if the last agrees
  EXPECT_EQ(list[4].managed_by_plugin, "p2");
  EXPECT_EQ(
      list[4].to_json().dump(),
      R"({"name":"shared","command":"s","args":[],"env":{},"disabled":false,"autoApprove":[],"managedByPlugin":"p2","readOnly":true})");
}

TEST(McpCommandRules, SaveDropsDeclaredServersAndTracksRemovedBuiltIns) {
  testsupport::TempHome home;
  auto loaded = load_mcp_config_file();
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 4u);
  auto records = McpServerConfigResponseList::from_json_value(nlohmann::json::parse(R"([
      {"name":"browser-use","command":"browser-use","disabled":true},
      {"name":"mine","command":"first"},
      {"name":"mine","command":"second","allowedTools":["read"]},
      {"name":"plugin","command":"p","managedByPlugin":"pkg","readOnly":false},
      {"name":"kept","readOnly":true},
      {}])"));
  ASSERT_TRUE(records) << records.error();
  ASSERT_TRUE(save_mcp_config_file(records->servers));
  auto again = load_mcp_config_file();
  ASSERT_TRUE(again);
  std::vector<std::string> names;
  for (const auto& record : *again) names.push_back(record.name);
  EXPECT_THAT(names, ElementsAre("", "browser-use", "kept", "mine"));
  EXPECT_EQ((*again)[3].config.command, "second");
  auto file = infra::McpConfigRepository().load_mcp_config();
  ASSERT_TRUE(file);
  EXPECT_THAT(file->suppressed_bundled_servers, ElementsAre("canvas", "crawl4ai", "cua-driver"));

  // Saving a built-in again takes it out of the suppressed list.
  records->servers.push_back(*McpServerConfigResponse::from_json_value(
      nlohmann::json::parse(R"({"name":"canvas","command":"canvas-mcp-server","disabled":true})")));
  ASSERT_TRUE(save_mcp_config_file(records->servers));
  file = infra::McpConfigRepository().load_mcp_config();
  EXPECT_THAT(file->suppressed_bundled_servers, ElementsAre("crawl4ai", "cua-driver"));
  EXPECT_THAT(get_mcp_config_path(), ::testing::EndsWith("/.zentova/mcp_servers.json"));
}

}  // namespace
}  // namespace zentova::commands
