#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/provider_registration_service/endpoint_config.hpp"
#include "modules/agent-core/src/tool_approval/command_policy.hpp"

// The part of the application settings the command-line chat runtime reads: provider, models,
// endpoints, approval policy, ACP choices and experiment switches. Read-only; the API keys come
// from the credentials vault, never from the settings file.
namespace zentova::cli_runtime {

using app::provider_registration_service::OpenAiCompatibleEndpointConfig;

struct CliAppSettings {
  std::string model_provider = "anthropic";
  std::string bedrock_model_id = "us.anthropic.claude-sonnet-4-20250514-v1:0";
  std::string anthropic_model_id = "claude-sonnet-4-20250514";
  std::string openai_model_id = "gpt-4o";
  std::string kimi_model_id = "kimi-k2.7-code";
  std::vector<OpenAiCompatibleEndpointConfig> openai_compatible_endpoints;
  std::optional<std::string> selected_openai_compatible_endpoint_id;
  bool show_thinking = true;
  bool stream_content = true;
  std::optional<std::string> aws_profile;
  std::string bedrock_region = "us-west-2";
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> openai_api_key;
  std::optional<std::string> kimi_api_key;
  std::optional<std::string> acp_agent_preset;
  std::optional<std::string> acp_agent_name;
  std::optional<std::string> acp_model_id;
  std::optional<std::string> acp_thinking_effort;
  std::optional<std::string> acp_tool_mode;
  std::optional<std::string> acp_command;
  std::optional<std::string> acp_claude_code_executable;
  std::vector<std::string> approved_tools = {"read_file", "read_skill", "list_directory",
                                             "glob_search", "grep_search"};
  std::optional<agent::CommandApprovalConfig> shell_approval;
  app::ToolApprovalRunMode tool_approval_mode = app::ToolApprovalRunMode::Prompt;
  bool experimental_virtual_display = false;
  bool experimental_virtual_display_force = false;
  bool experimental_browser_web_driver = false;
};

// Reads the record from one settings object (missing keys take the record defaults, other keys
// are ignored). Fails on a wrong type, a bad mode, a bad endpoint or shell rule, or an object
// holding more than one of acpCommand, codexAcpCommand and codex_acp_command
// ("duplicate field `acpCommand`").
Result<CliAppSettings, std::string> read_cli_app_settings(const nlohmann::json& object);

// A stored object that names the ACP command only under one of its older keys gets it under
// acpCommand, so it meets the built-in acpCommand as one field after the merge.
void adopt_acp_command_alias(nlohmann::json& stored);

// Built-in defaults with the stored settings merged over them, read into the record; a read
// failure logs "CLI settings: failed to parse merged app settings, falling back to defaults: .."
// and answers the built-in defaults alone. Keys are filled from the credentials vault.
CliAppSettings load_settings_file();

// The settings file path as the status shows it.
std::string cli_settings_path();

}  // namespace zentova::cli_runtime
