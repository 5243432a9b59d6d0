#include "desktop/cli/families/mcp/mcp_family.hpp"

#include <gtest/gtest.h>

namespace zentova::cli {
namespace {

using nlohmann::json;

TEST(McpFamilyMasking, HidesSecretEnvValuesAndEveryHeaderValue) {
  const json record = json::parse(R"({"name":"a","command":"x",
      "env":{"GITHUB_TOKEN":"t1","api_key":"k","PATH_HINT":"/bin","EMPTY_SECRET":""},
      "headers":{"Authorization":"Bearer z","X-Trace":"1"}})");
  const json masked = mask_mcp_server_record(record);
  EXPECT_EQ(masked["env"]["GITHUB_TOKEN"], "[redacted]");
  EXPECT_EQ(masked["env"]["api_key"], "[redacted]");
  EXPECT_EQ(masked["env"]["PATH_HINT"], "/bin");
  EXPECT_EQ(masked["env"]["EMPTY_SECRET"], "");
  EXPECT_EQ(masked["headers"]["Authorization"], "[redacted]");
  EXPECT_EQ(masked["headers"]["X-Trace"], "[redacted]");
  EXPECT_EQ(masked["command"], "x");
}

TEST(McpFamilyMasking, RedactedValuesTakeTheStoredValueOfTheSameServerAndKey) {
  const json stored = json::parse(R"([
      {"name":"a","env":{"TOKEN":"a-secret"},"headers":{"Authorization":"Bearer a"}},
      {"name":"b","env":{"TOKEN":"b-secret"}}])");
  json records = json::parse(R"([
      {"name":"b","env":{"TOKEN":"[redacted]","NEW":"n"}},
      {"name":"a","env":{"TOKEN":"changed"},"headers":{"Authorization":"[redacted]"}}])");
  ASSERT_TRUE(restore_redacted_mcp_values(records, stored));
  EXPECT_EQ(records[0]["env"]["TOKEN"], "b-secret");
  EXPECT_EQ(records[0]["env"]["NEW"], "n");
  EXPECT_EQ(records[1]["env"]["TOKEN"], "changed");
  EXPECT_EQ(records[1]["headers"]["Authorization"], "Bearer a");
}

TEST(McpFamilyMasking, RedactedValueWithNothingStoredIsRefused) {
  const json stored = json::parse(R"([{"name":"a","env":{"TOKEN":"a-secret"}}])");
  for (const char* payload : {R"([{"name":"c","env":{"TOKEN":"[redacted]"}}])",
                              R"([{"name":"a","env":{"OTHER_TOKEN":"[redacted]"}}])",
                              R"([{"name":"a","headers":{"TOKEN":"[redacted]"}}])"}) {
    json records = json::parse(payload);
    auto restored = restore_redacted_mcp_values(records, stored);
    ASSERT_FALSE(restored) << payload;
    EXPECT_NE(restored.error().find("redacted"), std::string::npos);
  }
}

}  // namespace
}  // namespace zentova::cli
