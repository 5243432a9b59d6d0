#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/platform/shell.hpp"

namespace zentova::app {

// The positions of the exit sequence before the owned processes are stopped and the launch
// ownership is released (those two always run last, in that order).
enum class ShutdownSlot {
  LifecycleExtensionManager = 1,
  AgentLoopExtensionManager = 2,
  TraceWorker = 3,
  CodeNavigation = 4,
  ToolRelay = 5,
};

struct ShutdownStep {
  ShutdownSlot slot;
  std::string name;
  // Runs to completion on the calling thread; reports its own problems.
  std::function<void(platform::AppHandle&)> run;
};

class ShutdownSteps {
 public:
  void add(ShutdownStep step);
  std::vector<const ShutdownStep*> ordered() const;

 private:
  std::vector<ShutdownStep> steps_;
};

// The exit steps of this build (app_wiring.cpp).
const ShutdownSteps& default_shutdown_steps();

// The Zentova window on a reopen request (windows subsystem); until it exists the default
// answers that it is not available yet.
using OpenZentovaWindow = std::function<Result<void, std::string>(platform::AppHandle&)>;
OpenZentovaWindow& open_or_focus_zentova_window_hook();

// The exit sequence: the registered steps, then the owned runtime processes ("app exit"), then
// the release of the launch ownership.
void run_shutdown_sequence(platform::AppHandle& app, const ShutdownSteps& steps);

// Acts on the Exit event only (runs the shutdown sequence); returns at once for every other.
void handle_lifecycle_extension_run_event(platform::AppHandle& app,
                                          const platform::RunEvent& event);

// The run-event callback handed to the shell's event loop.
void handle_run_event(platform::AppHandle& app, const platform::RunEvent& event);

}  // namespace zentova::app
