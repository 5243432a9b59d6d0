// Drives the settings commands through the IPC test driver (the program's real command table)
// in child processes, each under a temporary HOME with the file secret store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testsupport::read_file;

struct DriverReply {
  bool ok = false;
  std::string text;  // the JSON reply, or the error text
};

class SettingsIpcTest : public ::testing::Test {
 protected:
  testsupport::TempDir root;
  fs::path home = root.path() / "home";
  fs::path empty_bin = root.path() / "bin";
  fs::path log = root.path() / "zentova.log";
  fs::path log_db = root.path() / "app-logs.sqlite";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(empty_bin);
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home.string()},
            {"PATH", empty_bin.string()},
            {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
            {"ZENTOVA_LOG_PATH", log.string()},
            {"APP_LOG_SQLITE_PATH", log_db.string()}};
  }

  DriverReply call(const std::string& command, const Json& args = Json::object()) const {
    core::ProcessSpec spec;
    spec.program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/tools/ipc-driver/zentova_ipc_driver";
    spec.args = {command, args.dump()};
    spec.env = env();
    spec.timeout = std::chrono::seconds(60);
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    DriverReply reply;
    reply.ok = out->exit_code == 0;
    reply.text = core::trim(reply.ok ? out->stdout_text : out->stderr_text);
    return reply;
  }

  Json ok(const std::string& command, const Json& args = Json::object()) const {
    auto reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    return reply.ok ? Json::parse(reply.text) : Json();
  }

  std::string error(const std::string& command, const Json& args = Json::object()) const {
    auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << " succeeded: " << reply.text;
    return reply.text;
  }

  fs::path settings_file() const { return home / ".zentova" / "v1" / "app_settings.json"; }
};

TEST_F(SettingsIpcTest, DefaultSettingsMatchTheGoldenFile) {
  const Json golden =
      Json::parse(read_file(fs::path(ZENTOVA_TEST_DATA_DIR) / "default_app_settings.json"));
  const Json reply = ok("get_default_app_settings");
  EXPECT_EQ(reply, golden);
  EXPECT_FALSE(fs::exists(home / ".zentova" / "v1"));
  EXPECT_EQ(ok("get_app_settings_path"), settings_file().string());
}

