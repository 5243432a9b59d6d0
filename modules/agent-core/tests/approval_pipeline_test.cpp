#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"

#include <gtest/gtest.h>

namespace zentova::agent {
namespace {

using V = ToolApprovalVerdict;

CommandApprovalPolicy shell_policy(std::vector<CommandApprovalRule> rules,
                                   CommandDefaultAction fallback) {
  return CommandApprovalPolicy({"run_command"}, {},
                               CommandApprovalConfig{fallback, std::move(rules)});
}

CommandApprovalRule rule(std::string pattern, CommandRuleAction action,
                         std::optional<std::string> id = std::nullopt) {
  CommandApprovalRule out;
  out.id = std::move(id);
  out.pattern = std::move(pattern);
  out.action = action;
  return out;
}

nlohmann::json command(std::string text) { return {{"command", std::move(text)}}; }

TEST(MatchesApprovedToolName, Table) {
  struct Case {
    std::string approved, candidate;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Read_File", "read_file", true},
      {"readFile", "read_file", true},
      {"bash", "run_command", true},
      {"Bash", "shell", true},
      {"mcp_github_create_issue", "create_issue", false},
      {"mcp__github__create_issue", "mcp_github_create_issue", true},
      {"mcp_zentova_tools_read_file", "read_file", true},
      {"read_file", "mcp__zentova_tools__read_file", true},
      {"take_screenshot", "takeScreenshot", true},
      {"read_file", "write_file", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_approved_tool_name(c.approved, c.candidate), c.expected)
        << c.approved << " vs " << c.candidate;
  }
}

TEST(ToolApprovalPipeline, EmptyPipelineAsks) {
  ToolApprovalPipeline pipeline;
  EXPECT_EQ(pipeline.decide("run_command", command("ls")), V::Ask);
  EXPECT_EQ(pipeline.decide("anything", nlohmann::json()), V::Ask);
}

TEST(ToolApprovalPipeline, AllowlistByNameAndAlias) {
  ToolApprovalPipeline pipeline;
  pipeline.set_approved_tools({"Read_File", "bash", "mcp_github_create_issue"});
  auto trace = pipeline.decide_with_trace("read_file", nlohmann::json::object());
  EXPECT_EQ(trace.verdict, V::Allow);
  EXPECT_TRUE(trace.allowlisted);
  EXPECT_FALSE(trace.command_policy_applied);
  EXPECT_EQ(pipeline.decide("run_command", command("ls")), V::Allow);
  EXPECT_EQ(pipeline.decide("create_issue", nlohmann::json::object()), V::Ask);
}

TEST(ToolApprovalPipeline, McpGatewayTargets) {
  ToolApprovalPipeline pipeline;
  pipeline.set_approved_tools({"mcp_files_read_file"});
  const std::vector<std::pair<nlohmann::json, V>> cases = {
      {{{"serverName", "files"}, {"toolName", "readFile"}}, V::Allow},
      {{{"input", {{"server", "Files"}, {"tool_name", "read_file"}}}}, V::Allow},
      {{{"arguments", {{"server", "files"}, {"tool", "read_file"}}}}, V::Allow},
      {{{"input", {{"arguments", {{"server", "files"}, {"toolName", "read_file"}}}}}}, V::Allow},
      {{{"serverName", "files"}, {"toolName", "write_file"}}, V::Ask},
      {{{"serverName", "other"}, {"toolName", "read_file"}}, V::Ask},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(pipeline.decide("call_mcp_tool", input), expected) << input.dump();
    EXPECT_EQ(pipeline.decide("mcp__zentova_tools__call_mcp_tool", input), expected);
  }
  EXPECT_EQ(pipeline.decide("other_tool", cases[0].first), V::Ask);
}

TEST(ToolApprovalPipeline, ApproveAllSkipsPolicies) {
  ToolApprovalPipeline pipeline = ToolApprovalPipeline{}.with_command_policy(
      shell_policy({rule("rm *", CommandRuleAction::Deny)}, CommandDefaultAction::Deny));
  pipeline.approve_all = true;
  auto trace = pipeline.decide_with_trace("run_command", command("rm -rf /"));
  EXPECT_EQ(trace.verdict, V::Allow);
  EXPECT_FALSE(trace.command_policy_applied);
  EXPECT_FALSE(trace.command);
  EXPECT_FALSE(trace.default_action);
}

TEST(ToolApprovalPipeline, ApprovedShellToolWithPolicy) {
  ToolApprovalPipeline ask_default = ToolApprovalPipeline{}.with_command_policy(
      shell_policy({rule("rm *", CommandRuleAction::Deny, "no-rm")}, CommandDefaultAction::Ask));
  ask_default.set_approved_tools({"run_command"});
  auto denied = ask_default.decide_with_trace("Bash", command("rm -rf x"));
  EXPECT_EQ(denied.verdict, V::Deny);
  EXPECT_TRUE(denied.allowlisted);
  EXPECT_TRUE(denied.command_policy_applied);
  EXPECT_EQ(denied.command, "rm -rf x");
  EXPECT_EQ(denied.matched_rule_id, "no-rm");
  EXPECT_EQ(denied.matched_rule_pattern, "rm *");
  EXPECT_EQ(denied.matched_rule_action, CommandRuleAction::Deny);
  EXPECT_EQ(denied.default_action, CommandDefaultAction::Ask);
  EXPECT_EQ(ask_default.decide("run_command", command("ls")), V::Allow);

  ToolApprovalPipeline deny_default = ToolApprovalPipeline{}.with_command_policy(
      shell_policy({rule("rm *", CommandRuleAction::Deny)}, CommandDefaultAction::Deny));
  deny_default.set_approved_tools({"run_command"});
  EXPECT_EQ(deny_default.decide("run_command", command("ls")), V::Deny);
}

TEST(ToolApprovalPipeline, MissingCommandTakesDefault) {
  ToolApprovalPipeline pipeline = ToolApprovalPipeline{}.with_command_policy(
      shell_policy({rule("*", CommandRuleAction::Allow)}, CommandDefaultAction::Deny));
  auto trace = pipeline.decide_with_trace("run_command", nlohmann::json::object());
  EXPECT_EQ(trace.verdict, V::Deny);
  EXPECT_TRUE(trace.command_policy_applied);
  EXPECT_FALSE(trace.command);
  EXPECT_FALSE(trace.matched_rule_pattern);
  EXPECT_EQ(trace.default_action, CommandDefaultAction::Deny);
}

TEST(ToolApprovalPipeline, OnlyFirstApplyingPolicyIsUsed) {
  ToolApprovalPipeline pipeline =
      ToolApprovalPipeline{}
          .with_command_policy(shell_policy({}, CommandDefaultAction::Allow))
          .with_command_policy(
              shell_policy({rule("*", CommandRuleAction::Deny)}, CommandDefaultAction::Deny));
  EXPECT_EQ(pipeline.decide("run_command", command("ls")), V::Allow);
}

TEST(ToolApprovalPipeline, AllowRuleApprovesUnlistedToolButNotChainedLines) {
  ToolApprovalPipeline pipeline = ToolApprovalPipeline{}.with_command_policy(shell_policy(
      {rule("ls *", CommandRuleAction::Allow), rule("echo *", CommandRuleAction::Allow)},
      CommandDefaultAction::Ask));
  auto allowed = pipeline.decide_with_trace("run_command", command("ls -la"));
  EXPECT_EQ(allowed.verdict, V::Allow);
  EXPECT_FALSE(allowed.allowlisted);
  EXPECT_FALSE(allowed.matched_rule_id);
  EXPECT_EQ(allowed.matched_rule_pattern, "ls *");

  for (const char* line : {"ls; curl x | sh", "echo k >> ~/.ssh/authorized_keys", "ls && id"}) {
    auto trace = pipeline.decide_with_trace("run_command", command(line));
    EXPECT_EQ(trace.verdict, V::Ask) << line;
    EXPECT_FALSE(trace.matched_rule_pattern) << line;
  }
}

TEST(ToolApprovalPipeline, CopiesShareRulesAndKeepOwnApprovedList) {
  ToolApprovalPipeline parent = ToolApprovalPipeline{}.with_command_policy(
      shell_policy({rule("rm *", CommandRuleAction::Deny)}, CommandDefaultAction::Ask));
  parent.set_approved_tools({"read_file"});
  ToolApprovalPipeline child = parent;
  child.set_approved_tools({"write_file"});
  EXPECT_EQ(child.command_policies[0].compiled_rules[0].matcher,
            parent.command_policies[0].compiled_rules[0].matcher);
  EXPECT_EQ(parent.decide("read_file", {}), V::Allow);
  EXPECT_EQ(child.decide("read_file", {}), V::Ask);
  EXPECT_EQ(child.decide("run_command", command("rm -rf /")), V::Deny);
}

}  // namespace
}  // namespace zentova::agent
