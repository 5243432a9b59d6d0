#pragma once

#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/log/logger.hpp"

namespace zentova::app {

// The version of this build.
inline constexpr std::string_view APP_VERSION = "0.3.73";

// The program's entry routine for every run mode; returns the process exit code.
int zentova_main(int argc, char** argv);

// The desktop application on the headless shell: working directory, launch ownership, the
// shell and its event loop, which ends on SIGINT/SIGTERM with the orderly shutdown.
int run_desktop(const core::Logger& logger, char** argv);

// The dock and menu-bar presence at start: "showInDock" (default false) and "showInMenuBar"
// (default true). Only a JSON boolean counts; anything else, a missing key or no settings at
// all gives the default.
struct PresenceSettings {
  bool show_in_dock = false;
  bool show_in_menu_bar = true;
};
PresenceSettings presence_from_settings(const std::optional<core::Json>& stored);
// Reads the settings file once; a read error gives the defaults.
PresenceSettings read_presence_settings();

// Applies ZENTOVA_WORKSPACE_ROOT (trimmed, when not blank) as the working directory.
void apply_workspace_root(const core::Logger& logger);

}  // namespace zentova::app
