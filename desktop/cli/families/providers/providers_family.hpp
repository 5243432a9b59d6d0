#pragma once

#include "desktop/cli/command/cli_family_registry.hpp"

namespace zentova::cli {

// `zentova --cli providers [list|models|fetch-models|acp-availability|install-acp|acp-agents|
// credentials]`: the provider catalogue, live model lists and provider credentials through the
// same operations as the window's provider commands. Credentials are taken only from the JSON
// payload and never printed.
void register_providers_family(CliFamilyRegistry& registry);

CliCommandResponse execute_providers_command(const CliCommand& command);

}  // namespace zentova::cli
