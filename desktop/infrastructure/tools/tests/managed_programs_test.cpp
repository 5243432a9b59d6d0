// Managed and custom programs through small stand-ins (tests/data/personal): lookup, the
// Homebrew fallback, stops, the journal's configuration, the calendar and custom tools.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/infrastructure/cli_tools/custom_cli_tools.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/tools/process_operations/finance.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"

namespace zentova::infra::tools::managed {
namespace {

using nlohmann::json;
using test::read_text;
using test::write_text;
namespace fs = std::filesystem;

const fs::path kFakes = fs::path(ZENTOVA_TEST_DATA_DIR) / "personal";

void write_script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

class ManagedPrograms : public testing::Test {
 protected:
  testsupport::TempHome home;
  testsupport::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  testsupport::ScopedEnv allow{"ZENTOVA_ALLOW_GLOBAL_BREW_INSTALL", std::nullopt};
  testsupport::ScopedEnv kalker{"ZENTOVA_KALKER_PATH", std::nullopt};
  testsupport::ScopedEnv jrnl{"ZENTOVA_JRNL_PATH", std::nullopt};
  testsupport::ScopedEnv icalbuddy{"ZENTOVA_ICALBUDDY_PATH", std::nullopt};
  testsupport::ScopedEnv task{"ZENTOVA_TASK_PATH", std::nullopt};
  testsupport::ScopedEnv log{"ZENTOVA_LOG_PATH", (home.path() / "zentova.log").string()};
  fs::path user_data = home.data_dir() / "user_data";
};

TEST_F(ManagedPrograms, CalculatesThroughTheOverrideAndRecordsTheRun) {
  testsupport::ScopedEnv fake("ZENTOVA_KALKER_PATH", (kFakes / "kalker").string());
  EXPECT_EQ(math({{"expression", " (42*9)/7 "}}), ToolOutput::success("Calculated result: 54"));
  EXPECT_EQ(kalker_calculate({{"expression", "2*3"}}), ToolOutput::success("6\n\n"));
  EXPECT_EQ(math({{"expression", 42}}),
            ToolOutput::error("Missing required parameter: expression"));
  EXPECT_TRUE(math({{"expression", "1+"}}).is_error);
  for (const char* sub : {"", "home", "data", "config", "state", "cache"}) {
    EXPECT_EQ(test::file_mode(user_data / "kalker" / sub), 0700u) << sub;
  }
  EXPECT_TRUE(fs::exists(user_data / ".git"));
  EXPECT_EQ(read_text(user_data / ".gitignore"),
            "*.sqlite\n*.sqlite-*\n*.db\n*.db-*\n*.rdb\n.DS_Store\n");
  // An override naming nothing falls through to the other places.
  testsupport::ScopedEnv gone("ZENTOVA_KALKER_PATH", (home.path() / "missing").string());
  EXPECT_EQ(resolve_binary_path("kalker"), std::nullopt);
}

TEST_F(ManagedPrograms, MissingProgramsNameWhatWasTried) {
  const std::string skipped =
      "CLI 'kalker' is not installed or not reachable. Auto-install failed. Attempted: global "
      "'brew install kalker' skipped (disabled by default to avoid mutating your system Homebrew; "
      "install it yourself with 'brew install kalker' or enable 'allowGlobalBrewInstall' in app "
      "settings to allow automatic global installs). Install/setup guide: https://kalker.xyz";
  EXPECT_EQ(kalker_calculate({{"expression", "1"}}), ToolOutput::error(skipped));
  EXPECT_EQ(math({{"expression", "1"}}),
            ToolOutput::error("Math tools are still initializing. Please retry in a moment."));

  // Allowed, but no brew: the attempt list says so.
  testsupport::ScopedEnv allowed("ZENTOVA_ALLOW_GLOBAL_BREW_INSTALL", " YES ");
  testsupport::ScopedEnv no_task("PATH", "/nonexistent");
  EXPECT_EQ(taskwarrior_command({{"args", {"list"}}}, std::nullopt),
            ToolOutput::error("CLI 'task' is not installed or not reachable. Auto-install failed. "
                              "Attempted: brew not available. Install/setup guide: "
                              "https://taskwarrior.org/download/"));
  EXPECT_EQ(todos({{"action", "list"}}, std::nullopt),
            ToolOutput::error("Tasks tools are still initializing. Please retry in a moment."));
  EXPECT_EQ(finance({{"action", "balance"}}, std::nullopt),
            ToolOutput::error("Finance tools are still initializing. Please retry in a moment."));
  EXPECT_EQ(journal({{"action", "list"}}, std::nullopt),
            ToolOutput::error("Journal tools are still initializing. Please retry in a moment."));

  // The setting decides when the variable is blank; "no" forbids without reading it.
  testsupport::ScopedEnv blank("ZENTOVA_ALLOW_GLOBAL_BREW_INSTALL", "  ");
  EXPECT_FALSE(global_brew_install_allowed());
  write_text(home.data_dir() / "v1" / "app_settings.json", R"({"allowGlobalBrewInstall":true})");
  EXPECT_TRUE(global_brew_install_allowed());
  testsupport::ScopedEnv no("ZENTOVA_ALLOW_GLOBAL_BREW_INSTALL", "no");
  EXPECT_FALSE(global_brew_install_allowed());
}

TEST_F(ManagedPrograms, InstallsThroughBrewWhenAllowed) {
  const fs::path bin = home.path() / "brew-bin";
  fs::create_directories(bin);
  fs::create_symlink(kFakes / "brew", bin / "brew");
  testsupport::ScopedEnv with_brew("PATH", bin.string() + ":/usr/bin:/bin");
  testsupport::ScopedEnv allowed("ZENTOVA_ALLOW_GLOBAL_BREW_INSTALL", "true");
  EXPECT_EQ(math({{"expression", "6*7"}}), ToolOutput::success("Calculated result: 42"));
  const fs::path link = home.data_dir() / "tools" / "bin" / "kalker";
  EXPECT_EQ(fs::read_symlink(link), home.path() / ".cargo" / "bin" / "kalker");
  EXPECT_EQ(read_text(home.path() / "brew.log"), "installed kalker\n");
  // Found through the managed link from now on: no second install.
  EXPECT_EQ(math({{"expression", "1+1"}}), ToolOutput::success("Calculated result: 2"));
  EXPECT_EQ(read_text(home.path() / "brew.log"), "installed kalker\n");
}

TEST_F(ManagedPrograms, AStopOfEverythingKillsTheRunningProgram) {
  const fs::path slow = home.path() / "slow";
  write_script(slow,
               "echo started > \"$ZENTOVA_USER_DATA_DIR/started\"\nsleep 20\n"
               "echo done > \"$ZENTOVA_USER_DATA_DIR/finished\"\n");
  testsupport::ScopedEnv fake("ZENTOVA_KALKER_PATH", slow.string());
  ToolOutput out;
  std::thread call([&] { out = kalker_calculate({{"expression", "1"}}); });
  while (!fs::exists(user_data / "kalker" / "started")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  process_manager().signal_stop();
  call.join();
  EXPECT_EQ(out, ToolOutput::error("Command cancelled: stop signal received"));
  EXPECT_FALSE(fs::exists(user_data / "kalker" / "finished"));
  // The flag stays set for others, yet a run started after the stop is not refused.
  write_script(slow, "echo 7\n");
  EXPECT_EQ(kalker_calculate({{"expression", "1"}}), ToolOutput::success("7\n"));
  process_manager().reset();
}

TEST_F(ManagedPrograms, JournalSetsUpItsConfigurationOnce) {
  testsupport::ScopedEnv fake("ZENTOVA_JRNL_PATH", (kFakes / "jrnl").string());
  const fs::path root = user_data / "jrnl";
  // A non-blank configuration at the third place is copied to the others.
  write_text(
      root / "home" / ".jrnl_config",
      "journals:\n  default:\n    journal: '" + (root / "data" / "journal.txt").string() + "'\n\n");
  write_text(root / "config" / "jrnl" / "jrnl.yaml", " \n");
  EXPECT_EQ(
      journal({{"action", "add"}, {"text", "Went running"}, {"date", "2026-02-15"}}, std::nullopt),
      ToolOutput::success("Journal entry added: Went running"));
  const std::string copied =
      "journals:\n  default:\n    journal: '" + (root / "data" / "journal.txt").string() + "'";
  EXPECT_EQ(read_text(root / "config" / "jrnl" / "jrnl.yaml"), copied);
  EXPECT_EQ(read_text(root / "jrnl.yaml"), copied);
  EXPECT_EQ(read_text(root / "home" / ".jrnl_config"), copied + "\n\n");
  EXPECT_EQ(journal({{"action", "list"}}, std::nullopt),
            ToolOutput::success("Journal entries:\n[2026-02-15 09:00] Went running"));
  EXPECT_EQ(journal({{"action", "search"}, {"query", "swim"}}, std::nullopt),
            ToolOutput::success("Journal search results for 'swim': no entries found."));
  EXPECT_EQ(journal({{"action", "search"}}, std::nullopt),
            ToolOutput::error("Missing required parameter: query for journal search"));
  EXPECT_EQ(journal({{"action", "add"}, {"entry", 5}, {"text", "x"}}, std::nullopt),
            ToolOutput::error("Missing required parameter: entry (or text) for journal add"));
  EXPECT_EQ(journal({{"action", "write"}}, std::nullopt),
            ToolOutput::error("Unsupported journal action 'write'. Use one of: add, list, search, "
                              "today."));
  EXPECT_TRUE(jrnl_command({{"args", {"--edit"}}}, std::nullopt).is_error);
  EXPECT_EQ(read_text(root / "data" / "journal.txt"), "[2026-02-15 09:00] Went running\n");
  EXPECT_EQ(test::file_mode(root / "home" / ".config" / "jrnl"), 0700u);
  EXPECT_EQ(test::file_mode(root / "jrnl.yaml"), 0600u);
}

TEST_F(ManagedPrograms, GeneratedJournalConfigurationQuotesThePath) {
  testsupport::TempDir odd("zentova-it's");
  testsupport::ScopedEnv quoted_home("HOME", odd.path().string());
  testsupport::ScopedEnv fake("ZENTOVA_JRNL_PATH", (kFakes / "jrnl").string());
  EXPECT_EQ(journal({{"action", "add"}, {"entry", "First"}}, std::nullopt),
            ToolOutput::success("Journal entry added: First"));
  const fs::path root = odd.path() / ".zentova" / "user_data" / "jrnl";
  std::string quoted = (root / "data" / "journal.txt").string();
  for (std::size_t pos = 0; (pos = quoted.find('\'', pos)) != std::string::npos; pos += 2) {
    quoted.insert(pos, "'");
  }
  const std::string generated = "journals:\n  default:\n    journal: '" + quoted + "'\n";
  for (const fs::path& place :
       {root / "config" / "jrnl" / "jrnl.yaml", root / "home" / ".config" / "jrnl" / "jrnl.yaml",
        root / "home" / ".jrnl_config", root / "jrnl.yaml"}) {
    EXPECT_EQ(read_text(place), generated) << place;
  }
  EXPECT_NE(read_text(root / "data" / "journal.txt").find("First"), std::string::npos);
}

TEST_F(ManagedPrograms, CalendarNeedsACopyOfItsOwn) {
  EXPECT_EQ(icalbuddy_command(json::object(), std::nullopt),
            ToolOutput::error(
                "icalBuddy (macOS Calendar and Reminders) is not available on this platform."));
  testsupport::ScopedEnv fake("ZENTOVA_ICALBUDDY_PATH", (kFakes / "icalBuddy").string());
  EXPECT_EQ(icalbuddy_command({{"args", {"eventsToday"}}}, std::nullopt),
            ToolOutput::success("• Standup (Work)\n    args: eventsToday\n"));
  EXPECT_EQ(icalbuddy_command({{"args", "x"}}, std::nullopt),
            ToolOutput::error("Invalid parameter 'args': expected array of strings"));
}

TEST_F(ManagedPrograms, CustomToolsRunByName) {
  EXPECT_EQ(custom_cli_command({{"tool_name", "x"}}, std::nullopt),
            ToolOutput::error(
                "No custom CLI tools are configured yet. Add one in Advanced > CLI Tools."));
  const fs::path script = home.path() / "show";
  write_script(script, "echo \"$* in $(pwd) home $HOME\"\n");
  write_text(cli_tools::custom_tools_path(),
             R"({"customTools":[{"name":"My Tool","path":")" + script.string() +
                 R"(","description":null},{"name":"gone","path":"/nonexistent/x"}]})");
  const fs::path data = user_data / "custom_my_tool";
  EXPECT_EQ(
      custom_cli_command({{"tool_name", " my tool "}, {"args", {"a", "b"}}}, std::nullopt),
      ToolOutput::success("a b in " + data.string() + " home " + (data / "home").string() + "\n"));
  EXPECT_EQ(
      custom_cli_command({{"tool_name", "MY TOOL"}, {"cwd", home.path().string()}}, std::nullopt),
      ToolOutput::success(" in " + home.path().string() + " home " + (data / "home").string() +
                          "\n"));
  EXPECT_EQ(custom_cli_command({{"tool_name", "other"}}, std::nullopt),
            ToolOutput::error("Unknown custom tool 'other'. Configured tools: My Tool, gone"));
  EXPECT_EQ(
      custom_cli_command({{"tool_name", "GONE"}}, std::nullopt),
      ToolOutput::error("Configured path for custom tool 'gone' no longer exists: /nonexistent/x"));
  EXPECT_EQ(custom_cli_command({{"tool_name", "My Tool"}, {"args", {1}}}, std::nullopt),
            ToolOutput::error("Invalid parameter 'args[0]': expected string value"));
  EXPECT_EQ(custom_cli_command(json::object(), std::nullopt),
            ToolOutput::error("Missing required parameter: tool_name"));
  write_text(cli_tools::custom_tools_path(), "{}");
  const ToolOutput broken = custom_cli_command({{"tool_name", "x"}}, std::nullopt);
  EXPECT_EQ(broken.output, "Failed to parse " + cli_tools::custom_tools_path().string() +
                               ": missing field `customTools`");
}

