#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/process/process.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

using Words = std::vector<std::string>;

// Runs the real executable under a temporary HOME and log file.
class CliBinaryTest : public ::testing::Test {
 protected:
  core::ProcessOutput run(const Words& args,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    core::ProcessSpec spec;
    spec.program = (std::filesystem::path(ZENTOVA_BINARY_DIR) / "desktop/main/zentova").string();
    spec.args = args;
    spec.env_overrides["HOME"] = home_.path().string();
    spec.env_overrides["ZENTOVA_LOG_PATH"] = (home_.path() / "zentova.log").string();
    spec.env_overrides["ZENTOVA_SECRET_STORE_BACKEND"] = "file";
    spec.stdin_data = "";
    spec.timeout = timeout;
    auto output = core::run_process(spec);
    EXPECT_TRUE(output.has_value()) << (output ? "" : output.error());
    return output.value_or(core::ProcessOutput{});
  }

  static std::string golden_help() {
    std::ifstream in(std::filesystem::path(ZENTOVA_SOURCE_DIR) / "desktop/cli/tests/data/help.txt",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testsupport::TempHome home_;
};

TEST_F(CliBinaryTest, HelpExitsZeroWithTheExactText) {
  const auto output = run({"--cli", "--help"});
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, golden_help());
  EXPECT_EQ(output.stderr_text, "");
}

TEST_F(CliBinaryTest, ArgumentErrorsExitTwo) {
  const std::string dash = "\u2014";
  const std::pair<Words, std::string> cases[] = {
      {{"--cli", "--bogus"}, "Unknown argument: --bogus"},
      {{"--cli", "--model", "--json"},
       "--model requires a value but got flag '--json' " + dash + " did you forget the value?"},
      {{"--cli", "Chat", "run"}, "Unknown CLI command family: Chat"},
  };
  for (const auto& [args, error] : cases) {
    const auto output = run(args);
    EXPECT_EQ(output.exit_code, 2) << error;
    EXPECT_EQ(output.stdout_text, "");
    EXPECT_EQ(output.stderr_text, "Argument error: " + error + "\nUse --cli --help for usage.\n");
  }
  std::ifstream log(home_.path() / "zentova.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("[ERROR] Argument error: Unknown argument: --bogus"),
            std::string::npos);
}

TEST_F(CliBinaryTest, JsonEnvelopeIsOneLineAndFailuresExitOne) {
  for (const Words& args : {Words{"--cli", "desktop", "open", "--json"},
                            Words{"--cli", "--json", "desktop", "status", "--value", "a\nb"},
                            Words{"--cli", "--pretty", "workflows", "delete", "x", "--json"}}) {
    const auto output = run(args);
    EXPECT_TRUE(output.exit_code == 0 || output.exit_code == 1);
    EXPECT_EQ(std::count(output.stdout_text.begin(), output.stdout_text.end(), '\n'), 1)
        << output.stdout_text;
    EXPECT_EQ(output.stdout_text.rfind("{\"status\":", 0), 0u) << output.stdout_text;
  }
  const auto unsupported = run({"--cli", "desktop", "open", "--json"});
  EXPECT_EQ(unsupported.exit_code, 1);
  EXPECT_EQ(
      unsupported.stdout_text,
      R"({"status":"unsupported_in_headless","family":"desktop","command":["desktop","open"],"message":"Desktop open/focus/window operations require the app UI runtime and are not part of headless CLI parity."})"
      "\n");
  EXPECT_EQ(unsupported.stderr_text,
            "CLI error: Desktop open/focus/window operations require the app UI runtime and are "
            "not part of headless CLI parity.\n");
}

TEST_F(CliBinaryTest, OnlyAnExactCliArgumentSelectsCommandLineMode) {
  // "--CLI" is not "--cli": the desktop application starts (and keeps running) instead of
  // printing the help.
  const auto output = run({"--CLI", "--help"}, std::chrono::milliseconds(1500));
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.stdout_text.find("Zentova CLI"), std::string::npos);
}

}  // namespace
}  // namespace zentova::cli
