#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/domain/provider_models/acp_presets.hpp"

// Launch command lines of ACP agents: which preset a command runs, rewriting legacy and
// managed-install forms, fitting a command to a preset, and naming its agent.
namespace zentova::domain {

bool command_matches_spec(std::string_view command, const AcpRuntimeSpec& spec);
bool is_opencode_acp_command(std::string_view command);
std::optional<std::string> normalize_acp_command_for_preset(std::optional<std::string> command,
                                                            std::string_view preset_id);
std::optional<std::string_view> infer_acp_preset_id_from_command_line(
    std::optional<std::string_view> command);
std::string_view default_acp_agent_name_for_command_line(std::optional<std::string_view> command);

}  // namespace zentova::domain
