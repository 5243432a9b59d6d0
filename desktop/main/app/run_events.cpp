#include "desktop/main/app/run_events.hpp"

#include <algorithm>

#include "core/log/logger.hpp"
#include "desktop/main/app/guarded_step.hpp"
#include "desktop/main/app/launch_lifecycle.hpp"

namespace zentova::app {

void ShutdownSteps::add(ShutdownStep step) { steps_.push_back(std::move(step)); }

std::vector<const ShutdownStep*> ShutdownSteps::ordered() const {
  std::vector<const ShutdownStep*> out;
  for (const auto& step : steps_) out.push_back(&step);
  std::stable_sort(out.begin(), out.end(), [](const ShutdownStep* a, const ShutdownStep* b) {
    return static_cast<int>(a->slot) < static_cast<int>(b->slot);
  });
  return out;
}

OpenZentovaWindow& open_or_focus_zentova_window_hook() {
  static OpenZentovaWindow hook = [](platform::AppHandle&) -> Result<void, std::string> {
    return tl::unexpected(std::string("the Zentova window is not available yet"));
  };
  return hook;
}

void run_shutdown_sequence(platform::AppHandle& app, const ShutdownSteps& steps) {
  for (const ShutdownStep* step : steps.ordered()) {
    if (!step->run) continue;
    if (auto thrown = exception_of_step(step->name, [&] { step->run(app); })) {
      core::Logger().record("ERROR", *thrown);
    }
  }
  shutdown_all_owned_runtime_processes("app exit");
  release_launch_owner_for_current_process();
}

void handle_lifecycle_extension_run_event(platform::AppHandle& app,
                                          const platform::RunEvent& event) {
  if (event.kind != platform::RunEventKind::Exit) return;
  run_shutdown_sequence(app, default_shutdown_steps());
}

void handle_run_event(platform::AppHandle& app, const platform::RunEvent& event) {
  handle_lifecycle_extension_run_event(app, event);
  if (event.kind == platform::RunEventKind::Reopen) {
    auto opened = open_or_focus_zentova_window_hook()(app);
    if (!opened) {
      core::Logger().record("WARN",
                            "Failed to open the Zentova window for app reopen: " + opened.error());
    }
  }
}

}  // namespace zentova::app
