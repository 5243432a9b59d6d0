#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace zentova::infra {

extern const char* const kDefaultAppSettingsText;

// The five built-in Nostr relays, in their fixed order.
inline constexpr std::array<std::string_view, 5> DEFAULT_NOSTR_RELAYS = {
    "wss://relay.damus.io", "wss://nos.lol", "wss://relay.nostr.band", "wss://relay.primal.net",
    "wss://nostr.mom"};

// The built-in object completed at run time: the launcher sections and the coding-agent probe
// of PATH. Rebuilt on every call (103 members).
core::Json default_app_settings_base();
core::Json default_onboarding_settings();
core::Json default_zentova_voice_settings();

// The launcher's default settings sections ("commandPalette" and "experimentalSpotlight").
core::Json default_command_palette_settings();
core::Json default_spotlight_experiments();

// Whether a command can be found, given the value of PATH at the time of the call. The
// managed-runtime subsystem installs its resolver (managed tool folder, fallback folders,
// bridge names); until then an executable file is looked up in the PATH entries only.
using CommandPathResolver = std::function<std::optional<std::string>(
    std::string_view command, std::optional<std::string_view> path_var)>;
void set_command_path_resolver(CommandPathResolver resolver);
std::optional<std::string> resolve_command_path_with_path_var(
    std::string_view command, std::optional<std::string_view> path_var);

}  // namespace zentova::infra
