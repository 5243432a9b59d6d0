#include "desktop/cli/command/cli_command.hpp"

#include "desktop/cli/command/cli_redaction.hpp"

namespace zentova::cli {

std::vector<std::string> CliCommand::command_path() const {
  return redact_cli_command_path(family, args);
}

std::string CliCommand::command_path_text() const {
  std::string text;
  for (const auto& part : command_path()) {
    if (!text.empty()) text.push_back(' ');
    text.append(part);
  }
  return text;
}

}  // namespace zentova::cli