TEST_F(ManagedPrograms, HistoryFailuresAreLoggedOnceAndNeverFailTheTool) {
  testsupport::ScopedEnv fake("ZENTOVA_KALKER_PATH", (kFakes / "kalker").string());
  ASSERT_FALSE(math({{"expression", "1"}}).is_error);
  write_text(user_data / ".git" / "HEAD", "garbage\n");
  write_text(user_data / ".git" / "index", "garbage");
  EXPECT_EQ(math({{"expression", "2+2"}}), ToolOutput::success("Calculated result: 4"));
  const std::string log_text = read_text(home.path() / "zentova.log");
  const std::string marker = "[WARN] Managed data git tracking failed: ";
  const auto first = log_text.find(marker);
  ASSERT_NE(first, std::string::npos) << log_text;
  EXPECT_EQ(log_text.find(marker, first + 1), std::string::npos);
}

TEST_F(ManagedPrograms, WithoutGitThereIsNoHistoryAndNoLogLine) {
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"sh", "bc", "printf"})
    fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
  testsupport::ScopedEnv no_git("PATH", bin.string());
  testsupport::ScopedEnv fake("ZENTOVA_KALKER_PATH", (kFakes / "kalker").string());
  EXPECT_EQ(math({{"expression", "3*3"}}), ToolOutput::success("Calculated result: 9"));
  EXPECT_FALSE(fs::exists(user_data / ".git"));
  EXPECT_EQ(read_text(home.path() / "zentova.log").find("git tracking"), std::string::npos);
}

}  // namespace
}  // namespace zentova::infra::tools::managed
