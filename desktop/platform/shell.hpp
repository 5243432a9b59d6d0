#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/platform/event_sink.hpp"
#include "desktop/platform/managed_state.hpp"

// The window shell as the application sees it: windows by label, managed state, events, tray,
// menus, global shortcuts, deep links, the IPC entry and the run events of its event loop.
// The headless shell implements it without windows; a GTK/WebKitGTK shell comes later.
namespace zentova::platform {

// ---- windows ----

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // page of the embedded front end, e.g. "index.html"
  bool visible = true;
  bool focus = true;
  int width = 800;
  int height = 600;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void, std::string> show() = 0;
  virtual Result<void, std::string> hide() = 0;
  virtual Result<void, std::string> set_focus() = 0;
  virtual Result<void, std::string> close() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  // Runs a script in the window's webview.
  virtual Result<void, std::string> eval(std::string_view script) = 0;
  // An event for this window only.
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

enum class WindowEventKind {
  Focused,
  Unfocused,
  Resized,
  Moved,
  CloseRequested,
  Destroyed,
  ThemeChanged
};

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  nlohmann::json detail;  // size, position or theme, by kind
};

enum class PageLoadStage { Started, Finished };

struct PageLoadEvent {
  std::string label;
  std::string url;
  PageLoadStage stage;
};

// ---- menus and tray ----

enum class MenuItemKind { Normal, Check, Separator, Submenu, Predefined };

struct MenuItem {
  std::string id;
  std::string text;
  MenuItemKind kind = MenuItemKind::Normal;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::vector<MenuItem> children;  // Submenu only
};

struct Menu {
  std::vector<MenuItem> items;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual Result<void, std::string> set_icon_from_path(const std::string& path) = 0;
  virtual Result<void, std::string> set_visible(bool visible) = 0;
  virtual Result<void, std::string> set_menu(Menu menu) = 0;
  virtual Result<void, std::string> set_tooltip(std::string_view text) = 0;
  virtual bool is_visible() const = 0;
};

// Called with the id of the chosen item of the app menu or of a tray menu.
using MenuEventHandler = std::function<void(std::string_view item_id)>;

// ---- global shortcuts and deep links ----

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(std::string_view accelerator, ShortcutState state)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual Result<void, std::string> register_shortcut(std::string_view accelerator,
                                                      ShortcutHandler handler) = 0;
  virtual Result<void, std::string> unregister_shortcut(std::string_view accelerator) = 0;
  virtual bool is_registered(std::string_view accelerator) const = 0;
};

// Receives the URLs the operating system hands to the application.
using DeepLinkHandler = std::function<void(const std::vector<std::string>& urls)>;

// ---- IPC ----

struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// A call's arguments: a JSON value (an object for every command of this program) or raw bytes.
using IpcPayload = std::variant<nlohmann::json, BytesPayload>;

// The outcome of one call: a success value as JSON text, or an error value (a JSON string for
// text errors, or a command's own error record).
using IpcReply = Result<std::string, nlohmann::json>;

// Carries one reply back to the caller; the shell calls it once per call.
using IpcResponder = std::function<void(IpcReply)>;

struct IpcRequest {
  std::string command;
  IpcPayload payload;
  std::string webview_label;  // the window whose webview made the call
  IpcResponder respond;
};

class AppHandle;

// Takes one call. Returns false when the command is unknown; the shell then rejects the call
// with "Command <name> not found" (see ipc_not_found_text).
using InvokeHandler = std::function<bool(AppHandle& app, IpcRequest request)>;

inline std::string ipc_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// ---- the application ----

enum class ActivationPolicy { Regular, Accessory };

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;  // ExitRequested and Exit
};

class AppHandle : public EventSink {
 public:
  ~AppHandle() override = default;

  // An event to every window.
  void emit(std::string_view name, const nlohmann::json& payload) override = 0;

  virtual ManagedStateRegistry& state() = 0;

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual Result<std::shared_ptr<Window>, std::string> create_window(
      const WindowConfig& config) = 0;

  // The tray icon with this id, created on first request.
  virtual Result<std::shared_ptr<Tray>, std::string> tray(std::string_view id) = 0;
  virtual std::shared_ptr<Tray> existing_tray(std::string_view id) = 0;
  virtual void on_menu_event(MenuEventHandler handler) = 0;
  virtual Result<void, std::string> set_app_menu(Menu menu) = 0;

  virtual GlobalShortcuts& global_shortcuts() = 0;
  virtual void on_open_url(DeepLinkHandler handler) = 0;

  virtual void set_activation_policy(ActivationPolicy policy) = 0;

  // Queues `task` to run on the thread of the event loop.
  virtual Result<void, std::string> run_on_main_thread(std::function<void()> task) = 0;

  // Ends the event loop with this exit code (the run events ExitRequested, then Exit follow).
  virtual void exit(int code) = 0;
  // Ends the event loop like exit(0) and starts the application again after the shutdown.
  virtual void request_restart() = 0;
};

using SetupHook = std::function<Result<void, std::string>(AppHandle& app)>;
using RunEventHandler = std::function<void(AppHandle& app, const RunEvent& event)>;
using WindowEventHook = std::function<void(AppHandle& app, const WindowEvent& event)>;
using PageLoadHook = std::function<void(AppHandle& app, const PageLoadEvent& event)>;

struct ShellConfig {
  std::string product_name = "Zentova";
  // Windows created when the application is built, before the setup hook runs.
  std::vector<WindowConfig> windows;
  std::optional<Menu> app_menu;
  SetupHook setup;
  WindowEventHook window_event;
  PageLoadHook page_load;
  InvokeHandler invoke;
};

// A built shell, ready to run its event loop.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual AppHandle& app() = 0;
  // Runs the event loop on the calling thread: the setup hook first (a failure ends the loop
  // with exit code 1), then every queued task, until the loop is asked to end. Returns the
  // exit code; `on_run_event` sees every run event, the Exit event last.
  virtual int run(RunEventHandler on_run_event) = 0;
};

// The windows of the compiled configuration: the floating panel "main" and the full
// application window "zentova".
std::vector<WindowConfig> default_window_configs();

}  // namespace zentova::platform
