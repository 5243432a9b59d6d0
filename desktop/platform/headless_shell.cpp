#include "desktop/platform/headless_shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "desktop/platform/termination_signals.hpp"

namespace zentova::platform {
namespace {

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_fd() const { return fds_[0]; }
  int write_fd() const { return fds_[1]; }
  void wake() const {
    const char byte = 'w';
    [[maybe_unused]] auto ignored = ::write(fds_[1], &byte, 1);
  }
  void drain() const {
    char buffer[64];
    while (::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int fds_[2];
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(
      const WindowConfig& config,
      std::function<void(std::string_view, std::string_view, const nlohmann::json&)> on_event)
      : label_(config.label),
        visible_(config.visible),
        focused_(config.visible && config.focus),
        on_event_(std::move(on_event)) {}

  const std::string& label() const override { return label_; }
  Result<void, std::string> show() override {
    std::lock_guard lock(mutex_);
    if (closed_) return closed_error();
    visible_ = true;
    return {};
  }
  Result<void, std::string> hide() override {
    std::lock_guard lock(mutex_);
    if (closed_) return closed_error();
    visible_ = false;
    focused_ = false;
    return {};
  }
  Result<void, std::string> set_focus() override {
    std::lock_guard lock(mutex_);
    if (closed_) return closed_error();
    focused_ = true;
    return {};
  }
  Result<void, std::string> close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    visible_ = false;
    focused_ = false;
    return {};
  }
  bool is_visible() const override {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  bool is_focused() const override {
    std::lock_guard lock(mutex_);
    return focused_;
  }
  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  Result<void, std::string> eval(std::string_view script) override {
    std::lock_guard lock(mutex_);
    if (closed_) return closed_error();
    record_.scripts.emplace_back(script);
    return {};
  }
  void emit(std::string_view name, const nlohmann::json& payload) override {
    {
      std::lock_guard lock(mutex_);
      record_.events.push_back({std::string(name), payload});
    }
    if (on_event_) on_event_(label_, name, payload);
  }
  HeadlessWindowRecord record() const {
    std::lock_guard lock(mutex_);
    return record_;
  }

 private:
  tl::unexpected<std::string> closed_error() const {
    return tl::unexpected("window " + label_ + " is closed");
  }

  const std::string label_;
  mutable std::mutex mutex_;
  bool visible_;
  bool focused_;
  bool closed_ = false;
  HeadlessWindowRecord record_;
  std::function<void(std::string_view, std::string_view, const nlohmann::json&)> on_event_;
};

class HeadlessTray final : public Tray {
 public:
  explicit HeadlessTray(std::string id) : id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  Result<void, std::string> set_icon_from_path(const std::string& path) override {
    if (::access(path.c_str(), R_OK) != 0) {
      return tl::unexpected("tray icon not readable: " + path);
    }
    std::lock_guard lock(mutex_);
    icon_ = path;
    return {};
  }
  Result<void, std::string> set_visible(bool visible) override {
    std::lock_guard lock(mutex_);
    visible_ = visible;
    return {};
  }
  Result<void, std::string> set_menu(Menu menu) override {
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
    return {};
  }
  Result<void, std::string> set_tooltip(std::string_view text) override {
    std::lock_guard lock(mutex_);
    tooltip_ = text;
    return {};
  }
  bool is_visible() const override {
    std::lock_guard lock(mutex_);
    return visible_;
  }

 private:
  const std::string id_;
  mutable std::mutex mutex_;
  bool visible_ = true;
  std::string icon_;
  std::string tooltip_;
  Menu menu_;
};

class HeadlessShortcuts final : public GlobalShortcuts {
 public:
  Result<void, std::string> register_shortcut(std::string_view accelerator,
                                              ShortcutHandler handler) override {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = handlers_.try_emplace(std::string(accelerator), std::move(handler));
    if (!inserted) {
      return tl::unexpected("shortcut " + std::string(accelerator) + " is already registered");
    }
    return {};
  }
  Result<void, std::string> unregister_shortcut(std::string_view accelerator) override {
    std::lock_guard lock(mutex_);
    if (handlers_.erase(std::string(accelerator)) == 0) {
      return tl::unexpected("shortcut " + std::string(accelerator) + " is not registered");
    }
    return {};
  }
  bool is_registered(std::string_view accelerator) const override {
    std::lock_guard lock(mutex_);
    return handlers_.count(std::string(accelerator)) > 0;
  }
  std::optional<ShortcutHandler> handler(std::string_view accelerator) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(std::string(accelerator));
    if (it == handlers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ShortcutHandler, std::less<>> handlers_;
};

}  // namespace

struct HeadlessShell::Impl final : public AppHandle {
  ShellConfig config;
  HeadlessOptions options;
  Pipe wake_pipe;

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<HeadlessWindow>> window_list;
  std::map<std::string, std::shared_ptr<HeadlessTray>, std::less<>> trays;
  std::optional<Menu> menu;
  std::vector<MenuEventHandler> menu_handlers;
  std::vector<DeepLinkHandler> deep_link_handlers;
  std::deque<std::function<void()>> tasks;
  std::optional<int> exit_code;
  bool restart = false;
  bool running = false;
  RunEventHandler on_run_event;  // set while the loop runs; used on the loop's thread only
  ActivationPolicy policy = ActivationPolicy::Regular;

  RecordingEventSink recorded;
  std::map<std::string, std::string, std::less<>> refused_events;
  ManagedStateRegistry registry;
  HeadlessShortcuts shortcuts;

  void emit(std::string_view name, const nlohmann::json& payload) override {
    recorded.emit(name, payload);
    if (options.on_event) options.on_event("", name, payload);
  }
  std::optional<std::string> try_emit(std::string_view name,
                                      const nlohmann::json& payload) override {
    {
      std::lock_guard lock(mutex);
      auto it = refused_events.find(name);
      if (it != refused_events.end()) return it->second;
    }
    emit(name, payload);
    return std::nullopt;
  }
  ManagedStateRegistry& state() override { return registry; }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    for (const auto& window : window_list) {
      if (window->label() == label && !window->is_closed()) return window;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<Window>> windows() override {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& window : window_list) {
      if (!window->is_closed()) out.push_back(window);
    }
    return out;
  }
  Result<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& config) override {
    if (config.label.empty()) return tl::unexpected(std::string("a window needs a label"));
    std::lock_guard lock(mutex);
    for (const auto& window : window_list) {
      if (window->label() == config.label && !window->is_closed()) {
        return tl::unexpected("a window labelled " + config.label + " already exists");
      }
    }
    auto window = std::make_shared<HeadlessWindow>(config, options.on_event);
    window_list.push_back(window);
    return window;
  }

  Result<std::shared_ptr<Tray>, std::string> tray(std::string_view id) override {
    std::lock_guard lock(mutex);
    auto it = trays.find(id);
    if (it == trays.end()) {
      it = trays.emplace(std::string(id), std::make_shared<HeadlessTray>(std::string(id))).first;
    }
    return std::shared_ptr<Tray>(it->second);
  }
  std::shared_ptr<Tray> existing_tray(std::string_view id) override {
    std::lock_guard lock(mutex);
    auto it = trays.find(id);
    return it == trays.end() ? nullptr : it->second;
  }
  void on_menu_event(MenuEventHandler handler) override {
    std::lock_guard lock(mutex);
    menu_handlers.push_back(std::move(handler));
  }
  Result<void, std::string> set_app_menu(Menu new_menu) override {
    std::lock_guard lock(mutex);
    menu = std::move(new_menu);
    return {};
  }
  GlobalShortcuts& global_shortcuts() override { return shortcuts; }
  void on_open_url(DeepLinkHandler handler) override {
    std::lock_guard lock(mutex);
    deep_link_handlers.push_back(std::move(handler));
  }
  void set_activation_policy(ActivationPolicy new_policy) override {
    std::lock_guard lock(mutex);
    policy = new_policy;
  }

  Result<void, std::string> run_on_main_thread(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex);
      if (exit_code && !running) return tl::unexpected(std::string("the event loop has ended"));
      tasks.push_back(std::move(task));
    }
    wake_pipe.wake();
    return {};
  }
  void exit(int code) override {
    {
      std::lock_guard lock(mutex);
      if (!exit_code) exit_code = code;
    }
    wake_pipe.wake();
  }
  void request_restart() override {
    {
      std::lock_guard lock(mutex);
      restart = true;
    }
    exit(0);
  }

