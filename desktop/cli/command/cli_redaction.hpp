#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "desktop/cli/command/cli_family.hpp"

namespace zentova::cli {

// The text shown in place of a masked value.
inline constexpr std::string_view kCliRedacted = "[redacted]";

// Whether a flag name (a whole argument, or the part of one before its first "=") carries a
// credential or payload whose value must not be shown. Exact and case-sensitive.
bool is_sensitive_cli_flag(std::string_view flag);

// Whether a settings key names a secret: the key reduced to its ASCII letters and digits,
// lower-cased, contains "apikey", "token", "secret", "password", "credential" or "privatekey"
// (so "private_key" too).
bool is_sensitive_cli_key(std::string_view key);

// Whether a key holds a header list whose values are credentials ("telemetryOtelHeaders"): the
// reduced key ends with "headers".
bool is_header_list_cli_key(std::string_view key);

// The settings masking rule (infrastructure/settings, shared with the app-state bridge) for what
// the command line shows, results and echoed commands alike.
core::Json mask_cli_value(std::string_view key, const core::Json& value);
std::string mask_cli_text(std::string_view key, std::string_view text);
// mask_cli_value over every member of every object in `value`.
core::Json mask_cli_secret_values(const core::Json& value);

// The text with every "Bearer " (any letter case) and the credential after it, up to the
// next white space, replaced by "Bearer [redacted]".
std::string redact_cli_secret_text(std::string_view text);

// The display form of a command: the family name, then each argument as typed, replaced by
// "[redacted]", or shown as its flag name followed by "=[redacted]".
std::vector<std::string> redact_cli_command_path(CliFamily family,
                                                 const std::vector<std::string>& args);

}  // namespace zentova::cli
