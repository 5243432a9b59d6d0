#include "desktop/infrastructure/settings/settings_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "desktop/infrastructure/settings/aws_profiles.hpp"
#include "desktop/infrastructure/settings/data_reset.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

namespace fs = std::filesystem;
using core::Json;

TEST(LaunchAtLogin, WritesAndRemovesTheAutostartEntry) {
  testsupport::TempHome home;
  const auto entry = autostart_entry_path(home.path());
  ASSERT_TRUE(sync_open_on_startup_for(false, "/opt/z"));  // nothing to remove
  ASSERT_TRUE(sync_open_on_startup_for(true, "/opt/Zen & Co/it's \"z\" $HOME\\bin%"));
  const std::string text = testsupport::read_file(entry);
  EXPECT_NE(text.find("Exec=\"/opt/Zen & Co/it's \\\\\"z\\\\\" \\\\$HOME\\\\\\\\bin%%\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  ASSERT_TRUE(sync_open_on_startup_for(false, "/opt/z"));
  EXPECT_FALSE(fs::exists(entry));
  testsupport::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(sync_open_on_startup(true).error(), "HOME environment variable is not set");
}

TEST(PanelPosition, WordsAndSavedSettings) {
  EXPECT_EQ(panel_position_from_settings(Json{{"windowPosition", "bottom-left"}}),
            PanelPosition::BottomLeft);
  EXPECT_EQ(panel_position_from_settings(Json{{"windowPosition", "center"}}),
            PanelPosition::Center);
  EXPECT_EQ(panel_position_from_settings(Json{{"windowPosition", 3}}), PanelPosition::BottomRight);
  testsupport::TempHome home;
  record_panel_position(PanelPosition::Center);
  ASSERT_TRUE(sync_panel_position_from_saved_settings());
  EXPECT_EQ(recorded_panel_position(), PanelPosition::BottomRight);
}

TEST(RuntimeSyncs, MissingServicesBecomeWarningsNotFailures) {
  SettingsRuntimeHooks hooks;
  std::vector<std::string> calls;
  hooks.cursor_guide = [&](bool on) -> Result<void, std::string> {
    calls.push_back(on ? "guide:on" : "guide:off");
    return {};
  };
  hooks.keep_awake = [&](const Json&) -> Result<void, std::string> {
    calls.push_back("keep-awake");
    return tl::unexpected(std::string("Failed to start Keep Awake assertion: x"));
  };
  set_settings_runtime_hooks(hooks);
  run_runtime_syncs(nullptr, Json{{"experimentalZentovaGuide", true}});
  EXPECT_EQ(calls, (std::vector<std::string>{"guide:on", "keep-awake"}));
  set_settings_runtime_hooks({});
  EXPECT_FALSE(run_non_blocking_runtime_sync(
      "x", [] { return Result<void, std::string>(tl::unexpected(std::string("no"))); }));
}

TEST(ChangeTests, IntegersAndFloatsDiffer) {
  EXPECT_FALSE(telemetry_settings_changed(Json::object(), Json::object()));
  EXPECT_TRUE(telemetry_settings_changed(Json{{"telemetryOtelEnabled", true}},
                                         Json{{"telemetryOtelEnabled", false}}));
  EXPECT_TRUE(memory_settings_changed(Json::object(), Json{{"mountedMemoryRepos", Json::array()}}));
  EXPECT_FALSE(memory_settings_changed(Json{{"mountedMemoryRepos", Json::array()}},
                                       Json{{"mountedMemoryRepos", Json::array()}}));
  EXPECT_TRUE(memory_settings_changed(Json{{"memoryBackend", 1}}, Json{{"memoryBackend", 1.0}}));
}

TEST(ExperimentFlagsCell, ReplacedWhole) {
  set_experiment_flags({false, true, true});
  EXPECT_EQ(get_experiment_flags(), (ExperimentFlags{false, true, true}));
  set_experiment_flags({});
}

TEST(DataReset, PreviewAndExecute) {
  testsupport::TempHome home;
  const auto data = home.data_dir();
  fs::create_directories(data / "v1" / "lumtap" / "deep");
  std::ofstream(data / "v1" / "app_settings.json") << "{}";
  std::ofstream(data / "conversations.db") << "db";
  fs::create_directories(home.path() / "elsewhere");
  std::ofstream(home.path() / "elsewhere" / "keep") << "x";
  fs::create_directory_symlink(home.path() / "elsewhere", data / "plugins");
  fs::create_symlink(home.path() / "missing-target", data / "skills");

  DataResetService service(home.path());
  const auto preview = service.preview();
  ASSERT_EQ(preview["categories"].size(), 7u);
  std::size_t items = 0;
  for (const auto& category : preview["categories"]) items += category["items"].size();
  EXPECT_EQ(items, 26u);
  EXPECT_EQ(preview["categories"][0]["items"][0]["exists"], true);
  EXPECT_EQ(preview["categories"][4]["items"][3]["exists"], false);  // dangling link

  const auto result =
      service.execute({DataResetCategoryId::Extensions, DataResetCategoryId::Settings,
                       DataResetCategoryId::Settings, DataResetCategoryId::Workspace});
  EXPECT_EQ(result["requiresRestart"], true);
  const auto& outcomes = result["outcomes"];
  ASSERT_EQ(outcomes.size(), 2u + 4u + 4u);
  EXPECT_EQ(outcomes[0]["id"], "settings.versioned");
  EXPECT_EQ(outcomes[0]["status"], "deleted");
  EXPECT_EQ(outcomes[1]["status"], "skippedMissing");
  EXPECT_TRUE(outcomes[1]["error"].is_null());
  EXPECT_EQ(outcomes[3]["id"], "workspace.lumtap");
  EXPECT_EQ(outcomes[3]["status"], "deleted");
  EXPECT_EQ(outcomes[6]["id"], "extensions.plugins");
  EXPECT_EQ(outcomes[6]["status"], "deleted");
  EXPECT_EQ(outcomes[9]["status"], "deleted");  // the dangling link itself
  EXPECT_TRUE(fs::exists(home.path() / "elsewhere" / "keep"));
  EXPECT_TRUE(fs::exists(data / "conversations.db"));
  EXPECT_FALSE(fs::exists(data / "v1" / "lumtap"));

  EXPECT_EQ(service.execute({})["outcomes"].size(), 0u);
  DataResetItemSpec outside{home.path() / ".zentova-other" / "x", "x", "X", DataResetItemKind::File,
                            DataResetCategoryId::Runtime};
  const auto refused = service.delete_item(outside);
  EXPECT_EQ(refused.status, DataResetItemStatus::Failed);
  EXPECT_EQ(refused.error,
            std::optional<std::string>("Refusing to delete a non-Zentova-owned path"));
}

TEST(DataReset, TheSharedLogPathLosesOnlyAFileOrLinkOfOurOwn) {
  testsupport::TempHome home;
  const fs::path log = home.path() / "shared.log";
  const DataResetService service(home.path(), log);
  const DataResetItemSpec item{log, "runtime.tmpLog", "Temporary app log", DataResetItemKind::File,
                               DataResetCategoryId::Runtime};

  // A folder someone put at the name keeps every entry.
  fs::create_directories(log / "sub");
  std::ofstream(log / "sub" / "keep") << "x";
  const auto folder = service.delete_item(item);
  EXPECT_EQ(folder.status, DataResetItemStatus::Failed);
  EXPECT_EQ(folder.error, std::optional<std::string>("Refusing to delete a non-Zentova-owned path"));
  EXPECT_TRUE(fs::exists(log / "sub" / "keep"));
  fs::remove_all(log);

  // A link goes, its target stays.
  std::ofstream(home.path() / "target") << "t";
  fs::create_symlink(home.path() / "target", log);
  EXPECT_EQ(service.delete_item(item).status, DataResetItemStatus::Deleted);
  EXPECT_FALSE(fs::is_symlink(log));
  EXPECT_TRUE(fs::exists(home.path() / "target"));

  std::ofstream(log) << "log";
  EXPECT_EQ(service.delete_item(item).status, DataResetItemStatus::Deleted);
  EXPECT_EQ(service.delete_item(item).status, DataResetItemStatus::SkippedMissing);
}

TEST(AwsProfiles, ParseRules) {
  const auto profiles = parse_aws_profiles(
      "region = ignored\n"
      "[default]\r\n"
      "  region=us-east-1 \n"
      "[profile work]\n"
      "credential_process = /bin/true\n"
      "[profile  spaced]\n"
      "region = a = b\n"
      "[sso-session s]\n"
      "region =\n"
      "[profile bare]\n"
      "region\n");
  ASSERT_EQ(profiles.size(), 4u);
  EXPECT_EQ(profiles[0].to_json().dump(),
            R"({"name":"default","region":"us-east-1","has_credential_process":false})");
  EXPECT_EQ(profiles[1].to_json().dump(),
            R"({"name":"work","region":null,"has_credential_process":true})");
  EXPECT_EQ(profiles[2].name, " spaced");
  EXPECT_EQ(profiles[2].region, std::optional<std::string>(""));  // the later empty line wins
  EXPECT_EQ(profiles[3].region, std::nullopt);
  testsupport::TempHome home;
  EXPECT_TRUE(list_aws_profiles()->empty());
  fs::create_directories(home.path() / ".aws" / "config");
  EXPECT_EQ(list_aws_profiles().error().rfind("Failed to read AWS config: ", 0), 0u);
}

}  // namespace
}  // namespace zentova::infra
