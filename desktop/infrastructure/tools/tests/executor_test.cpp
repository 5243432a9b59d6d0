#include <gtest/gtest.h>

#include <random>

#include "desktop/domain/tools/tool_catalogue.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"

namespace zentova::infra::tools {
namespace {

using nlohmann::json;

TEST(AgentTools, UnknownNamesAndThePersonalDataTools) {
  AgentTools tools;
  for (const char* name : {"memory_store", "ocr_image", "video_frame_at", "Read_file", "read_file ",
                           "zentova_react"}) {
    EXPECT_EQ(tools.execute_with_context(name, json::object(), std::nullopt, std::nullopt),
              ToolOutput::error("Unknown tool: " + std::string(name)));
  }
  // The personal-data tools answer themselves: a missing input names its key.
  const std::pair<const char*, const char*> personal[] = {
      {"custom_cli_command", "Missing required parameter: tool_name"},
      {"math", "Missing required parameter: expression"},
      {"kalker_calculate", "Missing required parameter: expression"},
      {"taskwarrior_command",
       "Missing required parameter: args (must be a non-empty array of strings for task)"},
      {"hledger_command",
       "Missing required parameter: args (must be a non-empty array of strings for hledger)"},
      {"jrnl_command",
       "Missing required parameter: args (must be a non-empty array of strings for jrnl)"}};
  for (const auto& [name, text] : personal) {
    EXPECT_EQ(tools.execute_with_context(name, json::object(), "/tmp", std::nullopt),
              ToolOutput::error(text))
        << name;
  }
  EXPECT_EQ(tools.execute_with_context("todos", json{{"action", "add"}}, "/tmp", std::nullopt),
            ToolOutput::error("Missing required parameter: description for todos add"));
  EXPECT_EQ(AgentTools::executor_tool_names().size(), 38u);
  // The web and history tools answer themselves: a missing input names its key.
  EXPECT_EQ(tools.execute_with_context("web_open", json::object(), "/tmp", std::nullopt).output,
            "Missing required parameter: url or target");
  EXPECT_EQ(
      tools.execute_with_context("session_search", json::object(), "/tmp", std::nullopt).output,
      "'query' is required and must not be empty.");
}

TEST(AgentTools, AppStateToolsReportTheMissingBridge) {
  AgentTools tools;
  const std::string missing =
      R"({"error":"The app-state bridge is not available yet in this build."})";
  EXPECT_EQ(
      tools.execute_with_context("app_state_overview", json::object(), std::nullopt, std::nullopt),
      ToolOutput::success(missing));
  EXPECT_EQ(tools.execute_with_context("app_state_get", json::object(), std::nullopt, std::nullopt),
            ToolOutput::error(missing));
  EXPECT_TRUE(app_state_operations::from_bridge_text(R"({"ok":true,"status":"ERROR"})").is_error);
  EXPECT_FALSE(app_state_operations::from_bridge_text(R"({"ok":true,"note":"no error"})").is_error);
}

TEST(AgentTools, TruncatesAtACharacterBoundary) {
  const std::string text =
      "a\xC3\xA9"
      "bcd";  // five characters, six bytes
  const std::vector<std::pair<std::size_t, std::string>> cases{
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {6, text}, {100, text}};
  for (const auto& [max, expected] : cases) {
    EXPECT_EQ(truncate_output_to_utf8_boundary(text, max), expected) << max;
  }
}

// Any JSON value for any catalogue name answers an output; nothing escapes or crashes.
TEST(AgentTools, RandomInputForEveryNameNeverCrashes) {
  test::ToolSandbox box;
  std::mt19937 random(18);
  auto random_value = [&](auto& self, int depth) -> json {
    switch (random() % (depth > 2 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return static_cast<std::int64_t>(random() % 200) - 100;
      case 2:
        return (random() % 2) == 0;
      case 3:
        return std::string(random() % 4, "ab./\xC3*"[random() % 6]);
      case 4:
        return 1.5;
      case 5: {
        json array = json::array();
        for (unsigned i = random() % 3; i > 0; --i) array.push_back(self(self, depth + 1));
        return array;
      }
      default: {
        static const char* keys[] = {"path",  "content", "old_text", "new_text",   "pattern",
                                     "todos", "name",    "limit",    "start_page", "command"};
        json object = json::object();
        for (unsigned i = random() % 4; i > 0; --i) {
          object[keys[random() % 10]] = self(self, depth + 1);
        }
        return object;
      }
    }
  };
  AgentTools tools;
  for (const auto& definition : domain::tools::TOOL_REGISTRY().list()) {
    for (int round = 0; round < 60; ++round) {
      const json input = random_value(random_value, 0);
      const auto out =
          tools.execute_with_context(definition.name, input, box.folder().string(), "c1");
      EXPECT_FALSE(out.is_error && out.output.empty()) << definition.name << " " << input.dump();
    }
  }
}

}  // namespace
}  // namespace zentova::infra::tools
