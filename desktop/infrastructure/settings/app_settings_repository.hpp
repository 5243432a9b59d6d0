#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error/domain_error.hpp"
#include "core/fs/store_lock.hpp"
#include "core/json/json.hpp"

namespace zentova::infra {

// The one settings file, ~/.zentova/v1/app_settings.json (a legacy file directly under
// ~/.zentova is moved there on the first load). It stores one JSON value and knows nothing of
// its keys, except the four secret fields (anthropicApiKey, openaiApiKey, kimiApiKey,
// nostrIntegration.desktopPrivateKey), whose values go to the credentials vault and are
// written as null.
//
// Every writer of the file holds its store lock (the sibling "app_settings.json.lock"), so the
// window, background switches and the command line in another process never drop each other's
// changes: read-modify-write cycles go through update().
class AppSettingsRepository {
 public:
  // Home from HOME ("." when unset or not valid UTF-8).
  AppSettingsRepository();
  static AppSettingsRepository from_home_dir(const std::filesystem::path& home);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& settings_dir() const { return settings_dir_; }
  std::filesystem::path settings_path() const { return settings_dir_ / "app_settings.json"; }
  std::filesystem::path legacy_path() const { return data_dir_ / "app_settings.json"; }

  // The stored value, or nothing when there is no file. Moves a legacy file first; rewrites
  // the file when text follows the first JSON value or a secret field holds a value. A file
  // that cannot be parsed is an error and stays as it is.
  Result<std::optional<core::Json>> load() const;

  // Writes the value (pretty JSON, mode 0600) after handing secret field values to the vault.
  Result<void> save(const core::Json& value) const;

  // Runs `change(stored)` under the settings lock, `stored` being what load() gives. `change`
  // returns Result<std::optional<core::Json>, E>: a value to save (then saved before the lock is
  // released), nothing to leave the file alone, or an error (E = DomainError or std::string).
  // Returns the value as saved (secret fields null) or nothing, or the error.
  template <class F>
  auto update(F&& change) const;

  // For a caller that already holds the settings lock (update() does): the same as load() and
  // save() without taking it again.
  Result<std::optional<core::Json>> load_locked() const;
  Result<void> save_locked(const core::Json& value) const;
  // save_locked that gives back the value as written (secret fields null).
  Result<core::Json> write_locked(core::Json value) const;

 private:
  // The settings folder and the data folder, private ("Failed to create app dir: ..." else).
  Result<void> create_dirs() const;

  AppSettingsRepository(std::filesystem::path data_dir, std::filesystem::path settings_dir)
      : data_dir_(std::move(data_dir)), settings_dir_(std::move(settings_dir)) {}

  std::filesystem::path data_dir_;
  std::filesystem::path settings_dir_;
};

// The settings file path as text (lossy UTF-8): the reply of get_app_settings_path.
std::string app_settings_path_text();

template <class F>
auto AppSettingsRepository::update(F&& change) const {
  using R = std::invoke_result_t<F&, const std::optional<core::Json>&>;
  using E = typename R::error_type;
  using Out = tl::expected<std::optional<core::Json>, E>;
  auto to_error = [](const DomainError& error) {
    if constexpr (std::is_same_v<E, DomainError>) {
      return error;
    } else {
      return E(error.to_string());
    }
  };
  // The folder first, so a folder that can't be made is reported as such, not as a lock failure.
  if (auto made = create_dirs(); !made) return Out(tl::unexpect, to_error(made.error()));
  return core::with_store_lock(settings_path(), [&]() -> Out {
    auto stored = load_locked();
    if (!stored) return tl::unexpected(to_error(stored.error()));
    R changed = change(*stored);
    if (!changed) return tl::unexpected(std::move(changed.error()));
    if (!*changed) return std::optional<core::Json>();
    auto written = write_locked(std::move(**changed));
    if (!written) return tl::unexpected(to_error(written.error()));
    return std::optional<core::Json>(std::move(*written));
  });
}

}  // namespace zentova::infra
