// The real executable in each run mode, with a temporary HOME.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/process/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kZentova = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";
const std::string kDriver =
    std::string(ZENTOVA_BINARY_DIR) + "/desktop/tools/ipc-driver/zentova_ipc_driver";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("zentova-entry-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  zentova::core::ProcessSpec make_spec(const std::string& program,
                                       std::vector<std::string> args) const {
    zentova::core::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env_overrides = {{"HOME", home_.string()},
                          {"SHELL", "/bin/bash"},
                          {"ZENTOVA_LOG_PATH", log_path().string()},
                          {"ZENTOVA_SECRET_STORE_BACKEND", "file"}};
    spec.timeout = 60s;
    return spec;
  }
  zentova::core::ProcessOutput run(const std::string& program, std::vector<std::string> args) {
    auto out = zentova::core::run_process(make_spec(program, std::move(args)));
    EXPECT_TRUE(out) << out.error();
    return out ? *out : zentova::core::ProcessOutput{};
  }
  fs::path log_path() const { return home_ / "zentova.log"; }
  fs::path state_path() const {
    return home_ / ".zentova" / "v1" / "runtime" / "launch_state.json";
  }

  // The recorded owner pid, once the state file names one.
  std::optional<std::uint32_t> owner_pid() const {
    auto parsed = nlohmann::json::parse(read_file(state_path()), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed["owner"].is_object()) {
      return std::nullopt;
    }
    return parsed["owner"]["pid"].get<std::uint32_t>();
  }
  bool wait_for_owner(pid_t pid) const {
    for (int i = 0; i < 500; ++i) {
      if (owner_pid() == static_cast<std::uint32_t>(pid)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Starts the desktop mode and waits until it owns the launch.
  zentova::core::ChildProcess start_desktop(const std::string& program,
                                            std::vector<std::string> args) {
    auto spec = make_spec(program, std::move(args));
    spec.timeout.reset();
    auto child = zentova::core::ChildProcess::spawn(spec);
    EXPECT_TRUE(child) << child.error();
    EXPECT_TRUE(wait_for_owner(child->pid())) << read_file(state_path());
    return std::move(*child);
  }
  void stop_desktop(zentova::core::ChildProcess& child) {
    ::kill(child.pid(), SIGTERM);
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code, 0);
    EXPECT_FALSE(status->signal);
  }

  fs::path home_;
};

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(EntryTest, CommandLineModeExitCodesAndTexts) {
  auto help = run(kZentova, {"--cli", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_FALSE(help.stdout_text.empty());

  auto bogus = run(kZentova, {"--cli", "--bogus"});
  EXPECT_EQ(bogus.exit_code, 2);
  EXPECT_TRUE(bogus.stderr_text.starts_with("Argument error: ")) << bogus.stderr_text;
  EXPECT_TRUE(bogus.stderr_text.ends_with("\nUse --cli --help for usage.\n")) << bogus.stderr_text;
  EXPECT_NE(read_file(log_path()).find("[ERROR] Argument error: "), std::string::npos);

  auto flag_as_value = run(kZentova, {"--cli", "--model", "--json"});
  EXPECT_EQ(flag_as_value.exit_code, 2);
  EXPECT_NE(flag_as_value.stderr_text.find("requires a value but got flag"), std::string::npos);

  auto json = run(kZentova, {"--cli", "--json", "settings", "get"});
  EXPECT_EQ(line_count(json.stdout_text), 1u) << json.stdout_text;
  EXPECT_TRUE(nlohmann::json::accept(json.stdout_text));

  // The bridge runs before anything else; without the variables its launcher sets it ends at
  // start, having written nothing to standard output.
  auto bridge = run(kZentova, {"--internal-mcp-bridge", "--cli", "--help"});
  EXPECT_EQ(bridge.exit_code, 1);
  EXPECT_TRUE(
      bridge.stderr_text.starts_with("CLI error: Missing ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT"))
      << bridge.stderr_text;
  EXPECT_EQ(bridge.stdout_text, "");

  // The command line never touches the launch state.
  EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(EntryTest, WithoutAnExactCliArgumentTheDesktopStarts) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--internal-mcp-bridge"},
                                        {"--CLI", "--help"},
                                        {"---cli"},
                                        {"--cli=1", "--bogus"},
                                        {"chat", "--cli"}}) {
    auto desktop = start_desktop(kZentova, args);
    stop_desktop(desktop);
    // The orderly exit released the ownership.
    EXPECT_EQ(owner_pid(), std::nullopt) << args[0];
  }
  EXPECT_NE(read_file(log_path()).find("Shutting down Zentova-owned runtime processes (app exit)"),
            std::string::npos);
}

TEST_F(EntryTest, SecondBuildReclaimsTheLaunchOwnership) {
  fs::create_directories(home_ / "a");
  fs::create_directories(home_ / "b");
  auto build_a = home_ / "a" / "zentova";
  auto build_b = home_ / "b" / "zentova";
  fs::copy_file(kZentova, build_a);
  fs::copy_file(kZentova, build_b);

  auto first = start_desktop(build_a, {});
  const pid_t first_pid = first.pid();
  // Collect the first process as soon as it ends, so the second sees it gone.
  std::optional<zentova::core::ExitStatus> first_status;
  std::thread reaper([&] {
    auto status = first.wait();
    if (status) first_status = *status;
  });
  auto second = start_desktop(build_b, {});
  reaper.join();
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->exit_code, 0);  // it ran its orderly shutdown on SIGTERM

  auto state = nlohmann::json::parse(read_file(state_path()));
  EXPECT_EQ(state["owner"]["pid"], second.pid());
  EXPECT_EQ(state["owner"]["executablePath"], build_b.string());
  EXPECT_EQ(state["lastStartedVersion"], "0.3.73");
  EXPECT_NE(read_file(log_path())
                .find("Launch lifecycle reclaiming previous Zentova owner pid=" +
                      std::to_string(first_pid) + " version=0.3.73 path=" + build_a.string()),
            std::string::npos);
  stop_desktop(second);
  EXPECT_EQ(owner_pid(), std::nullopt);
}

