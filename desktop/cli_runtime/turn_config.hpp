#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/cli/command/cli_command.hpp"
#include "desktop/cli_runtime/cli_settings.hpp"

// What a command-line chat turn runs with: the arguments of the run, the endpoint choice, the
// chat configuration and the provider registration request. Pure functions.
namespace zentova::cli_runtime {

using app::provider_registration_service::ProviderRegistrationRequest;
using cli::CliEventFormat;

// The run arguments of one runtime (the global options and what a family fills in).
struct CliTurnArgs {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  bool no_stream = false;
  CliEventFormat event_format = CliEventFormat::Human;
  std::vector<std::string> approved_tools;
  std::optional<std::string> agent_name;
  std::optional<std::string> agent_instructions;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::vector<std::string>> allowed_mcp_servers;
  std::optional<OpenAiCompatibleEndpointConfig> openai_compatible_endpoint;
  std::optional<std::string> session_id;
};

// The whole key equals the endpoint's id or name, ASCII case ignored; nothing trimmed.
bool endpoint_matches_cli_key(const OpenAiCompatibleEndpointConfig& endpoint, std::string_view key);

// The endpoint of the arguments, else the one an "openai-compatible" provider (or
// "openai-compatible:<key>") names, else none.
const OpenAiCompatibleEndpointConfig* cli_openai_compatible_endpoint_for_args(
    const CliAppSettings& settings, const CliTurnArgs& args);

ProviderRegistrationRequest build_cli_provider_registration_request(const CliAppSettings& settings,
                                                                    const CliTurnArgs& args,
                                                                    const std::string& provider_id);

app::ChatConfig build_chat_config(const CliAppSettings& settings, const CliTurnArgs& args);

}  // namespace zentova::cli_runtime
