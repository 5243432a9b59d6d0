#pragma once

#include "core/json/json.hpp"
#include "desktop/cli/command/cli_family_registry.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"

namespace zentova::cli {

// `zentova --cli settings [path|get|defaults|set|patch]`: the one settings object as the
// application sees it (defaults, stored file merged over them, normalised). `set` and `patch`
// merge into the effective settings and save the whole object under the settings lock.
void register_settings_family(CliFamilyRegistry& registry);

CliCommandResponse execute_settings_command_with_repo(const CliCommand& command,
                                                      const infra::AppSettingsRepository& repo);

}  // namespace zentova::cli
