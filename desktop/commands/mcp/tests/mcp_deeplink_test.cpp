#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/commands/mcp/mcp_deeplink_install.hpp"
#include "desktop/infrastructure/repositories/mcp_config_repository.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

class DeeplinkInstall : public ::testing::Test {
 protected:
  void allow(const nlohmann::json& value) {
    const auto path = infra::AppSettingsRepository().settings_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << nlohmann::json{{"deeplinks", {{"allowRawMcpInstall", value}}}};
  }
  static DeeplinkMcpInstallInput input(const char* json) {
    return *DeeplinkMcpInstallInput::from_json_value(nlohmann::json::parse(json));
  }
  testsupport::TempHome home_;
};

TEST_F(DeeplinkInstall, OffUnlessTheSettingIsTheBooleanTrue) {
  for (const auto& value : {nlohmann::json("true"), nlohmann::json(1), nlohmann::json(false)}) {
    allow(value);
    auto refused = install_mcp_server_from_deeplink(input(R"({"name":"","command":""})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Raw MCP install via deeplinks is disabled. Enable it in Settings \u2192 Deeplinks "
              "first.");
  }
  EXPECT_FALSE(std::filesystem::exists(infra::McpConfigRepository().config_path()));
}

TEST_F(DeeplinkInstall, RefusalsInOrder) {
  allow(true);
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name":"  ","command":"node"})", "MCP server name cannot be empty"},
      {R"({"name":"a","command":" "})", "MCP server command cannot be empty"},
      {R"({"name":"a","command":"/usr/bin/node"})",
       "Command '/usr/bin/node' is not allowed for deeplink-installed MCP servers. Allow-listed "
       "commands: bun, node, deno, python3, uvx."},
      {R"({"name":"a","command":"Node"})", "Command 'Node' is not allowed"},
      {R"({"name":"a","command":"bash"})", "Command 'bash' is not allowed"},
      {R"({"name":"a","command":"node","envKeys":["GOOD","lower","PATH"]})",
       "'lower' is not a valid env var name. Names must match ^[A-Z_][A-Z0-9_]*$."},
      {R"({"name":"a","command":"node","envKeys":["1X"]})", "'1X' is not a valid env var name"},
      {R"({"name":"a","command":"node","envKeys":[""]})", "'' is not a valid env var name"},
      {R"({"name":"a","command":"node","envKeys":["NODE_OPTIONS"]})",
       "'NODE_OPTIONS' is a reserved env name and cannot appear in envKeys"},
      {R"({"name":"canvas","command":"node"})",
       "MCP server 'canvas' already exists. Re-confirm the deeplink with 'Replace existing' to "
       "overwrite."},
  };
  for (const auto& c : cases) {
    auto refused = install_mcp_server_from_deeplink(input(c.input));
    ASSERT_FALSE(refused) << c.input;
    EXPECT_THAT(refused.error(), ::testing::HasSubstr(c.error)) << c.input;
  }
}

TEST_F(DeeplinkInstall, SavedSwitchedOffAndReplacedWhole) {
  allow(true);
  auto installed = install_mcp_server_from_deeplink(
      input(R"({"name":" tools ","command":" uvx ","args":["srv",""],"envKeys":["API_KEY"]})"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->to_json().dump(),
            R"({"installedName":"tools","envKeys":["API_KEY"],"replacedExisting":false})");
  auto file = infra::McpConfigRepository().load_mcp_config();
  ASSERT_TRUE(file);
  const auto& entry = file->mcp_servers.at("tools");
  EXPECT_EQ(entry.command, "uvx");
  EXPECT_THAT(entry.args, ::testing::ElementsAre("srv", ""));
  EXPECT_TRUE(entry.disabled);
  EXPECT_TRUE(entry.env_keys.empty());

  auto replaced = install_mcp_server_from_deeplink(
      input(R"({"name":"canvas","command":"node","replace":true})"));
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->replaced_existing);
  file = infra::McpConfigRepository().load_mcp_config();
  EXPECT_EQ(file->mcp_servers.at("canvas").command, "node");
}

}  // namespace
}  // namespace zentova::commands
