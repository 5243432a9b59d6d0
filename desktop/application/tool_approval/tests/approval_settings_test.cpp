#include "desktop/application/tool_approval/approval_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport/temp_home.hpp"

namespace zentova::app::tool_approval {
namespace {

std::vector<std::string> with_builtins(std::vector<std::string> names) {
  for (auto builtin : BUILTIN_AUTO_APPROVED_TOOLS) names.emplace_back(builtin);
  return names;
}

TEST(ApprovalSettingsTest, CallerValuesWinAndBuiltinsAreAppended) {
  const nlohmann::json stored = {
      {"approvedTools", {"persisted"}},
      {"toolApprovalMode", "yolo"},
      {"shellApproval", {{"defaultAction", "deny"}, {"rules", nlohmann::json::array()}}}};
  auto none = resolve_approval_settings_from(nullptr, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(none.approved_tools, with_builtins({}));
  EXPECT_EQ(none.tool_approval_mode, ToolApprovalRunMode::Prompt);
  EXPECT_FALSE(none.shell_approval);

  auto persisted = resolve_approval_settings_from(&stored, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(persisted.approved_tools, with_builtins({"persisted"}));
  EXPECT_EQ(persisted.tool_approval_mode, ToolApprovalRunMode::Yolo);
  ASSERT_TRUE(persisted.shell_approval);
  EXPECT_EQ(persisted.shell_approval->default_action, agent::CommandDefaultAction::Deny);

  auto caller = resolve_approval_settings_from(&stored, {" bash ", "", "BASH"}, std::nullopt,
                                               ToolApprovalRunMode::Prompt);
  EXPECT_EQ(caller.approved_tools, with_builtins({"bash", "BASH"}));
  EXPECT_EQ(caller.tool_approval_mode, ToolApprovalRunMode::Prompt);

  auto blanks = resolve_approval_settings_from(&stored, {"  "}, std::nullopt, std::nullopt);
  EXPECT_EQ(blanks.approved_tools, with_builtins({}));

  auto mixed_case =
      resolve_approval_settings_from(nullptr, {"Read_Skill"}, std::nullopt, std::nullopt);
  EXPECT_EQ(mixed_case.approved_tools.front(), "Read_Skill");
  EXPECT_EQ(
      std::count(mixed_case.approved_tools.begin(), mixed_case.approved_tools.end(), "read_skill"),
      0);
}

TEST(ApprovalSettingsTest, MalformedSettingsFallBackToSafeDefaults) {
  const std::vector<nlohmann::json> broken = {
      {{"toolApprovalMode", "always"}, {"approvedTools", {"x"}}},
      {{"approvedTools", "bash"}, {"toolApprovalMode", "yolo"}},
      {{"approvedTools", {1, 2}}, {"toolApprovalMode", "yolo"}},
      {{"shellApproval", {{"rules", "nope"}}}, {"toolApprovalMode", "yolo"}},
      nlohmann::json::array()};
  for (const auto& settings : broken) {
    auto out = resolve_approval_settings_from(&settings, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(out.approved_tools, with_builtins({})) << settings;
    EXPECT_EQ(out.tool_approval_mode, ToolApprovalRunMode::Prompt) << settings;
    EXPECT_FALSE(out.shell_approval) << settings;
  }
  const nlohmann::json bad_mode = {{"toolApprovalMode", "always"}};
  EXPECT_EQ(resolve_approval_settings_from(&bad_mode, {}, std::nullopt, ToolApprovalRunMode::Yolo)
                .tool_approval_mode,
            ToolApprovalRunMode::Yolo);
}

TEST(ApprovalSettingsTest, CanonicalToolNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mcp__zentova-tools__Read_Skill", "read_skill"},
      {"@zentova_tools/read-skill", "read_skill"},
      {"mcp_zentova_tools_read_skill", "read_skill"},
      {"mcp_zentova_tool_read_skill", "read_skill"},
      {"  Read Skill  ", "read_skill"},
      {"mcp__github__create_issue", "mcp_github_create_issue"},
      {"__read_file__", "read_file"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(canonical_zentova_tool_name(in), out) << in;
}

TEST(ApprovalSettingsTest, AutoApprovalOfBuiltinsAndTheCallMetaTool) {
  EXPECT_TRUE(should_auto_approve_tool_request("search_mcp_tool", {}));
  EXPECT_TRUE(should_auto_approve_tool_request("mcp__zentova_tools__memory_recall", {}));
  EXPECT_FALSE(should_auto_approve_tool_request("run_command", {}));
  const nlohmann::json recall = {{"arguments", {{"toolName", "memory_recall"}}}};
  EXPECT_TRUE(should_auto_approve_tool_request("call_zentova_tool", recall));
  const nlohmann::json nested = {{"input", {{"arguments", {{"tool_name", "todos"}}}}}};
  EXPECT_TRUE(should_auto_approve_tool_request("call_zentova_tool", nested));
  const nlohmann::json command = {{"tool_name", "run_command"}};
  EXPECT_FALSE(should_auto_approve_tool_request("call_zentova_tool", command));
  const nlohmann::json hidden = {{"tool_name", 5}, {"toolName", "memory_recall"}};
  EXPECT_FALSE(should_auto_approve_tool_request("call_zentova_tool", hidden));
}

TEST(ApprovalSettingsTest, McpAutoApprovalNeedsAConfigurationAndPicksTheLongestServer) {
  set_mcp_config_loader({});
  EXPECT_FALSE(is_mcp_tool_auto_approved("mcp__git_hub__list"));
  set_mcp_config_loader([](const std::filesystem::path&) -> Result<nlohmann::json, std::string> {
    return nlohmann::json{{"mcpServers",
                           {{"git", {{"autoApprove", {"hub_list"}}}},
                            {"git_hub", {{"autoApprove", {"list", "mcp_git_hub_push"}}}}}}};
  });
  EXPECT_TRUE(is_mcp_tool_auto_approved("mcp__git_hub__list"));
  EXPECT_TRUE(is_mcp_tool_auto_approved("mcp_git_hub_list"));
  EXPECT_TRUE(is_mcp_tool_auto_approved("mcp__git_hub__push"));
  EXPECT_FALSE(is_mcp_tool_auto_approved("mcp__git_hub__delete"));
  EXPECT_FALSE(is_mcp_tool_auto_approved("mcp__unknown__list"));
  EXPECT_FALSE(is_mcp_tool_auto_approved("mcp__git_hub__"));
  EXPECT_TRUE(should_auto_approve_tool_request("mcp_git_hub_list", {}));
  set_mcp_config_loader({});
}

TEST(ApprovalSettingsTest, PipelineReadsTheCommandUnderEitherKey) {
  agent::CommandApprovalConfig rules;
  rules.default_action = agent::CommandDefaultAction::Ask;
  rules.rules.push_back(
      {std::string("deny-rm"), "rm *", agent::CommandRuleAction::Deny, {}, false});
  const auto pipeline = build_tool_approval_pipeline({}, rules, ToolApprovalRunMode::Prompt);
  EXPECT_EQ(pipeline.decide("bash", {{"cmd", "rm x"}}), agent::ToolApprovalVerdict::Deny);
  EXPECT_EQ(pipeline.decide("bash", {{"command", "ls"}}), agent::ToolApprovalVerdict::Ask);
  EXPECT_TRUE(build_tool_approval_pipeline({}, std::nullopt, ToolApprovalRunMode::Prompt)
                  .command_policies.empty());
  EXPECT_EQ(build_tool_approval_pipeline({}, std::nullopt, ToolApprovalRunMode::Yolo)
                .decide("write_file", {}),
            agent::ToolApprovalVerdict::Allow);
}

TEST(ApprovalSettingsTest, RunBashPromptIds) {
  const auto pipeline = build_tool_approval_pipeline({}, std::nullopt, ToolApprovalRunMode::Prompt);
  auto direct = decide_run_bash_command_approval(pipeline, "ls", std::nullopt);
  ASSERT_EQ(direct.kind, RunBashCommandApproval::Kind::Prompt);
  EXPECT_EQ(direct.request_id.rfind("next-gen:direct-bash:run_bash_command_", 0), 0u);
  EXPECT_EQ(direct.tool_call_id.size(), std::string("run_bash_command_").size() + 32);
  EXPECT_EQ(direct.tool_call_id[17 + 12], '4');
  auto blank = decide_run_bash_command_approval(pipeline, "ls", std::string("   "));
  EXPECT_EQ(blank.request_id.rfind("next-gen:unknown-session:", 0), 0u);
  EXPECT_NE(direct.tool_call_id,
            decide_run_bash_command_approval(pipeline, "ls", std::nullopt).tool_call_id);
  const auto yolo = build_tool_approval_pipeline({}, std::nullopt, ToolApprovalRunMode::Yolo);
  EXPECT_EQ(decide_run_bash_command_approval(yolo, "ls", std::nullopt).kind,
            RunBashCommandApproval::Kind::Allow);
}

}  // namespace
}  // namespace zentova::app::tool_approval

namespace zentova::app::tool_approval {
namespace {

TEST(ApprovalSettingsTest, McpAutoApprovalReadsTheConfigurationFileByDefault) {
  testsupport::TempHome home;
  set_mcp_config_loader(mcp_config_file_loader());
  std::filesystem::create_directories(home.data_dir());
  {
    std::ofstream out(home.data_dir() / "mcp_servers.json");
    out << R"({"mcpServers":{"files":{"command":"srv","autoApprove":["read"]}}})";
  }
  EXPECT_TRUE(is_mcp_tool_auto_approved("mcp__files__read"));
  EXPECT_FALSE(is_mcp_tool_auto_approved("mcp__files__write"));
  EXPECT_FALSE(is_mcp_tool_auto_approved("mcp__other__read"));
}

}  // namespace
}  // namespace zentova::app::tool_approval
