#pragma once

#include <string>
#include <string_view>

#include "core/json/json.hpp"

// The one rule for hiding secrets in settings-shaped JSON, shared by everything that shows or
// hands such values on (the command line's output, the agent's view of the window state).
namespace zentova::infra {

// The text shown in place of a masked value.
inline constexpr std::string_view kRedactedSetting = "[redacted]";

// Whether a settings key names a secret: the key reduced to its ASCII letters and digits,
// lower-cased, contains "apikey", "token", "secret", "password", "credential" or "privatekey"
// (so "private_key" too).
bool is_secret_setting_key(std::string_view key);

// Whether a key holds a header list whose values are credentials ("telemetryOtelHeaders"): the
// reduced key ends with "headers".
bool is_header_list_setting_key(std::string_view key);

// A non-empty text under a secret-looking key reads "[redacted]"; a header list
// ("name=value,name=value" text, or an object) keeps its names and loses its values; anything
// else is kept as it is, objects and arrays walked.
core::Json mask_setting_value(std::string_view key, const core::Json& value);
std::string mask_setting_text(std::string_view key, std::string_view text);
// mask_setting_value over every member of every object in `value`.
core::Json mask_secret_setting_values(const core::Json& value);

}  // namespace zentova::infra
