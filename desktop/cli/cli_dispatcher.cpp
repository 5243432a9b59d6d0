#include "desktop/cli/cli_dispatcher.hpp"

#include <exception>

#include "desktop/cli/command/cli_guards.hpp"

namespace zentova::cli {

CliCommandResponse execute_cli_command_with_event_format(const CliCommand& command,
                                                         CliEventFormat event_format,
                                                         const CliFamilyRegistry& registry) {
  const std::string_view subcommand = command.subcommand();
  if (auto message = cli_headless_unsupported_message(command.family, subcommand)) {
    return CliCommandResponse::unsupported(command, std::string(*message));
  }
  if (command.family == CliFamily::RemoteMessages && subcommand == "process-next" &&
      event_format == CliEventFormat::Ndjson) {
    return CliCommandResponse::error(
        command, "remote-messages process-next does not support --event-format ndjson yet.");
  }
  const CliFamilyHandler* handler = registry.handler_for(command.family);
  if (handler == nullptr) {
    if (auto refused = check_cli_yes_guard(command)) return *refused;
    return cli_family_not_available(command);
  }
  // Handlers answer failures as envelopes; this only keeps a stray exception from ending the
  // process.
  try {
    return (*handler)(command, CliDispatchContext{event_format});
  } catch (const std::exception& error) {
    return CliCommandResponse::error(command, std::string("CLI command failed: ") + error.what());
  } catch (...) {
    return CliCommandResponse::error(command, "CLI command failed.");
  }
}

CliCommandResponse execute_cli_command(const CliCommand& command,
                                       const CliFamilyRegistry& registry) {
  return execute_cli_command_with_event_format(command, CliEventFormat::Human, registry);
}

}  // namespace zentova::cli
