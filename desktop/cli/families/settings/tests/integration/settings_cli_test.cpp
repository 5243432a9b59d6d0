// Runs `zentova --cli settings ...` as separate processes over one temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;

class SettingsCliTest : public ::testing::Test {
 protected:
  testsupport::TempDir root;
  fs::path home = root.path() / "home";
  const std::string program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";

  void SetUp() override { fs::create_directories(home); }

  core::ProcessSpec spec(std::vector<std::string> args) const {
    core::ProcessSpec out;
    out.program = program;
    out.args = std::move(args);
    out.env = std::map<std::string, std::string>{
        {"HOME", home.string()},
        {"PATH", "/usr/bin:/bin"},
        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
        {"ZENTOVA_LOG_PATH", (root.path() / "log").string()},
        {"APP_LOG_SQLITE_PATH", (root.path() / "logs.sqlite").string()}};
    out.timeout = std::chrono::seconds(120);
    return out;
  }

  Json envelope(std::vector<std::string> args) const {
    auto out = core::run_process(spec(std::move(args)));
    EXPECT_TRUE(out) << out.error();
    if (!out) return Json();
    EXPECT_EQ(out->exit_code, 0) << out->stderr_text;
    return Json::parse(out->stdout_text);
  }
};

TEST_F(SettingsCliTest, SetThenGetAsJson) {
  const Json set = envelope({"--cli", "settings", "set", "appearanceTheme", "light", "--json"});
  EXPECT_EQ(set["status"], "ok");
  EXPECT_EQ(set["result"]["settings"]["appearanceTheme"], "light");
  const Json got = envelope({"--cli", "settings", "get", "--json"});
  EXPECT_EQ(got["status"], "ok");
  EXPECT_EQ(got["family"], "settings");
  EXPECT_EQ(got["result"]["appearanceTheme"], "light");
  EXPECT_EQ(got["result"]["hotkeys"]["toggleApp"], "CmdOrCtrl+Shift+A");
  const Json one = envelope({"--cli", "settings", "get", "appearanceTheme", "--json"});
  EXPECT_EQ(one["result"], "light");
}

// Two command-line writers running at once each set their own keys; with the settings lock
// no key is lost.
TEST_F(SettingsCliTest, ConcurrentProcessesKeepEveryKey) {
  constexpr int kKeys = 12;
  std::vector<core::ChildProcess> writers;
  for (int writer = 0; writer < 2; ++writer) {
    std::string script = "for i in $(seq 1 " + std::to_string(kKeys) + "); do \"" + program +
                         "\" --cli settings set w" + std::to_string(writer) +
                         "_$i $i --json >/dev/null || exit 1; done";
    core::ProcessSpec shell = spec({"-c", script});
    shell.program = "/bin/sh";
    shell.stdin_mode = core::Stdio::Null;
    shell.stdout_mode = core::Stdio::Null;
    shell.stderr_mode = core::Stdio::Null;
    auto spawned = core::ChildProcess::spawn(shell);
    ASSERT_TRUE(spawned) << spawned.error();
    writers.push_back(std::move(*spawned));
  }
  for (auto& writer : writers) {
    auto status = writer.wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->success());
  }
  const Json stored =
      Json::parse(testsupport::read_file(home / ".zentova" / "v1" / "app_settings.json"));
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 1; i <= kKeys; ++i) {
      EXPECT_EQ(stored.value("w" + std::to_string(writer) + "_" + std::to_string(i), Json()), i);
    }
  }
}

}  // namespace
}  // namespace zentova::cli
