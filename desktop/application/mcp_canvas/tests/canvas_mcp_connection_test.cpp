#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/application/mcp_canvas/canvas_mcp_connection_service.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app {
namespace {

TEST(CanvasApiUrl, BuiltFromTheWebsite) {
  struct Case {
    const char* website;
    const char* result;
    bool ok = true;
  };
  const Case cases[] = {
      {"canvas.school.edu", "https://canvas.school.edu/api/v1"},
      {"  http://Canvas.School.edu  ", "http://canvas.school.edu/api/v1"},
      {"https://school.edu/api/v1//", "https://school.edu/api/v1"},
      {"https://school.edu/lms/", "https://school.edu/lms/api/v1"},
      {"https://school.edu/API/V1", "https://school.edu/API/V1/api/v1"},
      {"https://school.edu:8443/x?q=1#frag", "https://school.edu:8443/x/api/v1"},
      {"https://school.edu:443/", "https://school.edu/api/v1"},
      {"   ", "Canvas institution website is required.", false},
      {"ftp://school.edu", "Canvas institution website must use http or https.", false},
      {"https://school.edu:99999", "Canvas institution website is invalid: invalid port number",
       false},
      {"https://", "Canvas institution website is invalid: empty host", false},
  };
  for (const auto& c : cases) {
    auto built = build_canvas_api_url(c.website);
    if (c.ok) {
      ASSERT_TRUE(built) << c.website << ": " << built.error();
      EXPECT_EQ(*built, c.result) << c.website;
    } else {
      ASSERT_FALSE(built) << c.website;
      EXPECT_EQ(built.error(), c.result) << c.website;
    }
  }
}

class CanvasConnection : public ::testing::Test {
 protected:
  void set_website(const nlohmann::json& value) {
    const auto path = infra::AppSettingsRepository().settings_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << nlohmann::json{{"canvasMcpConnection", {{"institutionUrl", value}}}};
  }
  testsupport::TempHome home_;
  CanvasMcpConnectionService service_;
};

TEST_F(CanvasConnection, StatusSaveClearAndRuntimeEnvironment) {
  auto empty = service_.get_status();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(
      empty->to_json().dump(),
      R"({"institutionUrl":null,"canvasApiUrl":null,"hasApiToken":false,"isComplete":false})");
  auto missing_site = service_.build_runtime_env();
  ASSERT_FALSE(missing_site);
  EXPECT_EQ(missing_site.error(),
            "Canvas is missing an institution website. Open Settings -> MCP Servers -> canvas and "
            "add it.");

  auto blank = service_.save_connection({"   "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Canvas API token is required before enabling the Canvas MCP.");

  auto saved = service_.save_connection({"  tok3n  "});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->has_api_token);
  EXPECT_FALSE(saved->is_complete);

  set_website(" school.edu/ ");
  auto status = service_.get_status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(
      status->to_json().dump(),
      R"({"institutionUrl":"school.edu/","canvasApiUrl":"https://school.edu/api/v1","hasApiToken":true,"isComplete":true})");
  auto env = service_.build_runtime_env();
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->at("CANVAS_API_URL"), "https://school.edu/api/v1");
  EXPECT_EQ(env->at("CANVAS_API_TOKEN"), "tok3n");

  auto cleared = service_.clear_connection();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->canvas_api_url, "https://school.edu/api/v1");
  EXPECT_FALSE(cleared->has_api_token);
  auto missing_token = service_.build_runtime_env();
  ASSERT_FALSE(missing_token);
  EXPECT_EQ(missing_token.error(),
            "Canvas is missing an API token. Open Settings -> MCP Servers -> canvas and save one.");
}

TEST_F(CanvasConnection, InvalidOrAbsentWebsites) {
  set_website(5);
  auto not_text = service_.get_status();
  ASSERT_TRUE(not_text);
  EXPECT_FALSE(not_text->institution_url);
  set_website("ftp://school.edu");
  auto wrong = service_.get_status();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Canvas institution website must use http or https.");
  // The token is stored although the status then fails on the website.
  EXPECT_FALSE(service_.save_connection({"t"}));
  set_website("school.edu");
  auto status = service_.get_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->has_api_token);
}

}  // namespace
}  // namespace zentova::app
