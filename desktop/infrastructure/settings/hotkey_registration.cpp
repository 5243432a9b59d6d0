#include "desktop/infrastructure/settings/hotkey_registration.hpp"

#include <array>
#include <mutex>
#include <vector>

#include "core/log/logger.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/platform/hotkeys/shortcut_book.hpp"

namespace zentova::infra {
namespace {

constexpr std::array<std::string_view, 4> kLabels = {
    "toggle app", "open Excalidraw", "toggle terminal overlay", "toggle voice control"};

struct HandlerTable {
  std::mutex mutex;
  std::array<HotkeyActionHandler, 4> handlers;
};

HandlerTable& handler_table() {
  static HandlerTable table;
  return table;
}

struct RuntimeState {
  std::mutex mutex;
  ConfigurableHotkeyRuntimeState state;
};

RuntimeState& runtime_state() {
  static RuntimeState state;
  return state;
}

void warn(const std::string& message) { core::Logger().record("WARN", message); }

void run_action(platform::AppHandle& app, std::size_t action) {
  auto window = app.get_window("main");
  if (!window) {
    warn("Skipping " + std::string(kLabels[action]) +
         " shortcut callback because the main window is unavailable.");
    return;
  }
  HotkeyActionHandler handler;
  {
    std::lock_guard lock(handler_table().mutex);
    handler = handler_table().handlers[action];
  }
  if (!handler) {
    warn("The " + std::string(kLabels[action]) + " shortcut is not available yet.");
    return;
  }
  handler(*window);
}

class AppRegistrar final : public ConfigurableHotkeyRegistrar {
 public:
  explicit AppRegistrar(platform::AppHandle& app)
      : app_(app), shortcuts_(platform::CheckedShortcuts::for_app(app)) {}

  Result<void, std::string> register_action(std::size_t action,
                                            std::string_view accelerator) override {
    platform::AppHandle* app = &app_;
    auto done = shortcuts_->register_shortcut(
        accelerator, [app, action](std::string_view, platform::ShortcutState state) {
          if (state == platform::ShortcutState::Pressed) run_action(*app, action);
        });
    if (!done) {
      return tl::unexpected("Failed to register " + std::string(kLabels[action]) + " shortcut " +
                            std::string(accelerator) + ": " + done.error());
    }
    return {};
  }
  Result<void, std::string> unregister(std::string_view accelerator) override {
    return shortcuts_->unregister_shortcut(accelerator);
  }
  bool is_registered(std::string_view accelerator) const override {
    return shortcuts_->is_registered(accelerator);
  }

 private:
  platform::AppHandle& app_;
  std::shared_ptr<platform::CheckedShortcuts> shortcuts_;
};

}  // namespace

std::string_view hotkey_action_label(std::size_t action) { return kLabels.at(action); }

void set_hotkey_action_handler(std::size_t action, HotkeyActionHandler handler) {
  std::lock_guard lock(handler_table().mutex);
  handler_table().handlers.at(action) = std::move(handler);
}

std::unique_ptr<ConfigurableHotkeyRegistrar> app_hotkey_registrar(platform::AppHandle& app) {
  return std::make_unique<AppRegistrar>(app);
}

bool apply_configurable_global_hotkeys_with_registrar(ConfigurableHotkeyRegistrar& registrar,
                                                      const std::optional<HotkeyBindings>& previous,
                                                      const HotkeyBindings& desired) {
  bool ok = true;
  std::vector<std::size_t> changed;
  if (previous) {
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& want = desired.accelerators[i];
      if (want == previous->accelerators[i]) {
        if (!registrar.is_registered(want)) {
          if (auto done = registrar.register_action(i, want); !done) {
            warn(done.error());
            ok = false;
          }
        }
      } else {
        changed.push_back(i);
      }
    }
    for (std::size_t i : changed) {
      const auto& old = previous->accelerators[i];
      if (!registrar.is_registered(old)) continue;
      if (auto done = registrar.unregister(old); !done) {
        warn("Failed to unregister previous " + std::string(kLabels[i]) + " shortcut " + old +
             ": " + done.error());
      }
    }
  } else {
    changed = {0, 1, 2, 3};
  }
  std::vector<std::string> registered_now;
  for (std::size_t i : changed) {
    const auto& want = desired.accelerators[i];
    if (registrar.is_registered(want)) {
      if (auto done = registrar.unregister(want); !done) {
        warn("Failed to clear stale " + std::string(kLabels[i]) + " shortcut " + want +
             " before re-registering: " + done.error());
      }
    }
    if (auto done = registrar.register_action(i, want); done) {
      registered_now.push_back(want);
      continue;
    } else {
      warn(done.error());
    }
    if (previous) {
      for (auto it = registered_now.rbegin(); it != registered_now.rend(); ++it) {
        if (!registrar.is_registered(*it)) continue;
        if (auto done = registrar.unregister(*it); !done) {
          warn("Failed to unregister rolled-back shortcut " + *it + ": " + done.error());
        }
      }
      for (std::size_t j : changed) {
        const auto& old = previous->accelerators[j];
        if (registrar.is_registered(old)) continue;
        if (auto done = registrar.register_action(j, old); !done) {
          warn("Failed to restore previous " + std::string(kLabels[j]) + " shortcut " + old + ": " +
               done.error());
        }
      }
    }
    return false;
  }
  return ok;
}

