#include "desktop/commands/voice_control/voice_control_gate.hpp"

#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"

namespace zentova::commands::voice_control {

Result<core::Json, std::string> load_effective_app_settings() {
  core::Json settings = infra::default_app_settings();
  auto stored = infra::AppSettingsRepository().load();
  if (!stored) return tl::unexpected(stored.error().to_string());
  if (!*stored) return settings;
  if (settings.is_object() && (*stored)->is_object()) {
    infra::merge_json(settings, **stored);
    return settings;
  }
  return std::move(**stored);
}

std::optional<std::string> ensure_voice_control_enabled() {
  auto settings = load_effective_app_settings();
  if (!settings) return std::move(settings.error());
  if (settings->is_object()) {
    auto it = settings->find("experimentalZentovaGuide");
    if (it != settings->end() && it->is_boolean() && it->get<bool>()) return std::nullopt;
  }
  return std::string(kVoiceControlDisabled);
}

}  // namespace zentova::commands::voice_control
