#include "core/fs/paths.hpp"

#include <gtest/gtest.h>

#include "testsupport/temp_home.hpp"

namespace zentova::core {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempHome;

TEST(Paths, HomeAndDataFolderFollowHome) {
  TempHome home;
  EXPECT_EQ(home_dir(), home.path());
  EXPECT_EQ(zentova_data_dir(), home.path() / ".zentova");
  ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(home_dir(), std::filesystem::path("."));
  EXPECT_EQ(zentova_data_dir(), std::filesystem::path("./.zentova"));
  EXPECT_FALSE(home_dir_from_env());
}

TEST(Paths, ExpandUserPath) {
  ScopedEnv home("HOME", "/home/ada");
  struct Case {
    const char* input;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"", std::nullopt},
      {"  \t", std::nullopt},
      {"~", "/home/ada"},
      {"  ~  ", "/home/ada"},
      {"~/notes/a.md", "/home/ada/notes/a.md"},
      {"~/", "/home/ada/"},
      {"~bob/x", "~bob/x"},
      {"/abs/~/x", "/abs/~/x"},
      {"rel/path", "rel/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_user_path(c.input), c.expected) << c.input;

  ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(expand_user_path("~/x"), std::filesystem::path("./x"));
}

}  // namespace
}  // namespace zentova::core
