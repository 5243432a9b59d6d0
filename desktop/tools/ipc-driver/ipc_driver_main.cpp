// zentova_ipc_driver <command> [<json arguments>] [--bytes <text>] [--window <label>]
// zentova_ipc_driver --session [--window <label>] [--fixture-tools]
//
// One-shot form: dispatches one IPC command by name through the program's command table, as
// the window shell would, and waits for its reply. A success reply is printed as its JSON text
// on standard output (exit 0); an error reply as its text (a JSON string unquoted, anything
// else as JSON) on standard error (exit 1). A usage or argument-JSON problem exits 2.
//
// Session form: every line of standard input is one request {"id": .., "command": "..",
// "args": {..}}, dispatched at once (requests run side by side, in one process, so state such
// as running MCP servers lives on between them). Every reply is one line on standard output,
// {"id": .., "ok": <result>} or {"id": .., "error": <error>}, in the order they finish; every
// event emitted to the application or a window is one line {"event": "..", "payload": ..}
// (with "window" for a window's own events). A line that is not a request is answered with
// {"id": null, "error": ".."}. Native agent turns are requested with "execute" and stopped
// with "cancel" (native_turn_requests.hpp); with --fixture-tools every turn also has the three
// fixture tools (without it, the built-in agent tools). Two more requests reach what the window
// only meets through agent tools: {"id", "coordination": {"op": "cancel" | "delete", "chatId": ..}}
// on the coordination chats, and {"id", "tool": {"name": .., "input": {..}}} through the built-in
// tool executor, answered {"output": .., "isError": ..}. At the end of input the driver waits for
// every reply and turn, then exits 0.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/app_state_service/app_state_service.hpp"
#include "desktop/application/chat/system_prompt.hpp"
#include "desktop/application/memory_service/memory_recall.hpp"
#include "desktop/application/memory_service/memory_setup.hpp"
#include "desktop/application/native_runtime/native_runtime_session.hpp"
#include "desktop/application/thread_coordination_service/thread_coordination_service.hpp"
#include "desktop/commands/catalog/command_catalog.hpp"
#include "desktop/infrastructure/agent_next_gen/runtime/subagent_runner.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "desktop/tools/ipc-driver/native_turn_requests.hpp"
#include "desktop/tools/ipc-driver/session_mode.hpp"

