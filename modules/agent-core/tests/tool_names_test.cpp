#include "modules/agent-core/src/tool_approval/tool_names.hpp"

#include <gtest/gtest.h>

namespace zentova::agent {
namespace {

using Aliases = std::vector<std::string>;

TEST(NormalizeToolName, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"readFile", "read_file"},
      {"Read2File", "read2_file"},
      {"JSONParser", "jsonparser"},
      {"Web Search", "web_search"},
      {"run--command-", "run_command"},
      {"mcp__github__create_issue", "mcp_github_create_issue"},
      {"A_B", "a_b"},
      {"aB", "a_b"},
      {"caf\xC3\xA9", "caf"},
      {"", ""},
      {"___", ""},
      {"   ", ""},
      {"\xE2\x80\x83read_file\xC2\xA0", "read_file"},  // Unicode white space trimmed
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(normalize_tool_name(raw), expected) << raw;
  }
}

TEST(ToolNameAliases, Examples) {
  EXPECT_EQ(tool_name_aliases("Bash(ls -la)"),
            (Aliases{"bash_ls_la", "ls_la", "bash", "run_command", "bash_command", "shell",
                     "shell_command", "terminal", "execute_command", "command", "ls", "la"}));
  EXPECT_EQ(tool_name_aliases("mcp__github__create_issue"),
            (Aliases{"mcp_github_create_issue", "create_issue", "github_create_issue"}));
  EXPECT_EQ(tool_name_aliases("Web Search"), (Aliases{"web_search", "web", "search"}));
  EXPECT_EQ(tool_name_aliases("list_sessions"),
            (Aliases{"list_sessions", "zentova_list_active", "list_active_projects",
                     "list_active_sessions", "list_projects", "zentova_list_projects",
                     "zentova_list_sessions"}));
  EXPECT_EQ(tool_name_aliases("mcp__srv__tool"), (Aliases{"mcp_srv_tool", "srv_tool"}));
  EXPECT_TRUE(tool_name_aliases("___").empty());
  EXPECT_TRUE(tool_name_aliases("").empty());
}

TEST(ToolNameAliases, CoordinationNamesGetNoTails) {
  EXPECT_EQ(tool_name_aliases("coordination_send_message"),
            (Aliases{"coordination_send_message", "send_message_to_thread", "send_message_to_chat",
                     "send_thread_message", "send_chat_message", "thread_send_message",
                     "chat_send_message", "post_message_to_thread", "post_message_to_chat",
                     "post_thread_message", "post_chat_message"}));
}

TEST(CanonicalToolKey, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mcp__zentova_tools__bash", "run_command"},
      {"mcp_zentova_tools", "mcp_zentova_tools"},
      {"mcp_zentova_tools_", "mcp_zentova_tools"},
      {"mcp_zentova_computer_click", "click"},
      {"Shell", "run_command"},
      {"readFile", "read_file"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(canonical_tool_key(raw), expected) << raw;
}

TEST(MatchesToolName, Table) {
  struct Case {
    std::string a, b;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Bash", "run_command", true},       {"read_file", "READ_FILE", true},
      {"read_file", "write_file", false},  {" terminal ", "execute_command", true},
      {"create_chat", "spawn_chat", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_tool_name(c.a, c.b), c.expected) << c.a << c.b;
}

TEST(ParseMcpDoubleUnderscoreName, Table) {
  using Parts = std::optional<McpNameParts>;
  const std::vector<std::pair<std::string, Parts>> cases = {
      {"  @mcp__srv__tool  ", McpNameParts{"srv", "tool"}},
      {"@@mcp__srv__tool", McpNameParts{"srv", "tool"}},
      {"mcp__a__b__c", McpNameParts{"a", "b__c"}},
      {"mcp__ s __ t ", McpNameParts{"s", "t"}},
      {"mcp__srv__", std::nullopt},
      {"mcp____tool", std::nullopt},
      {"mcp__srv", std::nullopt},
      {"mcp_srv_tool", std::nullopt},
      {"MCP__srv__tool", std::nullopt},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(parse_mcp_double_underscore_name(raw), expected) << raw;
  }
}

TEST(IsInternalMcpTransportName, Table) {
  EXPECT_TRUE(is_internal_zentova_mcp_transport_name("mcp__zentova_tools__read"));
  EXPECT_TRUE(is_internal_zentova_mcp_transport_name("mcp__ZentovaComputer__click"));
  EXPECT_TRUE(is_internal_zentova_mcp_transport_name("mcp_zentova_tools_read"));
  EXPECT_FALSE(is_internal_zentova_mcp_transport_name("mcp_zentova_tools"));
  EXPECT_FALSE(is_internal_zentova_mcp_transport_name("mcp__github__create_issue"));
  EXPECT_FALSE(is_internal_zentova_mcp_transport_name("read_file"));
}

TEST(DecodeMcpGatewayTarget, Table) {
  using Target = std::optional<McpGatewayTarget>;
  const std::vector<std::pair<nlohmann::json, Target>> cases = {
      {{{"serverName", 5}, {"server", "files"}, {"tool_name", "read"}},
       McpGatewayTarget{"files", "read"}},
      {{{"serverName", "   "}, {"server", "files"}, {"toolName", "read"}}, std::nullopt},
      {{{"server_name", " files "}, {"toolName", " "}, {"tool", " read "}},
       McpGatewayTarget{"files", "read"}},
      {{{"server", "files"}, {"tool", "callMcpTool"}}, std::nullopt},
      {{{"server", "files"}, {"tool", "mcp__zentova_tools__call_mcp_tool"}}, std::nullopt},
      {{{"server", "files"}}, std::nullopt},
      {nlohmann::json::object(), std::nullopt},
      {nlohmann::json::array({1}), std::nullopt},
      {"text", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(decode_mcp_gateway_target(input), expected) << input.dump();
  }
}

}  // namespace
}  // namespace zentova::agent
