#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/cli/command/cli_family.hpp"

namespace zentova::cli {

// The text shown in place of a masked value.
inline constexpr std::string_view kCliRedacted = "[redacted]";

// Whether a flag name (a whole argument, or the part of one before its first "=") carries a
// credential or payload whose value must not be shown. Exact and case-sensitive.
bool is_sensitive_cli_flag(std::string_view flag);

// Whether a settings key names a secret: the key reduced to its ASCII letters and digits,
// lower-cased, contains "apikey", "token", "secret", "password" or "credential".
bool is_sensitive_cli_key(std::string_view key);

// The text with every "Bearer " (any letter case) and the credential after it, up to the
// next white space, replaced by "Bearer [redacted]".
std::string redact_cli_secret_text(std::string_view text);

// The display form of a command: the family name, then each argument as typed, replaced by
// "[redacted]", or shown as its flag name followed by "=[redacted]".
std::vector<std::string> redact_cli_command_path(CliFamily family,
                                                 const std::vector<std::string>& args);

}  // namespace zentova::cli
