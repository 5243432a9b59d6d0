// zentova_ipc_driver <command> [<json arguments>] [--bytes <text>] [--window <label>]
// zentova_ipc_driver --session [--fixture-tools]   (see session_mode.hpp)
//
// Dispatches one IPC command by name through the program's command table, as the window shell
// would, and waits for its reply. A success reply is printed as its JSON text on standard output
// (exit 0); an error reply as its text (a JSON string unquoted, anything else as JSON) on
// standard error (exit 1). A usage or argument-JSON problem exits 2.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/commands/catalog/command_catalog.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "desktop/tools/ipc-driver/session_mode.hpp"

namespace {

int usage() {
  std::cerr << "usage: zentova_ipc_driver <command> [<json arguments>] [--bytes <text>] "
               "[--window <label>]\n"
               "       zentova_ipc_driver --session [--fixture-tools]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zentova;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "--session") {
    bool fixture_tools = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] != "--fixture-tools") return usage();
      fixture_tools = true;
    }
    return ipc_driver::run_session(std::cin, fixture_tools);
  }
  std::string command = args[0];
  platform::IpcPayload payload = nlohmann::json::object();
  std::string window = "main";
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
  std::cerr << (error.is_string()
                    ? error.get<std::string>()
                    : error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            << "\n";
  return 1;
}
