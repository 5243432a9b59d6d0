#include "desktop/cli/command/cli_family_registry.hpp"

#include "desktop/cli/command/cli_readers.hpp"

namespace zentova::cli {

void CliFamilyRegistry::register_family(CliFamily family, CliFamilyHandler handler) {
  handlers_[static_cast<std::size_t>(family)] = std::move(handler);
}

const CliFamilyHandler* CliFamilyRegistry::handler_for(CliFamily family) const {
  const auto& handler = handlers_[static_cast<std::size_t>(family)];
  return handler ? &handler : nullptr;
}

std::string cli_family_not_available_message(CliFamily family) {
  return "The " + std::string(cli_family_name(family)) +
         " commands are not available yet in this build.";
}

CliCommandResponse cli_family_not_available(const CliCommand& command) {
  return CliCommandResponse::error(command, cli_family_not_available_message(command.family));
}

std::optional<CliCommandResponse> require_cli_yes(const CliCommand& command,
                                                  std::string_view message) {
  if (has_flag(command.args, "--yes")) return std::nullopt;
  return CliCommandResponse::error(command, message);
}

}  // namespace zentova::cli
