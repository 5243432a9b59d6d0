#include "desktop/cli/families/settings/settings_family.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;

class SettingsFamilyTest : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  infra::AppSettingsRepository repo;

  CliCommandResponse run(std::vector<std::string> args) {
    return execute_settings_command_with_repo(CliCommand{CliFamily::Settings, std::move(args)},
                                              repo);
  }
  Json ok(std::vector<std::string> args) {
    auto response = run(std::move(args));
    EXPECT_TRUE(response.is_ok()) << response.message.value_or("");
    return response.result.value_or(Json());
  }
  std::string error(std::vector<std::string> args) {
    auto response = run(std::move(args));
    EXPECT_FALSE(response.is_ok());
    return response.message.value_or("");
  }
  Json stored() { return Json::parse(testsupport::read_file(repo.settings_path())); }
};

TEST_F(SettingsFamilyTest, GetWithoutFileShowsTheNormalisedDefaults) {
  const Json whole = ok({});
  EXPECT_EQ(whole, ok({"get"}));
  EXPECT_EQ(whole["sidebarOpacity"], 84);
  EXPECT_EQ(ok({"get", "hotkeys.toggleApp"}), "CmdOrCtrl+Shift+A");
  EXPECT_TRUE(ok({"get", "appearanceTheme.deeper"}).is_null());
  EXPECT_TRUE(ok({"get", "hotkeys..toggleApp"}).is_null());
  EXPECT_EQ(ok({"path"}), Json({{"path", repo.settings_path().string()}}));
  EXPECT_FALSE(fs::exists(repo.settings_path()));
}

TEST_F(SettingsFamilyTest, SetParsesValuesAndMergesPaths) {
  ok({"set", "a..b", "1"});
  EXPECT_EQ(stored()["a"], Json({{"b", 1}}));
  EXPECT_EQ(stored()["sidebarBlur"], 60);  // the first save writes every default key
  ok({"set", "obj", R"({"j": 2})"});
  ok({"set", "obj", R"({"k": 1})"});
  EXPECT_EQ(stored()["obj"], Json({{"j", 2}, {"k", 1}}));
  ok({"set", "obj", "[1,2]"});
  EXPECT_EQ(stored()["obj"], Json({1, 2}));
  ok({"set", "word", "dark"});
  ok({"set", "quoted", "\"42\""});
  ok({"set", "nothing", "null"});
  ok({"set", "a. b", "true"});
  EXPECT_EQ(stored()["word"], "dark");
  EXPECT_EQ(stored()["quoted"], "42");
  EXPECT_TRUE(stored()["nothing"].is_null());
  EXPECT_EQ(stored()["a"][" b"], true);

  EXPECT_EQ(error({"set"}), "settings set requires a dotted key path");
  EXPECT_EQ(error({"set", "k", "  "}), "settings set requires a value");
  EXPECT_EQ(error({"set", ". . ", "1"}), "settings set requires a non-empty dotted key path");
  EXPECT_EQ(error({"nope"}),
            "Unknown settings command 'nope'. Expected path, get, defaults, set, or patch.");
}

TEST_F(SettingsFamilyTest, PatchSources) {
  EXPECT_EQ(error({"patch"}), "settings patch requires --file PATH or --payload JSON_OBJECT");
  EXPECT_EQ(error({"patch", "--payload", "[1]"}), "settings patch payload must be a JSON object");
  EXPECT_EQ(error({"patch", "--payload", "{} x"}).rfind("Failed to parse settings patch JSON: ", 0),
            0u);
  const Json saved = ok({"patch", "--payload", "  ", "--input-json", R"({"windowX": 9})"});
  EXPECT_EQ(saved["settings"]["windowX"], 9);
  EXPECT_EQ(saved["path"], repo.settings_path().string());
  std::ofstream(home.path() / "patch.json") << R"({"windowY": 11})";
  EXPECT_EQ(ok({"patch", "--file", "~/patch.json"})["settings"]["windowY"], 11);
  EXPECT_EQ(
      error({"patch", "--file", "~/missing.json"})
          .rfind("Failed to read settings patch " + (home.path() / "missing.json").string() + ": ",
                 0),
      0u);
}

TEST_F(SettingsFamilyTest, BrokenFileIsReportedAndNotReplaced) {
  fs::create_directories(repo.settings_dir());
  std::ofstream(repo.settings_path()) << "{\"windowX\": ";
  EXPECT_EQ(error({"get"}).rfind("File system error: Failed to parse app settings JSON: ", 0), 0u);
  EXPECT_EQ(error({"set", "windowX", "2"}).rfind("File system error: ", 0), 0u);
  EXPECT_EQ(testsupport::read_file(repo.settings_path()), "{\"windowX\": ");
}