  // Runs what is queued now; tasks queued meanwhile wait for the next round.
  void run_queued_tasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(tasks);
    }
    for (auto& task : batch) {
      try {
        task();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "main-thread task failed: %s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "main-thread task failed\n");
      }
    }
  }

  std::optional<int> pending_exit() const {
    std::lock_guard lock(mutex);
    return exit_code;
  }
};

HeadlessShell::HeadlessShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeadlessShell::~HeadlessShell() = default;

Result<std::unique_ptr<HeadlessShell>, std::string> HeadlessShell::build(ShellConfig config,
                                                                         HeadlessOptions options) {
  auto impl = std::make_unique<Impl>();
  if (impl->wake_pipe.read_fd() < 0) {
    return tl::unexpected(std::string("failed to build the headless shell: no pipe"));
  }
  impl->options = options;
  for (const auto& window : config.windows) {
    auto created = impl->create_window(window);
    if (!created) return tl::unexpected("failed to build the headless shell: " + created.error());
  }
  impl->menu = config.app_menu;
  impl->config = std::move(config);
  return std::unique_ptr<HeadlessShell>(new HeadlessShell(std::move(impl)));
}

AppHandle& HeadlessShell::app() { return *impl_; }

int HeadlessShell::run(RunEventHandler on_run_event) {
  Impl& impl = *impl_;
  impl.on_run_event = on_run_event;
  auto deliver = [&](RunEvent event) {
    if (on_run_event) on_run_event(impl, event);
  };

  const int signal_fd = impl.options.handle_signals && TerminationSignals::install()
                            ? TerminationSignals::read_fd()
                            : -1;
  {
    std::lock_guard lock(impl.mutex);
    impl.running = true;
  }

  if (impl.config.setup) {
    auto setup = impl.config.setup(impl);
    if (!setup) {
      std::fprintf(stderr, "Zentova set-up failed: %s\n", setup.error().c_str());
      impl.exit(1);
      std::lock_guard lock(impl.mutex);
      impl.running = false;
      return 1;
    }
  }
  deliver({RunEventKind::Ready, std::nullopt});

  std::optional<int> code;
  while (true) {
    impl.run_queued_tasks();
    code = impl.pending_exit();
    if (code) break;
    pollfd fds[2] = {{impl.wake_pipe.read_fd(), POLLIN, 0}, {signal_fd, POLLIN, 0}};
    int ready = ::poll(fds, signal_fd >= 0 ? 2 : 1, -1);
    if (ready < 0) continue;  // EINTR
    if (fds[0].revents != 0) impl.wake_pipe.drain();
    if (signal_fd >= 0 && fds[1].revents != 0 && TerminationSignals::drain()) impl.exit(0);
  }

  deliver({RunEventKind::ExitRequested, code});
  // Tasks queued before the end still run, so no caller waits on a task that never comes.
  impl.run_queued_tasks();
  deliver({RunEventKind::Exit, code});

  {
    std::lock_guard lock(impl.mutex);
    impl.running = false;
  }
  impl.run_queued_tasks();
  return *code;
}

