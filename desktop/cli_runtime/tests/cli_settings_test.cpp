#include "desktop/cli_runtime/cli_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/cli_runtime/turn_config.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli_runtime {
namespace {

using nlohmann::json;

void store_settings(const testsupport::TempHome& home, const json& value) {
  std::filesystem::create_directories(home.data_dir() / "v1");
  std::ofstream(home.data_dir() / "v1" / "app_settings.json") << value.dump();
}

TEST(CliSettingsTest, ReadingRulesTable) {
  struct Case {
    json object;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {json::object(), ""},
      {{{"showThinking", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"modelProvider", nullptr}}, "invalid type: null, expected a string"},
      {{{"awsProfile", nullptr}}, ""},
      {{{"toolApprovalMode", "always"}}, "unknown variant `always`, expected `prompt` or `yolo`"},
      {{{"acpCommand", "a"}, {"codexAcpCommand", "b"}}, "duplicate field `acpCommand`"},
      {{{"codexAcpCommand", "b"}, {"codex_acp_command", "c"}}, "duplicate field `acpCommand`"},
      {{{"windowPosition", {{"x", "anything"}}}}, ""},
      {{{"approvedTools", {1}}}, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = read_cli_app_settings(c.object);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.object.dump() << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.object.dump();
      EXPECT_EQ(read.error(), c.error);
    }
  }
  EXPECT_EQ(read_cli_app_settings({{"codex_acp_command", "run"}})->acp_command, "run");
}

TEST(CliSettingsTest, StoredSettingsMergeOverTheBuiltInDefaults) {
  testsupport::TempHome home;
  const auto defaults = read_cli_app_settings(infra::default_app_settings()).value();
  // Without a file: the built-in object's values, not the record defaults.
  EXPECT_EQ(load_settings_file().approved_tools, defaults.approved_tools);

  store_settings(home, {{"approvedTools", {"read_file"}},
                        {"shellApproval", {{"rules", json::array()}}},
                        {"modelProvider", "openai"}});
  auto merged = load_settings_file();
  EXPECT_EQ(merged.approved_tools, std::vector<std::string>{"read_file"});
  ASSERT_TRUE(merged.shell_approval);
  EXPECT_EQ(merged.model_provider, "openai");

  // One bad value drops every stored setting.
  store_settings(home, {{"showThinking", "yes"}, {"modelProvider", "openai"}});
  EXPECT_EQ(load_settings_file().model_provider, defaults.model_provider);

  // A file holding only the older ACP key is read as acpCommand.
  store_settings(home, {{"codexAcpCommand", "my-acp"}, {"modelProvider", "openai"}});
  auto alias = load_settings_file();
  EXPECT_EQ(alias.acp_command, "my-acp");
  EXPECT_EQ(alias.model_provider, "openai");

  // Not JSON: as if there were no file.
  std::ofstream(home.data_dir() / "v1" / "app_settings.json") << "{oops";
  EXPECT_EQ(load_settings_file().model_provider, defaults.model_provider);
}

TEST(CliSettingsTest, ApiKeysComeFromTheVault) {
  testsupport::TempHome home;
  store_settings(home, {{"openaiApiKey", nullptr}});
  EXPECT_FALSE(load_settings_file().openai_api_key);
  infra::CredentialsVault vault;
  ASSERT_TRUE(vault.save_openai_api_key("sk-vault"));
  EXPECT_EQ(load_settings_file().openai_api_key, "sk-vault");
  EXPECT_FALSE(load_settings_file().anthropic_api_key);
}

OpenAiCompatibleEndpointConfig endpoint(std::string id, std::string name) {
  OpenAiCompatibleEndpointConfig out;
  out.id = std::move(id);
  out.name = std::move(name);
  out.base_url = "http://127.0.0.1:1/v1";
  return out;
}

TEST(TurnConfigTest, EndpointChoiceTable) {
  CliAppSettings settings;
  settings.openai_compatible_endpoints = {endpoint("remote", "Remote"), endpoint("local", "Box")};
  struct Case {
    std::string provider;
    std::optional<std::string> selected;
    std::optional<std::string> chosen;  // id; none: no endpoint
  };
  const Case cases[] = {
      {"OPENAI-COMPATIBLE", "box", "local"},
      {"openai-compatible:Local", std::nullopt, "local"},
      {"OPENAI-COMPATIBLE:local", std::nullopt, "remote"},
      {"openai-compatible:nothing", "local", "local"},
      {"openai-compatible:", std::nullopt, "remote"},
      {"anthropic", "local", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    settings.selected_openai_compatible_endpoint_id = c.selected;
    CliTurnArgs args;
    args.provider = c.provider;
    const auto* chosen = cli_openai_compatible_endpoint_for_args(settings, args);
    if (c.chosen) {
      ASSERT_NE(chosen, nullptr) << c.provider;
      EXPECT_EQ(chosen->id, *c.chosen) << c.provider;
    } else {
      EXPECT_EQ(chosen, nullptr) << c.provider;
    }
  }
  CliTurnArgs given;
  given.provider = "openai-compatible:local";
  given.openai_compatible_endpoint = endpoint("mine", "Mine");
  EXPECT_EQ(cli_openai_compatible_endpoint_for_args(settings, given)->id, "mine");
  settings.openai_compatible_endpoints.clear();
  given.openai_compatible_endpoint.reset();
  given.provider = "openai-compatible";
  EXPECT_EQ(cli_openai_compatible_endpoint_for_args(settings, given), nullptr);
  EXPECT_TRUE(build_cli_provider_registration_request(settings, given, "openai-compatible")
                  .validate_openai_compatible_endpoint);
}

TEST(TurnConfigTest, ChatConfigMergesApprovedToolsAndStreaming) {
  CliAppSettings settings;
  settings.approved_tools = {"read_file", "  read_file ", ""};
  settings.stream_content = true;
  CliTurnArgs args;
  args.approved_tools = {"grep_search", "read_file"};
  args.no_stream = true;
  const auto config = build_chat_config(settings, args);
  EXPECT_EQ(config.approved_tools, (std::vector<std::string>{"read_file", "grep_search"}));
  EXPECT_FALSE(config.stream_content);
  EXPECT_FALSE(config.system_prompt);
  EXPECT_FALSE(config.allowed_tools);
}

}  // namespace
}  // namespace zentova::cli_runtime
