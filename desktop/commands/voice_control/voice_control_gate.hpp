#pragma once

#include <optional>
#include <string>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"

// The voice control switch that every voice control command passes first.
namespace zentova::commands::voice_control {

inline constexpr const char* kVoiceControlDisabled =
    "Voice control is disabled. Enable Ridod Evudo in General > Voice first.";

// The built-in defaults with the stored settings merged over them, as stored (no clean-up); the
// loader's text when the file cannot be read.
Result<core::Json, std::string> load_effective_app_settings();

// Nothing when `experimentalZentovaGuide` is the boolean true; else the disabled text, or the
// settings loader's text.
std::optional<std::string> ensure_voice_control_enabled();

}  // namespace zentova::commands::voice_control
