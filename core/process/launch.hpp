#pragma once

// Internal to core/process: the fork/exec step.

#include <sys/types.h>

#include <string>

#include "core/error/domain_error.hpp"
#include "core/process/fd.hpp"
#include "core/process/process.hpp"

namespace zentova::core::process_detail {

struct Launched {
  pid_t pid = -1;
  Fd stdin_fd;  // our ends of the pipes that were asked for
  Fd stdout_fd;
  Fd stderr_fd;
};

// Forks and execs `spec`. Returns once exec succeeded, or the reason it did not.
Result<Launched, std::string> launch(const ProcessSpec& spec);

// Double fork into a new session; returns the grandchild's pid once it exec'd.
Result<pid_t, std::string> launch_detached(const ProcessSpec& spec);

}  // namespace zentova::core::process_detail
