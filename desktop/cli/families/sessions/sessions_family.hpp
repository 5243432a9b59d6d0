#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "desktop/cli/command/cli_family_registry.hpp"

namespace zentova::cli {

// The input object of `sessions search` / `sessions read` ("session_search" / "session_read"),
// or the error envelope text when the required value is missing.
tl::expected<nlohmann::json, std::string> sessions_tool_input(const CliCommand& command);

// `zentova --cli sessions [last|search|read]`: the last stored session, and the agent's session
// history tools run headless.
void register_sessions_family(CliFamilyRegistry& registry);
CliCommandResponse execute_sessions_command(const CliCommand& command);

}  // namespace zentova::cli
