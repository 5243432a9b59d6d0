#pragma once

#include <functional>
#include <string>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"

namespace zentova::infra {

// The settings as the application sees them: the built-in defaults with the stored object
// merged over them, normalised. Recomputed on every call; errors are display texts.
Result<core::Json, std::string> load_effective_settings(const AppSettingsRepository& repo);

// Merges a JSON object into the effective settings, normalises and saves the whole object,
// all under the settings lock. Returns the object as saved.
Result<core::Json, std::string> save_settings_patch(const AppSettingsRepository& repo,
                                                    const core::Json& patch);

// Changes the stored settings in place under the settings lock: `change` gets the stored object
// (an empty object when there is no file or the file holds no object) and the file is saved
// afterwards. For background switches that own one key (memory sleep, the watchdog switch).
Result<core::Json, std::string> update_stored_settings(
    const AppSettingsRepository& repo, const std::function<void(core::Json& stored)>& change);

}  // namespace zentova::infra
