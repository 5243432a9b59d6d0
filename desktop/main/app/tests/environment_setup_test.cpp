#include "desktop/main/app/environment_setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace zentova::app {
namespace {

using Assignments = std::vector<std::pair<std::string, std::string>>;

TEST(EnvironmentSetupTest, ShellChoiceFollowsTheShellVariable) {
  EXPECT_EQ(choose_import_shell(std::nullopt).program, "zsh");
  EXPECT_EQ(choose_import_shell("/opt/local/bin/zsh").program, "zsh");
  EXPECT_EQ(choose_import_shell("/usr/bin/fish").program, "bash");
  EXPECT_EQ(choose_import_shell("/bin/bash").script, kBashImportScript);
}

TEST(EnvironmentSetupTest, EnvOutputIsParsedLineByLine) {
  std::string output =
      "PATH=/a:/b\n"
      "EMPTY=\n"
      "TWO=x=y\r\n"
      "continuation line\n"
      "=nameless\n"
      "SHLVL=3\nPWD=/x\n_=/usr/bin/env\nTERM_SESSION_ID=1\n"
      "DYLD_X=1\nLD_PRELOAD=evil.so\nBASH_FUNC_f%%=() {\n"
      "LDX=kept\nDYLD=kept\n"
      "BAD=\xff\n"
      "LAST=no-newline";
  Assignments expected = {{"PATH", "/a:/b"},     {"EMPTY", ""},    {"TWO", "x=y"},
                          {"LDX", "kept"},       {"DYLD", "kept"}, {"BAD", "\xEF\xBF\xBD"},
                          {"LAST", "no-newline"}};
  EXPECT_EQ(parse_env_output(output), expected);
}

class LoginShellImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("zentova-env-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(home_ / name) << text;
  }
  std::filesystem::path home_;
};

TEST_F(LoginShellImportTest, StartUpFilesOfBashAreSourcedInTheHomeFolder) {
  write(".bashrc", "export ZENTOVA_IMPORT_TEST=from-bashrc\nexport WHERE=\"$(pwd)\"\n");
  auto imported = run_login_shell_import({home_.string(), "/bin/bash"});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_FALSE(imported->timed_out);
  std::map<std::string, std::string> vars(imported->assignments.begin(),
                                          imported->assignments.end());
  EXPECT_EQ(vars["ZENTOVA_IMPORT_TEST"], "from-bashrc");
  EXPECT_EQ(vars["WHERE"], home_.string());
  EXPECT_EQ(vars.count("PWD"), 0u);
}

TEST_F(LoginShellImportTest, AHangingStartUpFileIsCutShortAndImportsNothing) {
  write(".bashrc", "export ZENTOVA_IMPORT_TEST=never\nsleep 30\n");
  auto started = std::chrono::steady_clock::now();
  auto imported =
      run_login_shell_import({home_.string(), "/bin/bash", std::chrono::milliseconds(300)});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(imported->timed_out);
  EXPECT_TRUE(imported->assignments.empty());
  // The sleeping child of the shell is killed with it, so nothing keeps the pipes open.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// With no HOME in this process the child gets none either, so the import can't bring back a
// made-up one.
TEST_F(LoginShellImportTest, UnsetHomeStaysUnset) {
  const char* saved = std::getenv("HOME");
  const std::string old_home = saved == nullptr ? "" : saved;
  ::unsetenv("HOME");
  EnvironmentImportOptions options{"/home", "/bin/bash"};
  options.pass_home = false;
  auto imported = run_login_shell_import(options);
  if (saved != nullptr) ::setenv("HOME", old_home.c_str(), 1);
  ASSERT_TRUE(imported) << imported.error();
  std::map<std::string, std::string> vars(imported->assignments.begin(),
                                          imported->assignments.end());
  EXPECT_EQ(vars.count("HOME"), 0u) << vars["HOME"];
}

}  // namespace
}  // namespace zentova::app
