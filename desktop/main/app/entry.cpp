#include "desktop/main/app/entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/text/text.hpp"
#include "desktop/cli/cli.hpp"
#include "desktop/commands/catalog/command_catalog.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/main/app/app_wiring.hpp"
#include "desktop/main/app/environment_setup.hpp"
#include "desktop/main/app/launch_lifecycle.hpp"
#include "desktop/main/app/run_events.hpp"
#include "desktop/main/app/setup_routine.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "desktop/platform/termination_signals.hpp"

namespace zentova::app {

PresenceSettings presence_from_settings(const std::optional<core::Json>& stored) {
  PresenceSettings presence;
  if (!stored || !stored->is_object()) return presence;
  if (auto it = stored->find("showInDock"); it != stored->end() && it->is_boolean()) {
    presence.show_in_dock = it->get<bool>();
  }
  if (auto it = stored->find("showInMenuBar"); it != stored->end() && it->is_boolean()) {
    presence.show_in_menu_bar = it->get<bool>();
  }
  return presence;
}

PresenceSettings read_presence_settings() {
  auto loaded = infra::AppSettingsRepository().load();
  if (!loaded) return {};
  return presence_from_settings(*loaded);
}

void apply_workspace_root(const core::Logger& logger) {
  const char* raw = std::getenv("ZENTOVA_WORKSPACE_ROOT");
  if (raw == nullptr || !core::is_valid_utf8(raw)) return;
  std::string root = core::trim(raw);
  if (root.empty()) return;
  if (::chdir(root.c_str()) != 0) {
    logger.record("WARN", "Failed to set workspace root from ZENTOVA_WORKSPACE_ROOT (" + root +
                              "): " + std::strerror(errno));
  }
}

int run_desktop(const core::Logger& logger, char** argv) {
  // From here on a termination signal ends the event loop in order, even one that arrives
  // before the loop runs.
  platform::TerminationSignals::install();
  apply_workspace_root(logger);
  install_launch_lifecycle_services();
  reconcile_launch_lifecycle(APP_VERSION);

  PresenceSettings presence = read_presence_settings();

  platform::ShellConfig config;
  config.windows = platform::default_window_configs();
  config.setup = [](platform::AppHandle& app) -> Result<void, std::string> {
    return setup_app(app, default_start_steps());
  };
  config.invoke = [](platform::AppHandle& app, platform::IpcRequest request) {
    return commands::dispatch_request(commands::program_command_table(), app, std::move(request));
  };
  auto shell = platform::HeadlessShell::build(std::move(config));
  if (!shell) {
    logger.record("ERROR", "Failed to build the application shell: " + shell.error());
    std::cerr << "error while building the application shell: " << shell.error() << "\n";
    return 1;
  }
  (*shell)->app().set_activation_policy(presence.show_in_dock
                                            ? platform::ActivationPolicy::Regular
                                            : platform::ActivationPolicy::Accessory);
  int code = (*shell)->run(handle_run_event);
  bool restart = (*shell)->restart_requested();
  shell->reset();
  if (restart) {
    core::flush_logs_at_exit(std::chrono::milliseconds(500));
    ::execv("/proc/self/exe", argv);
    logger.record("ERROR",
                  std::string("Failed to restart the application: ") + std::strerror(errno));
    return 1;
  }
  return code;
}

int zentova_main(int argc, char** argv) {
  // TLS: OpenSSL 3 sets up its default provider on first use; nothing to install here.
  // A closed standard output (`zentova --cli ... | head -c1`) is a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  auto args = cli::process_arguments(argc, argv);
  EnvironmentSetup::initialize(kLoginShellImportTimeout, !cli::cli_args_need_no_store(args));
  core::Logger logger;
  auto cli_code = cli::cli_main(args, [&logger](std::string_view level, std::string_view message) {
    logger.record(level, message);
  });
  int code = cli_code ? *cli_code : run_desktop(logger, argv);
  core::flush_logs_at_exit(std::chrono::milliseconds(500));
  return code;
}

}  // namespace zentova::app
