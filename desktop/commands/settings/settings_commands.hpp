#pragma once

#include <string>
#include <vector>

#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

// The settings window's commands: load_app_settings, save_app_settings, get_app_settings_path,
// get_default_app_settings; the credential commands (extension secrets, Bedrock credentials,
// AWS profiles); preview_zentova_data_reset and execute_zentova_data_reset.
void register_settings_commands(CommandTable& table);

// The input rules of save_extension_secret_cmd, in order; the first failure's text.
Result<void, std::string> check_extension_secret_input(const std::string& trimmed_name,
                                                       const std::string& value,
                                                       const std::optional<std::string>& title);

}  // namespace zentova::commands
