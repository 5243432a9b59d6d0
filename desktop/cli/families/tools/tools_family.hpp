#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/cli/command/cli_family_registry.hpp"
#include "desktop/cli/command/cli_readers.hpp"
#include "desktop/domain/tools/tool_definition.hpp"

namespace zentova::cli {

// `zentova --cli tools [list|get|call]`: the built-in agent tools, listed or run headless with
// the agent's own executor. `call` of a tool that can change local state needs `--yes`.
void register_tools_family(CliFamilyRegistry& registry);
CliCommandResponse execute_tools_command(const CliCommand& command);

// {"output", "isError", "errorKind"}; errorKind is the kind's diagnostic text or null.
nlohmann::json tool_output_json(const domain::tools::ToolOutput& output);

// The first "--cwd" with a non-blank value, else the first non-blank "--working-dir"; a leading
// "~/" becomes HOME.
std::optional<std::string> optional_working_dir_flag(const CliArgList& args);

}  // namespace zentova::cli