void HeadlessShell::invoke(IpcRequest request) {
  // The shell keeps its own handle on the reply, to reject a call that nobody takes.
  IpcResponder respond = request.respond;
  std::string command = request.command;
  bool taken = impl_->config.invoke ? impl_->config.invoke(*impl_, std::move(request)) : false;
  if (!taken && respond) respond(tl::unexpected(nlohmann::json(ipc_not_found_text(command))));
}

void HeadlessShell::open_urls(const std::vector<std::string>& urls) {
  std::vector<DeepLinkHandler> handlers;
  {
    std::lock_guard lock(impl_->mutex);
    handlers = impl_->deep_link_handlers;
  }
  for (const auto& handler : handlers) handler(urls);
}

bool HeadlessShell::press_shortcut(std::string_view accelerator) {
  auto handler = impl_->shortcuts.handler(accelerator);
  if (!handler) return false;
  (*handler)(accelerator, ShortcutState::Pressed);
  (*handler)(accelerator, ShortcutState::Released);
  return true;
}

void HeadlessShell::choose_menu_item(std::string_view item_id) {
  std::vector<MenuEventHandler> handlers;
  {
    std::lock_guard lock(impl_->mutex);
    handlers = impl_->menu_handlers;
  }
  for (const auto& handler : handlers) handler(item_id);
}

void HeadlessShell::reopen() {
  // Delivered through the loop, on its thread, like every run event.
  Impl* impl = impl_.get();
  (void)impl->run_on_main_thread([impl] {
    if (impl->on_run_event) impl->on_run_event(*impl, RunEvent{RunEventKind::Reopen, std::nullopt});
  });
}

const RecordingEventSink& HeadlessShell::events() const { return impl_->recorded; }

void HeadlessShell::refuse_event(std::string name, std::string error_text) {
  std::lock_guard lock(impl_->mutex);
  if (error_text.empty()) {
    impl_->refused_events.erase(name);
  } else {
    impl_->refused_events.insert_or_assign(std::move(name), std::move(error_text));
  }
}

std::optional<Menu> HeadlessShell::app_menu() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->menu;
}

bool HeadlessShell::restart_requested() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->restart;
}

ActivationPolicy HeadlessShell::activation_policy() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->policy;
}

std::optional<HeadlessWindowRecord> headless_window_record(const Window& window) {
  auto headless = dynamic_cast<const HeadlessWindow*>(&window);
  if (!headless) return std::nullopt;
  return headless->record();
}

std::vector<WindowConfig> default_window_configs() {
  return {
      WindowConfig{"main", "Zentova", "index.html", false, false, 420, 640},
      WindowConfig{"zentova", "Zentova", "index.html", true, true, 1200, 800},
  };
}

}  // namespace zentova::platform
