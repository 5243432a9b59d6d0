#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/platform/shell.hpp"

// What settings change outside the settings file: launch at login, the panel position, the
// experiment flags, and the runtime switches a settings save brings in line.
namespace zentova::infra {

// ---- launch at login: an XDG autostart entry ----

inline constexpr const char* AUTOSTART_FILE_NAME = "zentova.desktop";

// $HOME/.config/autostart/zentova.desktop.
std::filesystem::path autostart_entry_path(const std::filesystem::path& home);

// The desktop entry text that starts `executable` at login (Exec quoted and escaped).
std::string autostart_entry_text(std::string_view executable);

// Writes the entry (enabled) or removes it (disabled). Errors are texts: "HOME environment
// variable is not set", "Failed to resolve current executable path: ...", "Failed to create
// autostart directory <dir>: ...", "Failed to write autostart entry <path>: ...", "Failed to
// remove autostart entry <path>: ...". The entry takes effect at the next login.
Result<void, std::string> sync_open_on_startup(bool enabled);
// The same with a given executable path (tests; the entry point uses /proc/self/exe).
Result<void, std::string> sync_open_on_startup_for(bool enabled, std::string_view executable);
// Applies the stored openOnStartup when it is a boolean; nothing without a file.
Result<void, std::string> sync_open_on_startup_from_saved_settings();

// ---- panel position ----

enum class PanelPosition { BottomRight, BottomLeft, Center };

// "bottom-left", "center", anything else (also missing or not text) bottom-right.
PanelPosition panel_position_from_settings(const core::Json& settings);

// The panel manager's position cell: recorded here for the panel to use when it is next
// placed. The window subsystem reads it (or installs a sink to be told at once).
void record_panel_position(PanelPosition position);
PanelPosition recorded_panel_position();
void set_panel_position_sink(std::function<void(PanelPosition)> sink);

Result<void, std::string> sync_panel_position_from_saved_settings();

// ---- experiment flags ----

struct ExperimentFlags {
  bool computer_control = false;
  bool virtual_display = false;
  bool virtual_display_force_activate = false;
  bool operator==(const ExperimentFlags&) const = default;
};

ExperimentFlags get_experiment_flags();
void set_experiment_flags(ExperimentFlags flags);

// ---- runtime switches applied after a settings load or save ----

// The operations of other subsystems that a settings change drives. Each subsystem installs
// its own; until then each answers "<what> is not available yet" (a WARN record, never a
// failed command) or, for telemetry and the memory cache, logs that nothing was restarted.
struct SettingsRuntimeHooks {
  std::function<Result<void, std::string>(bool enabled)> cursor_guide;
  std::function<Result<void, std::string>(platform::AppHandle* app, bool enabled)> dynamic_island;
  std::function<Result<void, std::string>(const core::Json& settings)> keep_awake;
  std::function<void()> restart_telemetry;
  std::function<void()> start_memory_snapshot_warmup;
};
void set_settings_runtime_hooks(SettingsRuntimeHooks hooks);
SettingsRuntimeHooks settings_runtime_hooks();

// Runs one runtime sync; a failure becomes the WARN record "Failed to sync <label> runtime
// state after settings update: <error>". Returns whether it succeeded.
bool run_non_blocking_runtime_sync(std::string_view label,
                                   const std::function<Result<void, std::string>()>& operation);

// The three syncs in their order: cursor guide, Dynamic Island, keep-awake.
void run_runtime_syncs(platform::AppHandle* app, const core::Json& settings);

bool memory_settings_changed(const core::Json& before, const core::Json& after);
bool telemetry_settings_changed(const core::Json& before, const core::Json& after);

}  // namespace zentova::infra
