#include "modules/agent-core/src/agent_records.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace zentova::agent {
namespace {

TEST(AgentMessage, JsonForms) {
  auto plain = AgentMessage::user_with_images("hi", {});
  EXPECT_EQ(to_compact_json(to_json(plain)), R"({"role":"user","content":"hi"})");

  auto with_image = AgentMessage::user_with_images("look", {AgentImage{"AAAA", "image/png"}});
  EXPECT_EQ(
      to_compact_json(to_json(with_image)),
      R"({"role":"user","content":"look","images":[{"data":"AAAA","mediaType":"image/png"}]})");

  auto assistant = AgentMessage::text(AgentRole::Assistant, "").with_tool_calls({});
  EXPECT_EQ(to_compact_json(to_json(assistant)),
            R"({"role":"assistant","content":"","toolCalls":[]})");

  AgentMessage tool = AgentMessage::text(AgentRole::Tool, "out");
  tool.tool_call_id = "c1";
  tool.tool_calls = std::vector<AgentToolCall>{{"c2", "z", {{"b", 1}, {"a", 2}}}};
  EXPECT_EQ(
      to_compact_json(to_json(tool)),
      R"({"role":"tool","content":"out","toolCallId":"c1","toolCalls":[{"id":"c2","name":"z","input":{"a":2,"b":1}}]})");
}

TEST(AgentMessage, RoundTripAndReaderErrors) {
  AgentMessage message = AgentMessage::user_with_images("x", {AgentImage{"d", "image/jpeg"}});
  message.tool_call_id = "id";
  message = std::move(message).with_tool_calls({{"a", "b", nullptr}, {"c", "d", "text"}});
  auto back = agent_message_from_json(to_json_value(to_json(message)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, message);

  auto bad_role = agent_message_from_json({{"role", "User"}, {"content", ""}});
  ASSERT_FALSE(bad_role);
  EXPECT_EQ(bad_role.error(),
            "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`");
  auto missing = agent_message_from_json({{"role", "user"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `content`");
  auto nulls = agent_message_from_json(
      {{"role", "user"}, {"content", "c"}, {"images", nullptr}, {"toolCalls", nullptr}});
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->images);
  EXPECT_FALSE(nulls->tool_calls);
}

TEST(SubAgentRecords, DefinitionForms) {
  SubAgentDefinition minimal{"helper", "does things"};
  EXPECT_EQ(
      to_compact_json(to_json(minimal)),
      R"({"name":"helper","description":"does things","toolPolicy":{"inherit":true,"allow":[],"deny":[]}})");

  SubAgentDefinition full = minimal;
  full.system_prompt = "be brief";
  full.provider_id = "openai";
  full.model_id = "gpt";
  full.tool_policy = {false, {"read_file"}, {"run_command"}};
  full.context_policy = SubAgentContextLastN{0, true};
  EXPECT_EQ(to_compact_json(to_json(full)),
            R"({"name":"helper","description":"does things","systemPrompt":"be brief",)"
            R"("providerId":"openai","modelId":"gpt","toolPolicy":{"inherit":false,)"
            R"("allow":["read_file"],"deny":["run_command"]},"contextPolicy":{"mode":"last_n",)"
            R"("n":0,"include_tool_results":true}})");
  // The in-memory value form holds keys sorted.
  EXPECT_EQ(core::dump_json(
                to_json_value(to_json(SubAgentContextPolicy{SubAgentContextLastN{12, true}}))),
            R"({"include_tool_results":true,"mode":"last_n","n":12})");

  for (const SubAgentDefinition& definition : {minimal, full}) {
    auto back = subagent_definition_from_json(to_json_value(to_json(definition)));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, definition);
  }
}

TEST(SubAgentRecords, ContextPolicies) {
  const std::vector<std::pair<SubAgentContextPolicy, std::string>> cases = {
      {SubAgentContextNone{}, R"({"mode":"none"})"},
      {SubAgentContextLastN{12, true}, R"({"mode":"last_n","n":12,"include_tool_results":true})"},
      {SubAgentContextSummary{4000}, R"({"mode":"summary","max_chars":4000})"},
  };
  for (const auto& [policy, text] : cases) {
    EXPECT_EQ(to_compact_json(to_json(policy)), text);
    auto back = subagent_context_policy_from_json(*core::parse_json(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, policy);
  }
  auto unknown = subagent_context_policy_from_json({{"mode", "all"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown variant `all`, expected one of `none`, `last_n`, `summary`");
  EXPECT_FALSE(subagent_context_policy_from_json(
      {{"mode", "last_n"}, {"n", -1}, {"include_tool_results", true}}));
}

TEST(SubAgentRecords, RoutesAndMonitorEvents) {
  SubAgentModelRoute route{"openai", "OpenAI", "gpt", "GPT", true, true, false, false};
  EXPECT_EQ(to_pretty_json(to_json(std::vector<SubAgentModelRoute>{route})),
            "[\n  {\n    \"providerId\": \"openai\",\n    \"providerName\": \"OpenAI\",\n"
            "    \"modelId\": \"gpt\",\n    \"modelName\": \"GPT\",\n    \"isDefault\": true,\n"
            "    \"supportsTools\": true,\n    \"supportsVision\": false,\n"
            "    \"isFree\": false\n  }\n]");
  EXPECT_EQ(*subagent_model_route_from_json(to_json_value(to_json(route))), route);

  SubAgentMonitorEvent event{
      "e1", "p1", "helper", SubAgentMonitorEventKind::MessageFromParent, "hello", std::nullopt};
  EXPECT_EQ(
      to_compact_json(to_json(event)),
      R"({"id":"e1","parentToolCallId":"p1","agentName":"helper","kind":"message_from_parent","message":"hello"})");
  event.clarification_id = "c1";
  EXPECT_EQ(*subagent_monitor_event_from_json(to_json_value(to_json(event))), event);
  EXPECT_EQ(to_pretty_json(to_json(std::vector<SubAgentMonitorEvent>{})), "[]");
}

TEST(AgentRecordOrderings, DefinitionsByNameStable) {
  std::vector<SubAgentDefinition> definitions = {
      {"read_file", "1"}, {"alpha", "2"}, {"Zeta", "3"}, {"read", "4"}, {"alpha", "5"}};
  sort_subagent_definitions(definitions);
  std::vector<std::string> order;
  for (const auto& definition : definitions) {
    order.push_back(definition.name + ":" + definition.description);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"Zeta:3", "alpha:2", "alpha:5", "read:4", "read_file:1"}));
}

TEST(AgentRecordOrderings, RoutesDefaultFirstThenProviderThenModel) {
  auto route = [](std::string provider, std::string model, bool is_default, std::string name) {
    return SubAgentModelRoute{std::move(provider),
                              "",
                              std::move(model),
                              std::move(name),
                              is_default,
                              false,
                              false,
                              false};
  };
  std::vector<SubAgentModelRoute> routes = {
      route("openai", "gpt-b", false, "1"), route("zeta", "m", true, "2"),
      route("anthropic", "z", false, "3"),  route("openai", "gpt-a", false, "4"),
      route("openai", "gpt-a", false, "5"),
  };
  sort_subagent_model_routes(routes);
  std::vector<std::string> order;
  for (const auto& sorted : routes) order.push_back(sorted.model_name);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "3", "4", "5", "1"}));
}

TEST(AgentRecords, ToolResultError) {
  auto result = AgentToolResult::error("c1", "tool", "failed");
  EXPECT_EQ(result, (AgentToolResult{"c1", "tool", "failed", std::nullopt, true}));
}

TEST(AgentRecords, ConversionToProviderMessages) {
  AgentMessage user = AgentMessage::text(AgentRole::User, "u");
  user.tool_call_id = "ignored";
  AgentMessage tool = AgentMessage::text(AgentRole::Tool, "t");
  AgentMessage tool_with_id = AgentMessage::text(AgentRole::Tool, "t2");
  tool_with_id.tool_call_id = "c9";
  tool_with_id.images = std::vector<AgentImage>{{"d", "image/png"}};
  AgentMessage assistant =
      AgentMessage::text(AgentRole::Assistant, "a").with_tool_calls({{"c9", "x", {{"k", 1}}}});

  auto converted = to_chat_messages({user, tool, tool_with_id, assistant});
  ASSERT_EQ(converted.size(), 4u);
  EXPECT_EQ(converted[0].role, domain::ChatRole::User);
  EXPECT_FALSE(converted[0].tool_call_id);
  EXPECT_EQ(converted[1].tool_call_id, "");
  EXPECT_EQ(converted[2].tool_call_id, "c9");
  EXPECT_EQ(converted[2].images, (std::vector<domain::ImageData>{{"d", "image/png"}}));
  EXPECT_EQ(converted[3].role, domain::ChatRole::Assistant);
  EXPECT_EQ(converted[3].tool_calls, (std::vector<domain::ToolCall>{{"c9", "x", {{"k", 1}}}}));
  EXPECT_FALSE(converted[3].images);
}

}  // namespace
}  // namespace zentova::agent