TEST_F(SettingsIpcTest, SaveThenLoadRoundTrips) {
  EXPECT_TRUE(ok("load_app_settings").is_null());
  EXPECT_FALSE(fs::exists(settings_file()));
  ASSERT_TRUE(ok("save_app_settings", {{"settings",
                                        {{"windowPosition", "center"},
                                         {"hotkeys", {{"toggleApp", "Ctrl+Shift+Y"}}},
                                         {"approvedTools", {"read_file"}},
                                         {"myOwnKey", {{"kept", true}}}}}})
                  .is_null());
  struct stat info;
  ASSERT_EQ(::stat(settings_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const Json loaded = ok("load_app_settings");
  EXPECT_EQ(loaded["windowPosition"], "center");
  EXPECT_EQ(loaded["hotkeys"]["toggleApp"], "CmdOrCtrl+Shift+Y");
  EXPECT_EQ(loaded["hotkeys"]["openExcalidraw"], "CmdOrCtrl+Shift+D");
  EXPECT_EQ(loaded["approvedTools"], Json({"read_file", "render_chart"}));
  EXPECT_EQ(loaded["myOwnKey"], Json({{"kept", true}}));
  EXPECT_EQ(loaded["sidebarOpacity"], 84);
  // Loading again gives the same object and leaves the file as it is.
  const std::string bytes = read_file(settings_file());
  EXPECT_EQ(ok("load_app_settings"), loaded);
  EXPECT_EQ(read_file(settings_file()), bytes);

  EXPECT_EQ(error("save_app_settings", {{"settings", Json::array()}}),
            "Invalid settings payload: expected JSON object");
  EXPECT_EQ(read_file(settings_file()), bytes);
}

// A value nested deeper than the reader's limit is refused before anything is written.
TEST_F(SettingsIpcTest, TooDeepSettingsAreRefusedAndTheFileIsKept) {
  ASSERT_TRUE(ok("save_app_settings", {{"settings", {{"windowX", 4}}}}).is_null());
  const std::string bytes = read_file(settings_file());
  Json deep = 1;
  for (int i = 0; i < 600; ++i) deep = Json{{"a", std::move(deep)}};
  const std::string message = error("save_app_settings", {{"settings", {{"x", deep}}}});
  EXPECT_NE(message.find("nested deeper than 512 levels"), std::string::npos) << message;
  EXPECT_EQ(read_file(settings_file()), bytes);
  EXPECT_EQ(ok("load_app_settings")["windowX"], 4);
}

TEST_F(SettingsIpcTest, BrokenFileIsReportedAndKept) {
  fs::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << "{\"windowX\": 3,";
  EXPECT_EQ(
      error("load_app_settings").rfind("File system error: Failed to parse app settings JSON: ", 0),
      0u);
  EXPECT_EQ(error("save_app_settings", {{"settings", {{"windowX", 4}}}})
                .rfind("File system error: Failed to parse app settings JSON: ", 0),
            0u);
  EXPECT_EQ(read_file(settings_file()), "{\"windowX\": 3,");
}

TEST_F(SettingsIpcTest, LegacyFileIsMovedOnce) {
  fs::create_directories(home / ".zentova");
  std::ofstream(home / ".zentova" / "app_settings.json") << R"({"windowX": 77})";
  EXPECT_EQ(ok("load_app_settings")["windowX"], 77);
  EXPECT_FALSE(fs::exists(home / ".zentova" / "app_settings.json"));
  // A legacy file that appears again beside the versioned one is dropped, not merged.
  std::ofstream(home / ".zentova" / "app_settings.json") << R"({"windowX": 1})";
  EXPECT_EQ(ok("load_app_settings")["windowX"], 77);
  EXPECT_FALSE(fs::exists(home / ".zentova" / "app_settings.json"));
}

TEST_F(SettingsIpcTest, NostrPrivateKeyMovesIntoTheVault) {
  const std::string key(64, 'e');
  fs::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << R"({"nostrIntegration": {"desktopPrivateKey": ")" + key +
                                        R"(", "relays": ["wss://r.example/"]}})";
  const Json loaded = ok("load_app_settings");
  EXPECT_TRUE(loaded["nostrIntegration"]["desktopPrivateKey"].is_null());
  EXPECT_EQ(loaded["nostrIntegration"]["relays"], Json({"wss://r.example"}));
  EXPECT_EQ(read_file(settings_file()).find(key), std::string::npos);
  const Json secrets = Json::parse(read_file(home / ".zentova" / "credential_secrets.json"));
  EXPECT_EQ(secrets["nostr_desktop_private_key"], core::base64_encode(key));
}

