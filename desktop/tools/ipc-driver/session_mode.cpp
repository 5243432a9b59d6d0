#include "desktop/tools/ipc-driver/session_mode.hpp"

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/native_runtime/native_runtime_session.hpp"
#include "desktop/commands/catalog/command_catalog.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "desktop/tools/ipc-driver/native_turn_requests.hpp"
#include "desktop/tools/ipc-driver/session_output.hpp"

namespace zentova::ipc_driver {

namespace {

using nlohmann::json;

// Copies the shell's recorded window events to the output as they arrive.
class EventPump {
 public:
  EventPump(const platform::RecordingEventSink& events, LineWriter& out)
      : events_(events), out_(out), thread_([this] { loop(); }) {}
  ~EventPump() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    flush();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      flush();
      lock.lock();
      wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
    }
  }
  void flush() {
    std::lock_guard lock(flush_mutex_);
    const auto events = events_.events();
    for (; printed_ < events.size(); ++printed_) {
      out_.write({{"event", events[printed_].name}, {"payload", events[printed_].payload}});
    }
  }

  const platform::RecordingEventSink& events_;
  LineWriter& out_;
  std::mutex mutex_;
  std::mutex flush_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t printed_ = 0;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<platform::HeadlessShell> build_driver_shell() {
  platform::ShellConfig config;
  config.windows = platform::default_window_configs();
  auto shell = platform::HeadlessShell::build(std::move(config), {.handle_signals = false});
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return nullptr;
  }
  return std::move(*shell);
}

int run_session(std::istream& input, bool fixture_tools) {
  auto shell = build_driver_shell();
  if (!shell) return 2;
  app::agent_execution::set_turn_event_app_handle(&shell->app());
  app::native_runtime::install_native_runtime();
  if (fixture_tools) install_fixture_tools();

  LineWriter out;
  int status = 0;
  {
    EventPump pump(shell->events(), out);
    NativeTurnRequests turns([&out](const json& line) { out.write(line); });
    std::vector<std::thread> commands;
    for (std::string text; std::getline(input, text);) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto line = json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (line.is_discarded() || !line.is_object()) {
        out.write({{"id", nullptr}, {"error", "the request line is not a JSON object: " + text}});
        status = 1;
        continue;
      }
      if (turns.handle(line)) continue;
      const json id = line.value("id", json(nullptr));
      auto command = line.find("command");
      if (command == line.end() || !command->is_string()) {
        out.write({{"id", id}, {"error", "the request has no command, execute or cancel"}});
        status = 1;
        continue;
      }
      platform::IpcPayload payload = line.value("args", json::object());
      commands.emplace_back([&out, &shell, id, name = command->get<std::string>(),
                             payload = std::move(payload)]() mutable {
        auto reply = commands::invoke_and_wait(commands::program_command_table(), shell->app(),
                                               name, std::move(payload), std::chrono::minutes(10));
        if (reply) {
          auto value = json::parse(*reply, nullptr, /*allow_exceptions=*/false);
          out.write({{"id", id}, {"ok", value.is_discarded() ? json(*reply) : value}});
        } else {
          out.write({{"id", id}, {"error", reply.error()}});
        }
      });
    }
    for (auto& thread : commands) thread.join();
    turns.wait_all();
  }
  app::agent_execution::set_turn_event_app_handle(nullptr);
  return status;
}

}  // namespace zentova::ipc_driver
