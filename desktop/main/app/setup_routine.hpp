#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "desktop/platform/shell.hpp"

namespace zentova::app {

// The positions of the desktop start-up, in the order they run. A subsystem adds its step at
// its position once it exists (app_wiring.cpp); positions without a step are skipped.
enum class StartSlot {
  DeepLinks = 1,    // pending deep-link queue and handler
  MainWindow = 2,   // take the main window "main" (fatal when missing)
  HandleSlots = 3,  // application handle slots of the event-emitting services
  ToolRelay = 4,    // internal tool relay
  PanelConfiguration = 5,
  PanelPosition = 6,
  Watchdog = 7,  // quit marker removal and watchdog sync
  MemorySleep = 8,
  LauncherWarmUp = 9,
  VoiceChord = 10,
  WindowFeatures = 11,  // cursor guide, status strip, keep-awake
  BundledAssets = 12,   // bridge extensions and extension SDK
  LifecycleExtensions = 13,
  TraceWorker = 14,
  AgentLoopExtensions = 15,
  WindowBridges = 16,  // drag guard, gesture bridge, panel
  ZentovaWindow = 17,
  BackgroundInstallers = 18,
  StartTasks = 19,  // MCP configuration, iMessage checker, messaging listeners
  TrayIcons = 20,
  SchedulerTasks = 21,
  Memory = 22,
  HotKeys = 23,
  FixedShortcuts = 24,
};

struct SetupContext {
  platform::AppHandle& app;
  // Set by the MainWindow step.
  std::shared_ptr<platform::Window> main_window;
};

// A step's failure text is recorded at WARN (ERROR with `error_level`) and start-up goes on,
// unless the step is fatal: then the routine stops and returns the text.
struct StartStep {
  StartSlot slot;
  std::string name;
  std::function<Result<void, std::string>(SetupContext&)> run;
  bool fatal = false;
  bool error_level = false;
};

class StartSteps {
 public:
  void add(StartStep step);
  // Ordered by slot, then by the order of adding.
  std::vector<const StartStep*> ordered() const;
  bool empty() const { return steps_.empty(); }

 private:
  std::vector<StartStep> steps_;
};

// The steps of this build (app_wiring.cpp).
StartSteps default_start_steps();

// The set-up routine: runs every step in order; success, or the text of a fatal failure.
Result<void, std::string> setup_app(platform::AppHandle& app, const StartSteps& steps);

}  // namespace zentova::app
