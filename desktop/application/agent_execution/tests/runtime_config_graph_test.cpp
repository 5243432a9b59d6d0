#include "desktop/application/agent_execution/runtime_config_graph.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "testsupport/files.hpp"

namespace zentova::app::agent_execution {
namespace {

using domain::EffectiveRuntimeConfigGraph;
using nlohmann::json;

std::vector<std::string> node_ids(const EffectiveRuntimeConfigGraph& graph) {
  std::vector<std::string> ids;
  for (const auto& node : graph.nodes) ids.push_back(node.id);
  return ids;
}

TEST(RunConfigGraphBuilder, RequestStraightFromMakeMatchesGolden) {
  auto graph = build_runtime_config_graph(
      RuntimeConfigGraphRequest::make("conversation-1", "next_gen", "anthropic", "claude-x"));
  EXPECT_EQ(graph.sources.size(), 11u);
  EXPECT_EQ(graph.nodes.size(), 21u);
  EXPECT_EQ(graph.edges.size(), 10u);
  EXPECT_EQ(graph.redactions.size(), 1u);
  EXPECT_EQ(graph.effective.size(), 20u);
  EXPECT_EQ(graph.effective.count("env.secretValues"), 0u);
  EXPECT_EQ(node_ids(graph),
            (std::vector<std::string>{"runtime.kind",
                                      "provider.id",
                                      "model.id",
                                      "approval.policy",
                                      "mcp.tools",
                                      "hooks.enabled",
                                      "env.policy",
                                      "project.instructions",
                                      "telemetry.trace",
                                      "runtime.consumer",
                                      "workspace.workingDir",
                                      "projectInstructions.systemPromptFingerprint",
                                      "approval.approvedTools",
                                      "approval.allowedTools",
                                      "approval.shell",
                                      "approval.toolApprovalAgent",
                                      "mcp.configuredServers",
                                      "mcp.allowedServers",
                                      "hooks.enabledHooks",
                                      "env.secretValues",
                                      "runtime.execution"}));
  // Replaced baseline nodes carry only the builder's source; the others keep their baseline.
  EXPECT_EQ(graph.find_node("approval.policy")->sources,
            std::vector<std::string>{"approval-settings"});
  EXPECT_TRUE(graph.find_node("approval.policy")->details.empty());
  EXPECT_EQ(graph.find_node("mcp.tools")->sources, std::vector<std::string>{"runtime-baseline"});

  auto golden = core::parse_ordered_json(
      testsupport::read_file(ZENTOVA_TEST_DATA_DIR "/run_config_graph_default.json"));
  ASSERT_TRUE(golden) << golden.error();
  EXPECT_EQ(domain::to_json(graph), *golden) << core::dump_json(domain::to_json(graph), 2);
  // Reading back gives the same graph, except that a null node value reads as absent.
  auto back = domain::graph_from_json_text(domain::graph_to_json_text(graph));
  ASSERT_TRUE(back) << back.error();
  for (auto& node : graph.nodes) {
    if (node.effective_value && node.effective_value->is_null()) node.effective_value.reset();
  }
  EXPECT_EQ(*back, graph);
}

TEST(RunConfigGraphBuilder, RequestFieldsReachTheirNodes) {
  auto request = RuntimeConfigGraphRequest::make(" s ", "acp", " p ", "m");
  request.runtime_consumer = "workflow";
  request.provider_origin = "acp:claude";
  request.allowed_tools = std::vector<std::string>{};
  request.allowed_mcp_servers = std::vector<std::string>{"fs"};
  request.system_prompt = "  You help.  ";
  request.trace_metadata_captured = true;
  request.request_source_id = "app-settings";
  auto graph = build_runtime_config_graph(std::move(request));

  EXPECT_EQ(graph.graph_id, "effective-runtime-config:s");
  EXPECT_EQ(graph.runtime_consumer, "workflow");
  EXPECT_EQ(graph.effective.at("runtime.consumer"), "workflow");
  EXPECT_EQ(graph.effective.at("provider.id"), " p ");
  EXPECT_EQ(graph.find_node("provider.origin")->label, "Requested provider");
  EXPECT_EQ(graph.effective.size(), 21u);
  EXPECT_EQ(graph.effective.at("approval.allowedTools"),
            (json{{"count", 0}, {"mode", "explicit"}, {"tools", json::array()}}));
  EXPECT_EQ(graph.effective.at("mcp.allowedServers"),
            (json{{"mode", "explicit"}, {"servers", {"fs"}}}));
  EXPECT_EQ(graph.effective.at("projectInstructions.systemPromptFingerprint")["systemPromptLength"],
            9);
  EXPECT_EQ(graph.effective.at("telemetry.trace"),
            (json{{"configSnapshotIncludesRuntimeGraph", true}, {"metadataCaptured", true}}));
  // The request's source took the id first: the fixed one is dropped, the edges stay.
  EXPECT_EQ(graph.find_source("app-settings")->precedence, 100u);
  EXPECT_EQ(graph.sources.size(), 10u);
  EXPECT_EQ(graph.edges[4].from, "app-settings");
}

TEST(RunConfigGraphBuilder, Snapshots) {
  EXPECT_TRUE(runtime_config_shell_approval_snapshot(std::nullopt).is_null());
  agent::CommandApprovalConfig policy;
  policy.default_action = agent::CommandDefaultAction::Deny;
  policy.rules.resize(3);
  EXPECT_EQ(runtime_config_shell_approval_snapshot(policy),
            (json{{"defaultAction", "Deny"}, {"ruleCount", 3}}));

  ToolApprovalAgentConfig approver;
  approver.enabled = true;
  approver.provider_id = "  anthropic ";
  approver.model_id = " claude ";
  approver.timeout_ms = 15000;
  EXPECT_EQ(runtime_config_tool_approval_agent_snapshot(approver),
            (json{{"approverLabel", "tool_approval_agent:anthropic:claude"},
                  {"enabled", true},
                  {"modelId", "claude"},
                  {"providerId", "anthropic"},
                  {"timeoutMs", 15000}}));
  auto disabled = approver;
  disabled.enabled = false;
  auto blank_model = approver;
  blank_model.model_id = "  ";
  EXPECT_TRUE(runtime_config_tool_approval_agent_snapshot(disabled).is_null());
  EXPECT_TRUE(runtime_config_tool_approval_agent_snapshot(blank_model).is_null());
  EXPECT_TRUE(runtime_config_tool_approval_agent_snapshot(std::nullopt).is_null());
}

}  // namespace
}  // namespace zentova::app::agent_execution
