#include "desktop/tools/ipc-driver/session_mode.hpp"

#include <iostream>

#include "desktop/platform/headless_shell.hpp"

namespace zentova::ipc_driver {

std::unique_ptr<platform::HeadlessShell> build_driver_shell() {
  platform::ShellConfig config;
  config.windows = platform::default_window_configs();
  auto shell = platform::HeadlessShell::build(std::move(config), {.handle_signals = false});
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return nullptr;
  }
  return std::move(*shell);
}

}  // namespace zentova::ipc_driver
