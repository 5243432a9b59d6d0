#pragma once

#include <cstddef>

#include "desktop/application/shell_command_service/shell_command_service.hpp"
#include "desktop/cli/command/cli_family_registry.hpp"
#include "desktop/cli/command/cli_readers.hpp"

namespace zentova::cli {

// `zentova --cli system ...`: the state of this process's machine-facing services, permission
// probes, path checks, the agent file of a folder, the data reset and one approved shell run.
void register_system_family(CliFamilyRegistry& registry);
CliCommandResponse execute_system_command_with_shell_runner(const CliCommand& command,
                                                            app::ShellCommandRunner& runner);

// The shell run request of `run-bash` / `shell run`; the command words start at `first_word`.
CliResult<app::ShellCommandRunRequest> parse_shell_command_run_request(const CliCommand& command,
                                                                       std::size_t first_word);

// `expand-path`: "~/..." (two or more characters) takes HOME as it is, or "." without it.
std::string expand_system_path(std::string_view path);

}  // namespace zentova::cli
