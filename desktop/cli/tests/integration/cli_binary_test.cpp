#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Libraries used by one feature are opened on first use, never linked into the executable.
TEST_F(CliBinaryTest, OneFeatureLibrariesAreNotLinked) {
  core::ProcessSpec spec;
  spec.program = "ldd";
  spec.args = {(std::filesystem::path(ZENTOVA_BINARY_DIR) / "desktop/main/zentova").string()};
  auto out = core::run_process(spec);
  ASSERT_TRUE(out && out->exit_code == 0) << (out ? out->stderr_text : out.error());
  for (const char* library :
       {"libvips", "libpoppler", "libarchive", "libwebkit", "libicu", "libtesseract"}) {
    EXPECT_EQ(out->stdout_text.find(library), std::string::npos) << library;
  }
  EXPECT_NE(out->stdout_text.find("libcurl"), std::string::npos);  // the check sees libraries
}

// The help reads no store and no credential file: nothing under the home folder is looked at.
TEST_F(CliBinaryTest, HelpLooksAtNothingUnderHome) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  std::filesystem::create_directories(home_.path() / ".aws");
  std::ofstream(home_.path() / ".aws" / "credentials") << "[default]\n";
  const auto trace = home_.path().parent_path() / (home_.path().filename().string() + "-trace.txt");
  core::ProcessSpec spec;
  spec.program = "/usr/bin/strace";
  spec.args = {"-f",
               "-e",
               "trace=openat,open,newfstatat,stat,lstat,statx,access,mkdir",
               "-o",
               trace.string(),
               (std::filesystem::path(ZENTOVA_BINARY_DIR) / "desktop/main/zentova").string(),
               "--cli",
               "--help"};
  spec.env_overrides["HOME"] = home_.path().string();
  spec.env_overrides["PATH"] = (home_.path().parent_path() / "zentova-no-shell-here").string();
  spec.env_overrides["ZENTOVA_LOG_PATH"] = (home_.path().parent_path() / "unused.log").string();
  spec.timeout = std::chrono::seconds(60);
  auto out = core::run_process(spec);
  ASSERT_TRUE(out) << out.error();
  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(trace);
  ASSERT_EQ(out->exit_code, 0) << text.str();
  EXPECT_NE(text.str().find("openat"), std::string::npos);  // the trace was written
  EXPECT_EQ(text.str().find(home_.path().string() + "/"), std::string::npos) << text.str();
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir()));
}

// A reader that went away ends the run quietly instead of killing it with SIGPIPE.
TEST_F(CliBinaryTest, ClosedStandardOutputIsAQuietExit) {
  core::ProcessSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", "\"$0\" --cli --json settings path | true; echo \"${PIPESTATUS[0]}\"",
               (std::filesystem::path(ZENTOVA_BINARY_DIR) / "desktop/main/zentova").string()};
  spec.env_overrides["HOME"] = home_.path().string();
  spec.env_overrides["ZENTOVA_LOG_PATH"] = (home_.path() / "zentova.log").string();
  spec.timeout = std::chrono::seconds(60);
  auto out = core::run_process(spec);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_text, "1\n");
  EXPECT_EQ(out->stderr_text, "");
}

// Under a permissive umask every folder and file a run creates under the data folder is
// private, and an existing loose folder of the user's is tightened with a WARN record.
TEST_F(CliBinaryTest, PrivateDataModesUnderAPermissiveUmask) {
  const mode_t old_umask = ::umask(022);
  const auto data = home_.data_dir();
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  const Words runs[] = {
      {"--cli", "--json", "settings", "set", "theme", "dark"},
      {"--cli", "--json", "settings", "set", "openaiApiKey", "sk-mode-test"},
      {"--cli", "--json", "conversations", "save", "--payload",
       R"({"id":"c1","modelId":"m","title":"Plan"})"},
      {"--cli", "--bogus"},  // an argument error: an ERROR record in the log database
  };
  for (const auto& args : runs) run(args);
  ::umask(old_umask);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    const unsigned expected = S_ISDIR(st.st_mode) ? 0700u : 0600u;
    EXPECT_EQ(st.st_mode & 0777, expected) << entry.path();
    if (!S_ISDIR(st.st_mode)) ++files;
  }
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(data / "conversations.db"));
  EXPECT_TRUE(std::filesystem::exists(data / "observability" / "app-logs.sqlite"));
  EXPECT_GT(files, 3u);
  std::ifstream log(home_.path() / "zentova.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("[WARN] Tightened permissions of " + data.string() + " from 0755"),
            std::string::npos)
      << text.str();
}

// A store file left readable by others is tightened when it is read, even by a command that
// writes nothing.
TEST_F(CliBinaryTest, LooseStoreFileIsTightenedOnRead) {
  const auto settings = home_.data_dir() / "v1" / "app_settings.json";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << "{\"theme\": \"dark\"}";
  std::filesystem::permissions(settings, std::filesystem::perms(0644));
  const auto output = run({"--cli", "--json", "settings", "get", "theme"});
  EXPECT_EQ(output.exit_code, 0) << output.stderr_text;
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream log(home_.path() / "zentova.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("[WARN] Tightened permissions of " + settings.string()),
            std::string::npos)
      << text.str();
}

// Someone else's name for the text log (a hard link planted at its path) is never written.
TEST_F(CliBinaryTest, HardLinkedTextLogIsNotWritten) {
  const auto target = home_.path() / "elsewhere.txt";
  std::ofstream(target) << "keep\n";
  std::filesystem::create_hard_link(target, home_.path() / "zentova.log");
  run({"--cli", "--bogus"});
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "keep\n");
}

}  // namespace
}  // namespace zentova::cli
