#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentova::core {

// The base address of an outside service: the setting value when it is not blank, else the
// environment variable `env_var` (when named, set and not blank), else `default_url`. The chosen
// value is trimmed and loses any trailing slashes. Tests point services at a loopback fake
// through the setting or the variable.
std::string resolve_base_url(std::string_view default_url,
                             std::optional<std::string_view> setting_value,
                             std::string_view env_var = {});

}  // namespace zentova::core
