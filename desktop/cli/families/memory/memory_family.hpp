#pragma once

// `zentova --cli memory ...`: listings, pages, folders, search, the snapshot and atlas,
// deletion and the maintenance commands of the memory workspace, all through one
// MemoryCliBackend.

#include "desktop/cli/command/cli_family_registry.hpp"
#include "desktop/cli/families/memory/memory_cli_backend.hpp"

namespace zentova::cli {

// Registers the family with the live backend.
void register_memory_family(CliFamilyRegistry& registry);

// One command of the family (word 0 is the subcommand; none runs `summary`).
CliCommandResponse execute_memory_command_with_backend(const CliCommand& command,
                                                       const MemoryCliBackend& backend);

// `page ...`, `pages create`, `pages update` (word 0 is still "page" or "pages").
CliCommandResponse execute_memory_page_command_with_backend(const CliCommand& command,
                                                            const MemoryCliBackend& backend);
// `folders create ...`.
CliCommandResponse execute_memory_folder_command_with_backend(const CliCommand& command,
                                                              const MemoryCliBackend& backend);

}  // namespace zentova::cli
