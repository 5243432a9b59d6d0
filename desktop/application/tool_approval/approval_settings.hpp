#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"
#include "modules/agent-core/src/tool_approval/command_policy.hpp"

// What is decided before anybody is asked: a run's effective approval settings, the tools that
// never need asking, and the run-bash command's verdict.
namespace zentova::app::tool_approval {

enum class ToolApprovalRunMode { Prompt, Yolo };

struct ShellCommandApprovalSettings {
  std::vector<std::string> approved_tools;
  std::optional<agent::CommandApprovalConfig> shell_approval;
  ToolApprovalRunMode tool_approval_mode = ToolApprovalRunMode::Prompt;

  bool operator==(const ShellCommandApprovalSettings&) const = default;
};

// The app tools that are always approved, in their fixed order.
extern const std::array<std::string_view, 44> BUILTIN_AUTO_APPROVED_TOOLS;

// The caller's values win over the stored "approvedTools", "shellApproval" and
// "toolApprovalMode"; the built-in tools are appended. Reads the settings file afresh; a missing
// or malformed file gives the safe defaults.
ShellCommandApprovalSettings resolve_approval_settings(
    std::vector<std::string> approved_tools,
    std::optional<agent::CommandApprovalConfig> shell_approval,
    std::optional<ToolApprovalRunMode> mode);
// The same over a settings object already in hand (null: no settings).
ShellCommandApprovalSettings resolve_approval_settings_from(
    const nlohmann::json* settings, std::vector<std::string> approved_tools,
    std::optional<agent::CommandApprovalConfig> shell_approval,
    std::optional<ToolApprovalRunMode> mode);

// ASCII letters lower-cased, digits kept, every run of anything else one "_", none at the ends.
std::string normalize_tool_segment(std::string_view text);
std::string canonical_zentova_tool_name(std::string_view name);
std::optional<std::string> extract_call_zentova_target(const nlohmann::json& value);
bool should_auto_approve_tool_request(std::string_view tool_name, const nlohmann::json& input);

// MCP tools that their server's "autoApprove" list names, read from the MCP configuration file
// (~/.zentova/mcp_servers.json) unless another loader is installed; an empty loader turns MCP
// auto-approval off.
bool is_mcp_tool_auto_approved(std::string_view tool_id);
using McpConfigLoader =
    std::function<Result<nlohmann::json, std::string>(const std::filesystem::path& path)>;
void set_mcp_config_loader(McpConfigLoader loader);
// The default loader: the file as the MCP subsystem writes it, read without seeding or rewriting.
McpConfigLoader mcp_config_file_loader();

// The run's pipeline from its resolved settings (shell rules over the shell tool names).
agent::ToolApprovalPipeline build_tool_approval_pipeline(
    std::vector<std::string> approved_tools,
    std::optional<agent::CommandApprovalConfig> shell_approval, ToolApprovalRunMode mode);

// A random (version 4) UUID as 32 lowercase hexadecimal digits without hyphens.
std::string simple_uuid_v4();

struct RunBashCommandApproval {
  enum class Kind { Allow, Deny, Prompt };
  Kind kind = Kind::Deny;
  std::string tool_call_id;  // Prompt only
  std::string request_id;    // Prompt only
};
RunBashCommandApproval decide_run_bash_command_approval(
    const agent::ToolApprovalPipeline& pipeline, std::string_view command,
    const std::optional<std::string>& session_id);

}  // namespace zentova::app::tool_approval
