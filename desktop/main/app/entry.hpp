#pragma once

#include <string_view>

#include "core/log/logger.hpp"

namespace zentova::app {

// The version of this build.
inline constexpr std::string_view APP_VERSION = "0.3.73";

// The program's entry routine for every run mode; returns the process exit code.
int zentova_main(int argc, char** argv);

// The desktop application on the headless shell: working directory, launch ownership, the
// shell and its event loop, which ends on SIGINT/SIGTERM with the orderly shutdown.
int run_desktop(const core::Logger& logger, char** argv);

// Applies ZENTOVA_WORKSPACE_ROOT (trimmed, when not blank) as the working directory.
void apply_workspace_root(const core::Logger& logger);

}  // namespace zentova::app
