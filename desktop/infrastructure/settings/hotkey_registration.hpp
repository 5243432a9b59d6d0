#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"
#include "desktop/platform/shell.hpp"

// Keeps the system's global shortcuts in step with the "hotkeys" settings: registers the four
// configured accelerators, moves only the bindings that changed, and rolls a refused change
// back to the bindings that worked before.
namespace zentova::infra {

// Labels used in messages, in action order: "toggle app", "open Excalidraw",
// "toggle terminal overlay", "toggle voice control".
std::string_view hotkey_action_label(std::size_t action);

// The action handlers take the main window. The window subsystem installs them; until then a
// press logs "The <label> shortcut is not available yet."
using HotkeyActionHandler = std::function<void(platform::Window& main_window)>;
void set_hotkey_action_handler(std::size_t action, HotkeyActionHandler handler);

// The registration side the synchronisation works against.
class ConfigurableHotkeyRegistrar {
 public:
  virtual ~ConfigurableHotkeyRegistrar() = default;
  // Registers with the action's callback; the error is
  // "Failed to register <label> shortcut <accelerator>: <facility error>".
  virtual Result<void, std::string> register_action(std::size_t action,
                                                    std::string_view accelerator) = 0;
  virtual Result<void, std::string> unregister(std::string_view accelerator) = 0;
  virtual bool is_registered(std::string_view accelerator) const = 0;
};

// The registrar of an application: its checked global shortcuts, presses run the action on the
// window "main" (a release is ignored; without the window the press is skipped with a WARN).
std::unique_ptr<ConfigurableHotkeyRegistrar> app_hotkey_registrar(platform::AppHandle& app);

bool apply_configurable_global_hotkeys_with_registrar(ConfigurableHotkeyRegistrar& registrar,
                                                      const std::optional<HotkeyBindings>& previous,
                                                      const HotkeyBindings& desired);

// The process-wide record of applied and failed bindings.
struct ConfigurableHotkeyRuntimeState {
  std::optional<HotkeyBindings> applied;
  std::optional<HotkeyBindings> failed;
};
ConfigurableHotkeyRuntimeState configurable_hotkey_runtime_state();
// For tests: forget what was applied.
void reset_configurable_hotkey_runtime_state();

void sync_configurable_global_hotkeys_with_registrar(ConfigurableHotkeyRegistrar& registrar,
                                                     const std::optional<core::Json>& previous,
                                                     const core::Json& settings);
void sync_configurable_global_hotkeys(platform::AppHandle& app,
                                      const std::optional<core::Json>& previous,
                                      const core::Json& settings);
// The start-up entry: the stored settings (defaults when unreadable), normalised hotkeys.
void sync_global_hotkeys_from_saved_settings(platform::AppHandle& app);

}  // namespace zentova::infra
