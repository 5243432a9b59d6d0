#include "desktop/cli/families/sessions/sessions_family.hpp"

#include "core/log/logger.hpp"
#include "desktop/cli/command/cli_readers.hpp"
#include "desktop/cli/families/tools/tools_family.hpp"
#include "desktop/infrastructure/conversations/session_repository.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"

namespace zentova::cli {
namespace {

using nlohmann::json;

// The flag's value parsed as JSON when it is JSON ("20" is a number), else the text itself.
void copy_optional_cli_field(const CliCommand& command, json& input, const char* flag,
                             const char* key) {
  if (auto value = nonempty_flag_value(command.args, flag)) {
    input[key] = parse_json_or_string_value(*value);
  }
}

}  // namespace

tl::expected<json, std::string> sessions_tool_input(const CliCommand& command) {
  const bool search = command.subcommand() == "search";
  auto value = required_positional_or_flag(command, 1, search ? "--query" : "--id");
  if (!value) return tl::unexpected(std::move(value.error()));
  json input = json::object();
  if (search) {
    input["query"] = *value;
    copy_optional_cli_field(command, input, "--source", "source");
    copy_optional_cli_field(command, input, "--limit", "limit");
  } else {
    input["session_id"] = *value;
    copy_optional_cli_field(command, input, "--source", "source");
    copy_optional_cli_field(command, input, "--max-messages", "max_messages");
    copy_optional_cli_field(command, input, "--max-events", "max_events");
  }
  return input;
}

CliCommandResponse execute_sessions_command(const CliCommand& command) {
  const std::string_view word = command.subcommand();
  if (word.empty() || word == "last") {
    auto last = infra::SessionRepository().get_last_session();
    return CliCommandResponse::ok(command,
                                  json{{"lastSessionId", last ? json(last->id) : json(nullptr)}});
  }
  if (word != "search" && word != "read") {
    return CliCommandResponse::error(command, unknown_subcommand_error(command.family, word));
  }
  auto input = sessions_tool_input(command);
  if (!input) return CliCommandResponse::error(command, input.error());
  const auto output =
      infra::tools::AgentTools(core::Logger())
          .execute_with_context(word == "search" ? "session_search" : "session_read", *input,
                                optional_working_dir_flag(command.args), std::nullopt);
  return CliCommandResponse::ok(command, tool_output_json(output));
}

void register_sessions_family(CliFamilyRegistry& registry) {
  registry.register_family(CliFamily::Sessions,
                           [](const CliCommand& command, const CliDispatchContext&) {
                             return execute_sessions_command(command);
                           });
}

}  // namespace zentova::cli
