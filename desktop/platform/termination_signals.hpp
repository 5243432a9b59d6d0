#pragma once

namespace zentova::platform {

// SIGINT and SIGTERM turned into a readable pipe, so an event loop ends in order instead of the
// process dying. Installed once per process (idempotent); a signal that arrives before any
// loop runs stays pending in the pipe and ends the first loop at once.
class TerminationSignals {
 public:
  // Installs the handlers; false when the pipe cannot be created.
  static bool install();
  static bool installed();
  // The read end (non-blocking), or -1 before install().
  static int read_fd();
  // Consumes pending signal bytes; true when there were any.
  static bool drain();
};

}  // namespace zentova::platform
