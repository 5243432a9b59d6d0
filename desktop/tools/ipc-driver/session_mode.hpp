#pragma once

#include <istream>
#include <memory>

#include "desktop/platform/headless_shell.hpp"

namespace zentova::ipc_driver {

// The headless shell with the default windows that every driver mode dispatches through; none
// (the reason on standard error) when it cannot be built.
std::unique_ptr<platform::HeadlessShell> build_driver_shell();

}  // namespace zentova::ipc_driver
