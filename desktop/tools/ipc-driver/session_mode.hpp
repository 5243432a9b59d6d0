#pragma once

#include <istream>
#include <memory>

#include "desktop/platform/headless_shell.hpp"

// zentova_ipc_driver --session [--fixture-tools]: one JSON request per line of `input`, each
// started at once; {"id","command","args"} dispatches an IPC command through the program's
// command table and answers {"id","ok"|"error"}; native turn requests are described in
// native_turn_requests.hpp. Every window event comes out as {"event","payload"}. At the end of
// the input the session waits for every reply.
namespace zentova::ipc_driver {

// The headless shell with the default windows that every driver mode dispatches through; none
// (the reason on standard error) when it cannot be built.
std::unique_ptr<platform::HeadlessShell> build_driver_shell();

int run_session(std::istream& input, bool fixture_tools);

}  // namespace zentova::ipc_driver