namespace {

using namespace zentova;

int usage() {
  std::cerr << "usage: zentova_ipc_driver <command> [<json arguments>] [--bytes <text>] "
               "[--window <label>]\n"
               "       zentova_ipc_driver --session [--window <label>] [--fixture-tools]\n";
  return 2;
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Output lines of the session, written whole by any thread.
class SessionOutput {
 public:
  void line(const nlohmann::json& value) {
    const std::string text = dump(value) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Counts the requests that have not been answered yet.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
};

// {"op": "cancel" | "delete", "chatId": id} on the coordination service.
nlohmann::json coordination_request(const nlohmann::json& id, const nlohmann::json& args) {
  namespace tc = app::thread_coordination;
  const std::string op = args.is_object() ? args.value("op", std::string()) : std::string();
  const std::string chat_id =
      args.is_object() ? args.value("chatId", std::string()) : std::string();
  const auto service = tc::thread_coordination_service();
  if (op == "cancel") {
    auto done = service.cancel_chat(chat_id);
    if (!done) return {{"id", id}, {"error", done.error()}};
    return {{"id", id}, {"ok", nlohmann::json(done->to_json())}};
  }
  if (op == "delete") {
    auto done = service.delete_chat(chat_id);
    if (!done) return {{"id", id}, {"error", done.error()}};
    return {{"id", id}, {"ok", nlohmann::json(done->to_json())}};
  }
  return {{"id", id}, {"error", "unknown coordination op: " + op}};
}

// {"name": tool, "input": {...}} through the built-in tool executor, as an agent calls it.
nlohmann::json tool_request(const nlohmann::json& id, const nlohmann::json& args) {
  const std::string name = args.is_object() ? args.value("name", std::string()) : std::string();
  nlohmann::json input =
      args.is_object() ? args.value("input", nlohmann::json::object()) : nlohmann::json::object();
  const infra::tools::AgentTools tools{core::Logger()};
  const auto output = tools.execute_with_context(name, input, std::nullopt, std::nullopt);
  return {{"id", id}, {"ok", {{"output", output.output}, {"isError", output.is_error}}}};
}

int run_session(const std::string& window, bool fixture_tools) {
  SessionOutput out;
  Outstanding outstanding;
  platform::ShellConfig config;
  config.windows = platform::default_window_configs();
  platform::HeadlessOptions options;
  options.handle_signals = false;
  options.on_event = [&out](std::string_view window_label, std::string_view name,
                            const nlohmann::json& payload) {
    nlohmann::json line = {{"event", std::string(name)}, {"payload", payload}};
    if (!window_label.empty()) line["window"] = std::string(window_label);
    out.line(line);
  };
  auto shell = platform::HeadlessShell::build(std::move(config), std::move(options));
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 2;
  }
  app::agent_execution::set_turn_event_app_handle(&(*shell)->app());
  app::thread_coordination::set_thread_coordination_app_handle(&(*shell)->app());
  app::app_state::set_app_state_app_handle(&(*shell)->app());
  app::native_runtime::install_native_runtime();
  infra::agent_next_gen::install_subagent_runner();
  app::agent_execution::install_tool_approval_services();
  app::chat::install_system_prompt_builder();
  app::memory_service::install_memory_agent_services();
  app::chat::set_memory_prompt_source(app::memory_service::memory_prompt_source);
  // Memory as the desktop prepares it: readiness, the snapshot refresh and its first warm-up.
  app::memory_service::setup_memory_at_start();
  if (fixture_tools) {
    ipc_driver::install_fixture_tools();
  } else {
    app::native_runtime::install_builtin_tool_package();
  }
  ipc_driver::NativeTurnRequests turns([&out](const nlohmann::json& line) { out.line(line); });
  const auto& table = commands::program_command_table();
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (request.is_object() && turns.handle(request)) continue;
    if (request.is_discarded() || !request.is_object()) {
      out.line({{"id", nullptr}, {"error", "not a request: " + text}});
      continue;
    }
    // Operations the window reaches only through agent tools, so tests can drive them.
    if (auto it = request.find("coordination"); it != request.end()) {
      out.line(coordination_request(request.value("id", nlohmann::json(nullptr)), *it));
      continue;
    }
    if (auto it = request.find("tool"); it != request.end()) {
      out.line(tool_request(request.value("id", nlohmann::json(nullptr)), *it));
      continue;
    }
    if (!request.contains("command") || !request["command"].is_string()) {
      out.line({{"id", request.value("id", nlohmann::json(nullptr))},
                {"error", "the request has no command, execute or cancel"}});
      continue;
    }
    nlohmann::json id = request.value("id", nlohmann::json(nullptr));
    std::string command = request["command"].get<std::string>();
    platform::IpcPayload payload = request.contains("args") && !request["args"].is_null()
                                       ? request["args"]
                                       : nlohmann::json::object();
    outstanding.add();
    platform::IpcRequest call{
        command, std::move(payload), window, [&out, &outstanding, id](platform::IpcReply reply) {
          if (reply) {
            auto value = nlohmann::json::parse(*reply, nullptr, false);
            out.line({{"id", id}, {"ok", value.is_discarded() ? nlohmann::json(*reply) : value}});
          } else {
            out.line({{"id", id}, {"error", reply.error()}});
          }
          outstanding.done();
        }};
    if (!commands::dispatch_request(table, (*shell)->app(), std::move(call))) {
      out.line({{"id", id}, {"error", platform::ipc_not_found_text(command)}});
      outstanding.done();
    }
  }
  outstanding.wait_all();
  turns.wait_all();
  app::agent_execution::set_turn_event_app_handle(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string window = "main";
  if (args[0] == "--session") {
    bool fixture_tools = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--window" && i + 1 < args.size()) {
        window = args[++i];
      } else if (args[i] == "--fixture-tools") {
        fixture_tools = true;
      } else {
        return usage();
      }
    }
    return run_session(window, fixture_tools);
  }
  std::string command = args[0];
  platform::IpcPayload payload = nlohmann::json::object();
  bool have_json = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--bytes" && i + 1 < args.size()) {
      const std::string& text = args[++i];
      payload = platform::BytesPayload{std::vector<std::uint8_t>(text.begin(), text.end())};
    } else if (args[i] == "--window" && i + 1 < args.size()) {
      window = args[++i];
    } else if (!have_json) {
      auto parsed = nlohmann::json::parse(args[i], nullptr, /*allow_exceptions=*/false);
      if (parsed.is_discarded()) {
        std::cerr << "the arguments are not valid JSON: " << args[i] << "\n";
        return 2;
      }
      payload = std::move(parsed);
      have_json = true;
    } else {
      return usage();
    }
  }

  auto shell = ipc_driver::build_driver_shell();
  if (!shell) return 2;
  auto reply = commands::invoke_and_wait(commands::program_command_table(), shell->app(), command,
                                         std::move(payload), std::chrono::seconds(120), window);
  if (reply) {
    std::cout << *reply << "\n";
    return 0;
  }
  const auto& error = reply.error();
  std::cerr << (error.is_string() ? error.get<std::string>() : dump(error)) << "\n";
  return 1;
}
