#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace zentova::testsupport {

// Asks `done` every 20 ms until it answers true (true) or `timeout` passes (false).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The process id written in `path` (a child records its own with `echo $! > path`).
std::optional<pid_t> read_pid_file(const std::filesystem::path& path);

// Whether `pid` has ended: no such process, or one that only waits to be reaped.
bool process_ended(pid_t pid);

}  // namespace zentova::testsupport
