#include "desktop/infrastructure/settings/app_settings_repository.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "desktop/infrastructure/settings/effective_settings.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testsupport::read_file;

class RepositoryTest : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  AppSettingsRepository repo;
  fs::path file() const { return repo.settings_path(); }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

TEST_F(RepositoryTest, NoFileLoadsNothingAndCreatesNothing) {
  auto loaded = repo.load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(RepositoryTest, LegacyFileIsMovedOnceEvenWhenBroken) {
  write(repo.legacy_path(), "{broken");
  auto loaded = repo.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(
      loaded.error().to_string().rfind("File system error: Failed to parse app settings JSON: ", 0),
      0u);
  EXPECT_FALSE(fs::exists(repo.legacy_path()));
  EXPECT_EQ(read_file(file()), "{broken");
  struct stat info;
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RepositoryTest, VersionedFileWinsOverLegacy) {
  write(file(), R"({"a": 1})");
  write(repo.legacy_path(), R"({"a": 2})");
  EXPECT_EQ((**repo.load())["a"], 1);
  EXPECT_FALSE(fs::exists(repo.legacy_path()));
}

TEST_F(RepositoryTest, FileTextsLoadAsTheFirstValue) {
  const struct {
    const char* text;
    const char* value;      // null: a parse error
    const char* rewritten;  // null: file untouched
  } cases[] = {
      {R"({"b": 1, "a": 2})", R"({"a": 2, "b": 1})", nullptr},
      {"{\"a\": 1}\n}", R"({"a": 1})", "{\n  \"a\": 1\n}"},
      {R"({"a": 1} {"b": 2})", R"({"a": 1})", "{\n  \"a\": 1\n}"},
      {"[1, 2]  \n", "[1, 2]", nullptr},
      {"42", "42", nullptr},
      {"42x", nullptr, nullptr},
      {"{\"a\": }", nullptr, nullptr},
      {R"({"a": "x}y"} trailing)", R"({"a": "x}y"})", "{\n  \"a\": \"x}y\"\n}"},
  };
  for (const auto& c : cases) {
    write(file(), c.text);
    auto loaded = repo.load();
    if (!c.value) {
      ASSERT_FALSE(loaded) << c.text;
      EXPECT_EQ(read_file(file()), c.text);
      continue;
    }
    ASSERT_TRUE(loaded) << c.text << ": " << loaded.error();
    EXPECT_EQ(**loaded, Json::parse(c.value)) << c.text;
    EXPECT_EQ(read_file(file()), c.rewritten ? c.rewritten : c.text) << c.text;
  }
}

TEST_F(RepositoryTest, BlankFileIsAnErrorAndStays) {
  write(file(), " \n\t\n");
  auto loaded = repo.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(),
            "File system error: Failed to parse app settings JSON: file was empty");
  EXPECT_EQ(read_file(file()), " \n\t\n");
}

TEST_F(RepositoryTest, SecretFieldsNeverReachTheFile) {
  const std::string key(64, 'c');
  ASSERT_TRUE(repo.save(Json{{"b", 1},
                             {"anthropicApiKey", "sk-ant-123"},
                             {"kimiApiKey", ""},
                             {"nostrIntegration", {{"desktopPrivateKey", key}}}}));
  const std::string text = read_file(file());
  EXPECT_EQ(text.find("sk-ant-123"), std::string::npos);
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_EQ(text.rfind("{\n  \"anthropicApiKey\": null,\n  \"b\": 1,", 0), 0u);
  CredentialsVault vault;
  EXPECT_EQ(*vault.load_anthropic_api_key(), "sk-ant-123");
  EXPECT_EQ(**vault.load_nostr_desktop_private_key(), key);
  EXPECT_FALSE(vault.load_kimi_api_key());

  // A file written before the rule: the load moves the value and rewrites the file.
  write(file(), R"({"openaiApiKey": "sk-old"})");
  auto loaded = repo.load();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE((**loaded)["openaiApiKey"].is_null());
  EXPECT_EQ(read_file(file()).find("sk-old"), std::string::npos);
  EXPECT_EQ(*vault.load_openai_api_key(), "sk-old");
}