// Secrets never come back out of `settings get`: provider keys go to the vault, and a value
// that an older version left under a secret-looking key is masked.
TEST_F(SettingsFamilyTest, SecretsAreNotPrinted) {
  const Json set = ok({"set", "openaiApiKey", "sk-cli-secret"});
  EXPECT_TRUE(set["settings"]["openaiApiKey"].is_null());
  EXPECT_EQ(*infra::CredentialsVault().load_openai_api_key(), "sk-cli-secret");
  fs::create_directories(repo.settings_dir());
  std::ofstream(repo.settings_path())
      << R"({"openaiCompatibleEndpoints": [{"id": "e", "apiKey": "sk-endpoint"}],
             "telemetry": {"authToken": "tok", "tokens": 5}, "mcpPassword": ""})";
  const Json whole = ok({"get"});
  EXPECT_EQ(whole["openaiCompatibleEndpoints"][0]["apiKey"], "[redacted]");
  EXPECT_EQ(whole["openaiCompatibleEndpoints"][0]["id"], "e");
  EXPECT_EQ(whole["telemetry"]["authToken"], "[redacted]");
  EXPECT_EQ(whole["telemetry"]["tokens"], 5);
  EXPECT_EQ(whole["mcpPassword"], "");
  EXPECT_EQ(ok({"get", "telemetry.authToken"}), "[redacted]");
  EXPECT_EQ(ok({"get", "openaiCompatibleEndpoints"})[0]["apiKey"], "[redacted]");
}

TEST_F(SettingsFamilyTest, HeaderValuesAndPrivateKeysAreMaskedInResultAndEcho) {
  const std::string key(64, 'b');
  auto set = run({"set", "nostrIntegration.desktopPrivateKey", key});
  ASSERT_TRUE(set.is_ok()) << set.message.value_or("");
  EXPECT_EQ(set.to_json().dump().find(key), std::string::npos);

  auto headers = run({"set", "telemetryOtelHeaders", "Authorization=Bearer sk-otel"});
  ASSERT_TRUE(headers.is_ok()) << headers.message.value_or("");
  const std::string shown = headers.to_json().dump();
  EXPECT_EQ(shown.find("sk-otel"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Authorization=[redacted]"), std::string::npos) << shown;
  EXPECT_EQ(ok({"get", "telemetryOtelHeaders"}), "Authorization=[redacted]");
  EXPECT_EQ(ok({"get"})["telemetryOtelHeaders"], "Authorization=[redacted]");
  // Stored as given.
  EXPECT_EQ(stored()["telemetryOtelHeaders"], "Authorization=Bearer sk-otel");
}

// A data folder that can't be made is reported in the stores' own words, not as a lock failure.
TEST_F(SettingsFamilyTest, UncreatableDataFolderIsReportedAsSuch) {
  std::ofstream(home.data_dir()) << "a file where the folder belongs";
  EXPECT_NE(error({"set", "theme", "dark"}).find("Failed to create app dir: "), std::string::npos);
  auto saved = infra::CredentialsVault().save_openai_api_key("sk-x");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().to_string().find("Failed to create app dir: "), std::string::npos)
      << saved.error().to_string();
}

// A value the reader would refuse (nesting beyond its limit) is refused before anything is
// written; a path deep enough to overflow a recursive merge is refused the same way.
TEST_F(SettingsFamilyTest, TooDeepValuesAreRefusedAndTheFileStaysAsItWas) {
  ok({"set", "theme", "dark"});
  const std::string before = testsupport::read_file(repo.settings_path());
  auto dotted = [](std::size_t segments) {
    std::string path = "a";
    for (std::size_t i = 1; i < segments; ++i) path += ".a";
    return path;
  };
  // Readable alone, too deep once placed under the path.
  std::string deep_value(500, '[');
  deep_value += std::string(500, ']');
  const std::vector<std::vector<std::string>> refused = {
      {"set", dotted(600), "1"},
      {"set", dotted(65000), "1"},
      {"set", dotted(20), deep_value},
  };
  for (const auto& args : refused) {
    const std::string message = error(args);
    EXPECT_NE(message.find("nested deeper than 512 levels"), std::string::npos) << message;
    EXPECT_EQ(testsupport::read_file(repo.settings_path()), before);
  }
  // Just within the limit: stored and read back.
  ok({"set", dotted(500), "1"});
  EXPECT_TRUE(ok({"get"}).is_object());
}

}  // namespace
}  // namespace zentova::cli
