#include "desktop/infrastructure/agent_next_gen/subagents/subagent_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zentova::infra::agent_next_gen {
namespace {

using testing::ElementsAre;

std::vector<std::string> names(const agent::ToolRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& spec : registry.specs()) out.push_back(spec.name);
  std::sort(out.begin(), out.end());
  return out;
}

agent::SubAgentDefinition definition(std::string name) {
  agent::SubAgentDefinition d;
  d.name = std::move(name);
  d.description = "Does " + d.name;
  return d;
}

TEST(RegisterSubagentTools, NothingWithoutDefinitionsElseDelegationThenControlTools) {
  agent::ToolRegistry empty;
  register_subagent_tools(empty, {});
  EXPECT_TRUE(empty.specs().empty());

  agent::ToolRegistry registry;
  register_subagent_tools(registry, {definition("alpha"), definition("subagent_monitor")});
  EXPECT_THAT(names(registry),
              ElementsAre("alpha", "subagent_model_routes", "subagent_monitor",
                          "subagent_reply_to_clarification", "subagent_send_message"));
  // A definition named like a control tool is replaced by it.
  for (const auto& spec : registry.specs()) {
    if (spec.name == "subagent_monitor") {
      EXPECT_EQ(spec.kind, agent::ToolSpecKind::SubAgentControl);
    }
  }
}

TEST(SubagentToolSpecs, SchemasKindsAndParallelSafety) {
  const auto delegation = subagent_delegation_tool_spec(definition("alpha"));
  EXPECT_EQ(delegation.description, "Does alpha");
  EXPECT_EQ(delegation.kind, agent::ToolSpecKind::SubAgentSpawn);
  EXPECT_TRUE(delegation.parallel_safe);
  EXPECT_EQ(delegation.input_schema["additionalProperties"], true);
  EXPECT_EQ(delegation.input_schema["required"], nlohmann::json::array({"task"}));
  EXPECT_EQ(delegation.input_schema["properties"].size(), 4u);

  const auto control = parent_subagent_control_tool_specs();
  ASSERT_EQ(control.size(), 4u);
  EXPECT_TRUE(control[0].parallel_safe);
  EXPECT_TRUE(control[1].parallel_safe);
  EXPECT_FALSE(control[2].parallel_safe);
  EXPECT_FALSE(control[3].parallel_safe);
  EXPECT_EQ(control[1].input_schema, (nlohmann::json{{"type", "object"},
                                                     {"properties", nlohmann::json::object()},
                                                     {"additionalProperties", false}}));
  EXPECT_EQ(control[3].input_schema["required"],
            nlohmann::json::array({"clarification_id", "parent_tool_call_id", "answer"}));

  agent::ToolRegistry child;
  register_subagent_parent_question_tool(child);
  EXPECT_THAT(names(child), ElementsAre("subagent_ask_parent", "subagent_read_parent_messages"));
  for (const auto& spec : child.specs()) {
    EXPECT_EQ(spec.kind, agent::ToolSpecKind::SubAgentControl);
    EXPECT_FALSE(spec.parallel_safe);
    EXPECT_EQ(spec.input_schema["additionalProperties"], false);
  }
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