ConfigurableHotkeyRuntimeState configurable_hotkey_runtime_state() {
  std::lock_guard lock(runtime_state().mutex);
  return runtime_state().state;
}

void reset_configurable_hotkey_runtime_state() {
  std::lock_guard lock(runtime_state().mutex);
  runtime_state().state = {};
}

void sync_configurable_global_hotkeys_with_registrar(ConfigurableHotkeyRegistrar& registrar,
                                                     const std::optional<core::Json>& previous,
                                                     const core::Json& settings) {
  const HotkeyBindings desired = resolve_hotkey_bindings(settings);
  std::optional<HotkeyBindings> previous_bindings;
  if (previous) previous_bindings = resolve_hotkey_bindings(*previous);
  std::lock_guard lock(runtime_state().mutex);
  auto& state = runtime_state().state;
  if (state.applied && *state.applied == desired) {
    bool all = true;
    for (const auto& accelerator : desired.accelerators) {
      all = all && registrar.is_registered(accelerator);
    }
    if (all) {
      state.failed.reset();
      return;
    }
  }
  if (state.failed && *state.failed == desired) return;
  const std::optional<HotkeyBindings> baseline = state.applied ? state.applied : previous_bindings;
  const bool ok = apply_configurable_global_hotkeys_with_registrar(registrar, baseline, desired);
  state.applied = baseline;
  if (ok) {
    state.applied = desired;
    state.failed.reset();
  } else {
    state.failed = desired;
  }
}

void sync_configurable_global_hotkeys(platform::AppHandle& app,
                                      const std::optional<core::Json>& previous,
                                      const core::Json& settings) {
  auto registrar = app_hotkey_registrar(app);
  sync_configurable_global_hotkeys_with_registrar(*registrar, previous, settings);
}

void sync_global_hotkeys_from_saved_settings(platform::AppHandle& app) {
  const AppSettingsRepository repo;
  auto stored = repo.load();
  core::Json settings = stored && *stored ? **stored : default_app_settings();
  if (normalize_hotkey_settings(settings) && stored && *stored) {
    // Repair the stored section under the settings lock, from a fresh read; a failure only
    // leaves the file as it was.
    (void)repo.update(
        [](const std::optional<core::Json>& current) -> Result<std::optional<core::Json>> {
          if (!current) return std::optional<core::Json>();
          core::Json repaired = *current;
          if (!normalize_hotkey_settings(repaired)) return std::optional<core::Json>();
          return std::optional<core::Json>(std::move(repaired));
        });
  }
  sync_configurable_global_hotkeys(app, std::nullopt, settings);
}

}  // namespace zentova::infra
