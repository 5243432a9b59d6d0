#include "desktop/infrastructure/settings/effective_settings.hpp"

#include "desktop/infrastructure/settings/settings_normalization.hpp"

namespace zentova::infra {
namespace {

core::Json effective_from(const std::optional<core::Json>& stored) {
  core::Json settings = default_app_settings();
  if (stored) merge_json(settings, *stored);
  normalize_persisted_app_settings(settings);
  return settings;
}

}  // namespace

Result<core::Json, std::string> load_effective_settings(const AppSettingsRepository& repo) {
  auto stored = repo.load();
  if (!stored) return tl::unexpected(stored.error().to_string());
  return effective_from(*stored);
}

Result<core::Json, std::string> save_settings_patch(const AppSettingsRepository& repo,
                                                    const core::Json& patch) {
  if (!patch.is_object())
    return tl::unexpected(std::string("settings patch requires a JSON object"));
  // Checked before the merge, which recurses as deep as the patch.
  if (auto checked = core::check_json_depth(patch); !checked) {
    return tl::unexpected("Failed to save app settings: " + checked.error());
  }
  auto saved = repo.update([&](const std::optional<core::Json>& stored)
                               -> Result<std::optional<core::Json>, std::string> {
    core::Json settings = effective_from(stored);
    merge_json(settings, patch);
    normalize_persisted_app_settings(settings);
    return std::optional<core::Json>(std::move(settings));
  });
  if (!saved) return tl::unexpected(std::move(saved.error()));
  return std::move(**saved);
}

Result<core::Json, std::string> update_stored_settings(
    const AppSettingsRepository& repo, const std::function<void(core::Json& stored)>& change) {
  auto saved = repo.update([&](const std::optional<core::Json>& stored)
                               -> Result<std::optional<core::Json>, std::string> {
    core::Json settings = stored && stored->is_object() ? *stored : core::Json::object();
    change(settings);
    return std::optional<core::Json>(std::move(settings));
  });
  if (!saved) return tl::unexpected(std::move(saved.error()));
  return std::move(**saved);
}

}  // namespace zentova::infra
