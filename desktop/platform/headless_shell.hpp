#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/platform/shell.hpp"

namespace zentova::platform {

struct HeadlessOptions {
  // End the event loop on SIGINT and SIGTERM (the desktop process); tests that drive the loop
  // themselves switch it off.
  bool handle_signals = true;
  // Called for every event emitted to the application (window label empty) or to one window,
  // on the emitting thread, besides recording it. Must not throw.
  std::function<void(std::string_view window, std::string_view name, const nlohmann::json& payload)>
      on_event;
};

// The shell without windows: windows, tray and menus are plain records, events are recorded,
// IPC calls come from invoke(), and the event loop runs queued tasks until exit() or a
// termination signal.
class HeadlessShell final : public Shell {
 public:
  static Result<std::unique_ptr<HeadlessShell>, std::string> build(ShellConfig config,
                                                                   HeadlessOptions options = {});
  ~HeadlessShell() override;

  AppHandle& app() override;
  int run(RunEventHandler on_run_event) override;

  // ---- what a window system or the user would do ----

  // Delivers one IPC call from the webview of `request.webview_label`, as a window would: the
  // invoke handler takes it, or the call is rejected with "Command <name> not found".
  void invoke(IpcRequest request);
  // URLs handed over by the operating system.
  void open_urls(const std::vector<std::string>& urls);
  // Presses a registered global shortcut; false when none is registered for it.
  bool press_shortcut(std::string_view accelerator);
  // Chooses a menu item of the app menu or a tray menu.
  void choose_menu_item(std::string_view item_id);
  // The user activates the running application again (queued as a Reopen run event).
  void reopen();
  // From now on try_emit of the event `name` fails with `error_text` (and records nothing), as
  // a webview shell that cannot deliver it would; an empty text delivers again.
  void refuse_event(std::string name, std::string error_text);

  // ---- what tests look at ----

  const RecordingEventSink& events() const;
  std::optional<Menu> app_menu() const;
  bool restart_requested() const;
  ActivationPolicy activation_policy() const;

 private:
  struct Impl;
  explicit HeadlessShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The events one headless window received through Window::emit and the scripts run in it.
struct HeadlessWindowRecord {
  std::vector<RecordedEvent> events;
  std::vector<std::string> scripts;
};
// Null when `window` is not a headless window.
std::optional<HeadlessWindowRecord> headless_window_record(const Window& window);

}  // namespace zentova::platform