// Malformed stored files: what the effective settings make of each, and that nothing else of
// the file is lost.
TEST_F(RepositoryTest, MalformedSettingsTable) {
  const struct {
    const char* text;
    std::function<void(const Json&)> check;
  } cases[] = {
      {R"({"sidebarBlur": "60", "myOwnKey": {"x": 1}})",
       [](const Json& s) {
         EXPECT_EQ(s["sidebarBlur"], 60);
         EXPECT_EQ(s["myOwnKey"], Json({{"x", 1}}));
       }},
      {R"({"hotkeys": {"toggleApp": 5, "openExcalidraw": "Ctrl+Shift+X"}, "windowX": 99})",
       [](const Json& s) {
         EXPECT_EQ(s["hotkeys"]["toggleApp"], "CmdOrCtrl+Shift+A");
         EXPECT_EQ(s["hotkeys"]["openExcalidraw"], "CmdOrCtrl+Shift+X");
         EXPECT_EQ(s["hotkeys"]["toggleTerminalOverlay"], "CmdOrCtrl+Shift+T");
         EXPECT_EQ(s["windowX"], 99);
       }},
      {R"({"hasCompletedOnboarding": true, "agentAppControlProactiveMode": "on",
           "memoryBackend": "legacy_backend", "customAgents": [{"name": "a"}]})",
       [](const Json& s) {
         EXPECT_FALSE(s.contains("hasCompletedOnboarding"));
         EXPECT_FALSE(s.contains("agentAppControlProactiveMode"));
         EXPECT_EQ(s["memoryBackend"], "zentova_memory");
         EXPECT_EQ(s["customAgents"], Json::parse(R"([{"name": "a"}])"));
       }},
      {R"({"googleConnection": "linked", "zentovaVoice": [], "onboarding": 3,
           "appearanceTheme": "light"})",
       [](const Json& s) {
         EXPECT_EQ(s["googleConnection"]["status"], "disconnected");
         EXPECT_EQ(s["zentovaVoice"]["wakeWord"], "hey zentova");
         EXPECT_EQ(s["onboarding"]["completed"], false);
         EXPECT_EQ(s["appearanceTheme"], "light");
       }},
      {R"({"shellApproval": {"defaultAction": "allow", "rules": [
            {"id": "deny-curl-pipe", "pattern": "curl*", "action": "deny"},
            {"id": "mine", "pattern": "rm *", "action": "deny"}]}})",
       [](const Json& s) {
         EXPECT_EQ(s["shellApproval"]["defaultAction"], "allow");
         EXPECT_EQ(s["shellApproval"]["rules"].size(), 2u);
         EXPECT_EQ(s["shellApproval"]["rules"][0]["id"], "ask-curl-pipe");
         EXPECT_EQ(s["shellApproval"]["rules"][1]["action"], "deny");
       }},
  };
  for (const auto& c : cases) {
    write(file(), c.text);
    auto effective = load_effective_settings(repo);
    ASSERT_TRUE(effective) << c.text;
    c.check(*effective);
    EXPECT_EQ(read_file(file()), c.text) << "loading alone must not rewrite the file";
    // Saving an empty patch writes the repaired object; a second save changes nothing more.
    auto saved = save_settings_patch(repo, Json::object());
    ASSERT_TRUE(saved);
    c.check(*saved);
    Json again = *saved;
    EXPECT_FALSE(normalize_persisted_app_settings(again));
  }
  write(file(), "{\"windowX\": 1,,}");
  auto broken = save_settings_patch(repo, Json{{"windowX", 2}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("File system error: Failed to parse app settings JSON: ", 0), 0u);
  EXPECT_EQ(read_file(file()), "{\"windowX\": 1,,}");
}

TEST_F(RepositoryTest, PatchRules) {
  EXPECT_EQ(save_settings_patch(repo, Json::array()).error(),
            "settings patch requires a JSON object");
  auto saved = save_settings_patch(repo, Json{{"hotkeys", {{"toggleApp", "Ctrl+Shift+Y"}}},
                                              {"approvedTools", {"one"}},
                                              {"anthropicApiKey", "sk-secret"}});
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["hotkeys"]["openExcalidraw"], "CmdOrCtrl+Shift+D");
  EXPECT_EQ((*saved)["hotkeys"]["toggleApp"], "CmdOrCtrl+Shift+Y");
  EXPECT_EQ((*saved)["approvedTools"], Json({"one", "render_chart"}));
  EXPECT_TRUE((*saved)["anthropicApiKey"].is_null());
  EXPECT_EQ(read_file(file()).find("sk-secret"), std::string::npos);
}

// Two processes each add their own keys many times over; with the settings lock none is lost.
TEST_F(RepositoryTest, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int kRounds = 40;
  ASSERT_TRUE(save_settings_patch(repo, Json::object()));
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const AppSettingsRepository own;
      int failures = 0;
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = "w" + std::to_string(writer) + "_" + std::to_string(i);
        if (i % 2 == 0) {
          failures += !save_settings_patch(own, Json{{key, i}});
        } else {
          failures += !update_stored_settings(own, [&](Json& stored) { stored[key] = i; });
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Json stored = **repo.load();
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(stored.contains("w" + std::to_string(writer) + "_" + std::to_string(i)));
    }
  }
}

}  // namespace
}  // namespace zentova::infra