// Secrets planted through every credential path end up in the secret store and nowhere else.
TEST_F(SettingsIpcTest, PlantedSecretsLiveOnlyInTheSecretStore) {
  const std::string ext = "PLANTED-ext-4f1c9a";
  const std::string access = "PLANTED-akid-77ab";
  const std::string secret = "PLANTED-bedrock-secret-0d2e";
  const std::string api = "PLANTED-anthropic-key-93c1";
  ASSERT_TRUE(ok("save_extension_secret_cmd",
                 {{"input", {{"name", " MY_TOKEN "}, {"value", ext}, {"title", "Mine"}}}})
                  .is_null());
  ASSERT_TRUE(
      ok("save_bedrock_credentials",
         {{"credentials",
           {{"accessKeyId", access}, {"secretAccessKey", secret}, {"region", "eu-west-1"}}}})
          .is_null());
  ASSERT_TRUE(ok("save_app_settings", {{"settings", {{"anthropicApiKey", api}}}}).is_null());
  EXPECT_EQ(ok("load_app_settings")["anthropicApiKey"], nullptr);

  EXPECT_EQ(ok("list_extension_secret_summaries_cmd"),
            Json::parse(R"([{"name": "MY_TOKEN", "title": "Mine"}])"));
  EXPECT_EQ(ok("list_extension_secret_names_cmd"), Json({"MY_TOKEN"}));
  EXPECT_EQ(ok("load_bedrock_credentials"),
            Json::parse(R"({"hasCredentials": true, "hasAccessKey": true, "hasSecretKey": true,
                            "hasSessionToken": false, "region": "eu-west-1"})"));

  const fs::path store = home / ".zentova" / "credential_secrets.json";
  struct stat info;
  ASSERT_EQ(::stat(store.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_TRUE(fs::exists(log));
  for (const auto& path : files) {
    const std::string bytes = read_file(path);
    for (const auto& value : {ext, access, secret, api}) {
      EXPECT_EQ(bytes.find(value), std::string::npos) << value << " found in " << path;
      if (path != store) {
        EXPECT_EQ(bytes.find(core::base64_encode(value)), std::string::npos)
            << value << " (base64) found in " << path;
      }
    }
  }
  const Json stored = Json::parse(read_file(store));
  EXPECT_EQ(stored["ext:MY_TOKEN"], core::base64_encode(ext));
  EXPECT_EQ(stored["anthropic_api_key"], core::base64_encode(api));
}

TEST_F(SettingsIpcTest, ExtensionSecretInputRules) {
  const struct {
    Json input;
    std::string error;
  } cases[] = {
      {{{"name", "  "}, {"value", std::string(20000, 'v')}},
       "Extension secret name cannot be empty"},
      {{{"name", "ld_preload"}, {"value", "x"}},
       "'ld_preload' is a reserved env name (PATH, dynamic linker, or interpreter injection "
       "variable) and cannot be stored as an extension secret"},
      {{{"name", std::string(257, 'n')}, {"value", "x"}},
       "Extension secret name is too long (257 bytes, max 256)"},
      {{{"name", "OK"}, {"value", std::string(16385, 'v')}},
       "Extension secret value is too long (16385 bytes, max 16384)"},
      {{{"name", "OK"}, {"value", "x"}, {"title", std::string(161, 't')}},
       "Extension secret title is too long (161 bytes, max 160)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("save_extension_secret_cmd", {{"input", c.input}}), c.error);
  }
  EXPECT_TRUE(ok("save_extension_secret_cmd",
                 {{"input", {{"name", "MY_PATH"}, {"value", std::string(16384, 'v')}}}})
                  .is_null());
  EXPECT_EQ(
      error("set_extension_secret_title_cmd", {{"input", {{"name", "nope"}, {"title", "T"}}}}),
      "File system error: Extension secret 'nope' is not stored");
  EXPECT_TRUE(ok("clear_extension_secret_cmd", {{"name", " MY_PATH "}}).is_null());
  EXPECT_EQ(ok("list_extension_secret_names_cmd"), Json::array());
}

TEST_F(SettingsIpcTest, DataResetPreviewAndExecute) {
  ASSERT_TRUE(ok("save_app_settings", {{"settings", {{"windowX", 5}}}}).is_null());
  fs::create_directories(home / ".zentova" / "workflow-studio" / "x");
  const Json preview = ok("preview_zentova_data_reset");
  ASSERT_EQ(preview["categories"].size(), 7u);
  EXPECT_EQ(preview["categories"][0]["items"][0]["exists"], true);
  EXPECT_EQ(preview["categories"][0]["items"][0]["path"], settings_file().string());

  const Json result = ok("execute_zentova_data_reset",
                         {{"request", {{"categoryIds", {"automation", "settings"}}}}});
  EXPECT_EQ(result["requiresRestart"], true);
  EXPECT_EQ(result["outcomes"][0]["id"], "settings.versioned");
  EXPECT_EQ(result["outcomes"][0]["status"], "deleted");
  EXPECT_EQ(result["outcomes"][4]["id"], "automation.workflowStudio");
  EXPECT_EQ(result["outcomes"][4]["status"], "deleted");
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_NE(error("execute_zentova_data_reset", {{"request", {{"categoryIds", {"everything"}}}}})
                .find("unknown variant `everything`"),
            std::string::npos);
}

}  // namespace
}  // namespace zentova::commands
