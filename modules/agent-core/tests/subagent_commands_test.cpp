#include "modules/agent-core/src/agent/subagent_commands.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "modules/agent-core/tests/test_json.hpp"

namespace zentova::agent {
namespace {

using testing_support::parse;

TEST(DecodeSubagentControlCommand, Successes) {
  for (const char* input : {"null", "\"text\"", "[1]", R"({"unrelated":5})"}) {
    auto command = decode_subagent_control_command("subagent_model_routes", parse(input));
    ASSERT_TRUE(command) << input;
    EXPECT_TRUE(std::holds_alternative<SubAgentModelRoutesInput>(*command));
  }
  auto send = decode_subagent_control_command(
      "subagent_send_message",
      parse(R"({"__cmd":"subagent_monitor","parentToolCallId":"p1","message":" hi "})"));
  ASSERT_TRUE(send);
  EXPECT_EQ(std::get<SubAgentSendMessageInput>(*send), (SubAgentSendMessageInput{"p1", " hi "}));

  auto ask = decode_subagent_control_command(
      "subagent_ask_parent",
      parse(
          R"({"agent_name":"a","question":"q","parent_tool_call_id":null,"clarificationId":"c"})"));
  ASSERT_TRUE(ask);
  EXPECT_EQ(std::get<SubAgentAskParentInput>(*ask),
            (SubAgentAskParentInput{"c", std::nullopt, "a", "q"}));

  auto spaces = decode_subagent_control_command("subagent_read_parent_messages",
                                                parse(R"({"parent_tool_call_id":"   "})"));
  ASSERT_TRUE(spaces);
  EXPECT_EQ(std::get<SubAgentReadParentMessagesInput>(*spaces).parent_tool_call_id, "   ");

  auto monitor = decode_subagent_control_command("subagent_monitor", parse("{}"));
  ASSERT_TRUE(monitor);
  EXPECT_EQ(std::get<SubAgentMonitorInput>(*monitor), SubAgentMonitorInput{});

  auto reply = decode_subagent_control_command(
      "subagent_reply_to_clarification",
      parse(R"({"clarification_id":"c","parentToolCallId":"p","answer":"yes"})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<SubAgentReplyToClarificationInput>(*reply),
            (SubAgentReplyToClarificationInput{"c", "p", "yes"}));
}

TEST(DecodeSubagentControlCommand, Failures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Subagent_Monitor", "{}"},
      {"subagent_unknown", "{}"},
      {"subagent_monitor", R"({"parent_tool_call_id":"a","parentToolCallId":"a"})"},
      {"subagent_monitor", R"({"parent_tool_call_id":7})"},
      {"subagent_send_message", R"({"message":["x"]})"},
      {"subagent_ask_parent", R"({"agentName":"a","agent_name":null})"},
      {"subagent_reply_to_clarification", R"({"answer":true})"},
  };
  for (const auto& [tool, input] : cases) {
    auto command = decode_subagent_control_command(tool, parse(input));
    ASSERT_FALSE(command) << tool << " " << input;
    EXPECT_EQ(command.error(), "Unknown subagent control tool: " + tool);
  }
}

TEST(ExtractSubagentTask, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"task":"  fix it  "})", "fix it"},
      {R"({"prompt":"p","query":"q"})", "p"},
      {R"({"query":"q"})", "q"},
      {R"({"task":null,"prompt":"p"})", R"({"prompt":"p","task":null})"},
      {R"({"task":"  ","prompt":"p"})", R"({"prompt":"p","task":"  "})"},
      {R"({"other":1})", R"({"other":1})"},
      {R"("plain")", R"("plain")"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(extract_subagent_task(parse(input)), expected) << input;
  }
}

TEST(ExtractSubagentWaitForCompletion, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"wait_for_completion":"false","waitForCompletion":false})", true},
      {R"({"waitForCompletion":false})", false},
      {R"({"wait_for_completion":false})", false},
      {"{}", true},
      {"null", true},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(extract_subagent_wait_for_completion(parse(input)), expected) << input;
  }
}

TEST(ApplySubagentToolPolicy, Table) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(apply_subagent_tool_policy({"a"}, {false, {"Read_File", "read_file"}, {}}),
            Names{"Read_File"});
  EXPECT_EQ(apply_subagent_tool_policy({"run_command", "read_file"}, {true, {}, {"RUN_COMMAND"}}),
            Names{"read_file"});
  EXPECT_EQ(apply_subagent_tool_policy({"x", "x"}, {true, {"X", "y"}, {}}), (Names{"x", "x", "y"}));
  EXPECT_EQ(apply_subagent_tool_policy({"a"}, {true, {"b"}, {"B"}}), Names{"a"});
}

TEST(DefaultSubagentDefinition, Shape) {
  auto definition = default_subagent_definition("researcher");
  EXPECT_EQ(definition.name, "researcher");
  EXPECT_EQ(definition.description, "Delegated subagent 'researcher'");
  EXPECT_EQ(definition.tool_policy, (SubAgentToolPolicy{true, {}, {}}));
  EXPECT_FALSE(definition.system_prompt || definition.provider_id || definition.model_id ||
               definition.context_policy);
}

}  // namespace
}  // namespace zentova::agent
