#pragma once

// Commands that wait on a child (a shell command, an MCP server) and must end, together with
// that child, when the user presses Ctrl-C or the process gets SIGTERM.

#include <chrono>
#include <functional>
#include <string_view>

#include "desktop/cli/command/cli_response.hpp"

namespace zentova::cli {

// How long the work may take to return once it was told to stop.
inline constexpr std::chrono::milliseconds kCliInterruptGrace{5'000};

// Runs `work` on a handler thread of its own while the calling thread watches SIGINT and
// SIGTERM (a signal this process ignores stays ignored). On a signal, `stop` is called; it ends
// what the work waits on (kills its child's process group, stops its server, drops its approval
// prompt) and answers true, or answers false when the work cannot be ended from outside. After
// true it is called again every quarter second until `work` returns or kCliInterruptGrace has
// passed (a second signal ends the wait at once). The answer is then the error
// "<failure_prefix>interrupted by SIGINT" (or SIGTERM), and the signal stays pending for the
// caller (take_cli_interrupt_signal). A fault escaping `work` is the error
// "<failure_prefix><what>". `work` may outlive the call when it does not return in time: it must
// own what it uses (capture by value).
CliCommandResponse run_interruptible_cli_work(const CliCommand& command,
                                              std::string_view failure_prefix,
                                              std::function<CliCommandResponse()> work,
                                              std::function<bool()> stop);

// The signal that interrupted a command and was not acted on yet (0: none); taking it clears it.
int take_cli_interrupt_signal();

// Ends the process by `sig` with the signal's default action, so that the parent sees it ended
// by the signal (a shell reports 128 + the number), after flushing the standard streams and the
// logs.
[[noreturn]] void end_process_by_signal(int sig);

}  // namespace zentova::cli
