#include "desktop/application/backend_agent_runner/backend_agent_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/runtime/runtime.hpp"

namespace zentova::app::backend_agent_runner {
namespace {

using nlohmann::json;

TEST(AgentRuntimeSettingsDecode, Table) {
  const auto fallback = decode_agent_runtime_settings(nullptr);
  EXPECT_EQ(fallback.tool_approval_mode, ToolApprovalRunMode::Prompt);
  EXPECT_TRUE(fallback.approved_tools.empty());

  struct Case {
    const char* name;
    json value;
    bool falls_back;
  } cases[] = {
      {"null", nullptr, true},
      {"array", json::array(), true},
      {"approvedTools as text", json{{"approvedTools", "read_file"}}, true},
      {"unknown run mode", json{{"toolApprovalMode", "auto"}}, true},
      {"number key", json{{"anthropicApiKey", 5}}, true},
      {"bad endpoint list", json{{"openaiCompatibleEndpoints", {{{"id", 1}}}}}, true},
      {"empty object", json::object(), false},
      {"nulls are defaults", json{{"approvedTools", nullptr}, {"toolApprovalMode", nullptr}},
       false},
      {"unknown keys ignored", json{{"theme", "dark"}}, false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_agent_runtime_settings(c.value);
    // Only the fallback record carries a run mode without the key.
    EXPECT_EQ(decoded.tool_approval_mode.has_value(), c.falls_back) << c.name;
  }

  auto full = decode_agent_runtime_settings(
      json{{"anthropicApiKey", "   "},
           {"openaiModelId", " gpt-4o "},
           {"toolApprovalMode", "yolo"},
           {"showThinking", true},
           {"approvedTools", {"read_file"}},
           {"openaiCompatibleEndpoints", {{{"id", "e1"}, {"baseUrl", "http://x"}}}}});
  EXPECT_EQ(full.anthropic_api_key, "   ");
  EXPECT_EQ(AgentRuntimeSettings::non_empty(full.anthropic_api_key), std::nullopt);
  EXPECT_EQ(full.openai_model_id_non_empty(), "gpt-4o");
  EXPECT_EQ(full.tool_approval_mode, ToolApprovalRunMode::Yolo);
  EXPECT_EQ(full.show_thinking, true);
  EXPECT_EQ(full.approved_tools, std::vector<std::string>{"read_file"});
  ASSERT_EQ(full.openai_compatible_endpoints.size(), 1u);
  EXPECT_EQ(full.openai_compatible_endpoints[0].id, "e1");
}

TEST(BackendAgentRunner, RefusesToBlockAnEventLoopThread) {
  auto handle = core::Runtime::global().spawn([] {
    return backend_agent_runner().run_prompt_blocking({"hi", "openai", "gpt-4o"});
  });
  auto result = handle.wait();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(),
            "Failed to create backend agent runtime: a blocking run cannot start on an "
            "event-loop thread");
}

}  // namespace
}  // namespace zentova::app::backend_agent_runner
