#include "core/http/base_url.hpp"

#include <gtest/gtest.h>

#include "testsupport/temp_home.hpp"

namespace zentova::core {
namespace {

using testsupport::ScopedEnv;

TEST(BaseUrl, SettingThenEnvironmentThenDefault) {
  constexpr const char* kVar = "ZENTOVA_TEST_SERVICE_BASE_URL";
  struct Case {
    std::optional<std::string_view> setting;
    std::optional<std::string> env;
    const char* expected;
  } cases[] = {
      {std::nullopt, std::nullopt, "https://api.example.com"},
      {"  http://127.0.0.1:9000/ ", "http://env", "http://127.0.0.1:9000"},
      {"   ", "  http://env:1//  ", "http://env:1"},
      {std::nullopt, "", "https://api.example.com"},
      {"", " \t", "https://api.example.com"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(kVar, c.env);
    EXPECT_EQ(resolve_base_url("https://api.example.com/", c.setting, kVar), c.expected);
  }
  EXPECT_EQ(resolve_base_url("https://d/", std::nullopt), "https://d");
}

}  // namespace
}  // namespace zentova::core