TEST_F(EntryTest, HangingShellStartUpFileDelaysStartOnlyBoundedly) {
  std::ofstream(home_ / ".bashrc") << "export ZENTOVA_LOG_PATH=/nonexistent/never.log\nsleep 60\n";
  auto help = run(kZentova, {"--cli", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(read_file(log_path()).find("[WARN] Login-shell environment import gave up"),
            std::string::npos);
}

TEST_F(EntryTest, ShellStartUpFilesReachTheProcessEnvironment) {
  auto imported_log = home_ / "from-bashrc.log";
  std::ofstream(home_ / ".bashrc") << "export ZENTOVA_LOG_PATH=" << imported_log.string() << "\n";
  auto bogus = run(kZentova, {"--cli", "--bogus"});
  EXPECT_EQ(bogus.exit_code, 2);
  EXPECT_NE(read_file(imported_log).find("Argument error"), std::string::npos);
}

TEST_F(EntryTest, DriverDispatchesThroughTheRealTable) {
  auto nope = run(kDriver, {"nope", "{}"});
  EXPECT_EQ(nope.exit_code, 1);
  EXPECT_EQ(nope.stderr_text, "Command nope not found\n");

  auto missing = run(kDriver, {"search_imessages", "{}"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.stderr_text,
            "invalid args `query` for command `search_imessages`: command search_imessages "
            "missing required key query\n");

  auto list = run(kDriver, {"get_extension_env_disallow_list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(nlohmann::json::parse(list.stdout_text).size(), 36u);

  auto logged = run(kDriver, {"log_frontend_event", R"({"level":"error","message":"boom"})"});
  EXPECT_EQ(logged.exit_code, 0);
  EXPECT_EQ(logged.stdout_text, "null\n");
  EXPECT_NE(read_file(log_path()).find("[ERROR] [frontend][unknown][unknown] boom"),
            std::string::npos);

  auto search = run(kDriver, {"search_imessages", R"({"query":"hi","limit":5})"});
  EXPECT_EQ(search.exit_code, 0);
  EXPECT_EQ(search.stdout_text,
            "{\"success\":false,\"error\":\"iMessage is not available on this platform\"}\n");
}

}  // namespace
