#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/cli/command/cli_family_registry.hpp"
#include "desktop/cli/command/cli_readers.hpp"

namespace zentova::cli {

// `zentova --cli mcp ...`: the MCP configuration file and the servers of this process
// (started, listed, called and stopped headless through the process-wide manager).
void register_mcp_family(CliFamilyRegistry& registry);
CliCommandResponse execute_mcp_command(const CliCommand& command);

// One configured server record as shown: env values under secret-looking keys and every header
// value read "[redacted]".
nlohmann::json mask_mcp_server_record(nlohmann::json record);

// Puts the stored value of the same server and key back for every "[redacted]" env or header
// value of `records`; an error names the first one with nothing stored.
CliResult<void> restore_redacted_mcp_values(nlohmann::json& records, const nlohmann::json& stored);

}  // namespace zentova::cli
