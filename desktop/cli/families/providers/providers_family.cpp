#include "desktop/cli/families/providers/providers_family.hpp"

#include "desktop/application/provider_registration_service/neighbours.hpp"
#include "desktop/cli/command/cli_readers.hpp"
#include "desktop/commands/provider/provider_commands.hpp"

namespace zentova::cli {

namespace {

namespace provider = commands::provider;
namespace registration = app::provider_registration_service;

Json model_list(const std::string& provider_id, std::vector<nlohmann::ordered_json> models) {
  return Json{{"providerId", provider_id}, {"models", Json(std::move(models))}};
}

CliCommandResponse credentials_command(const CliCommand& command) {
  const auto& args = command.args;
  const std::string action = args.size() > 1 ? args[1] : "validate";
  if (action == "save") {
    auto input = read_cli_json_payload<provider::CredentialsInput>(
        command, "provider credentials",
        [](const Json& value) -> CliResult<provider::CredentialsInput> {
          return provider::CredentialsInput::from_json_value(value);
        });
    if (!input) return CliCommandResponse::error(command, input.error());
    auto saved = provider::save_provider_credentials(*input);
    if (!saved) return CliCommandResponse::error(command, saved.error());
    return CliCommandResponse::ok(command, Json{{"providerId", input->provider}});
  }
  if (action != "validate" && action != "clear") {
    return CliCommandResponse::error(command, "Unknown providers credentials command '" + action +
                                                  "'. Expected save, validate, or clear.");
  }
  auto id = positional_or_flag(args, 2, "--provider");
  if (!id) {
    return CliCommandResponse::error(
        command, "providers credentials " + action + " requires PROVIDER or --provider PROVIDER");
  }
  if (action == "clear") {
    auto cleared = provider::clear_provider_credentials(*id);
    if (!cleared) return CliCommandResponse::error(command, cleared.error());
    return CliCommandResponse::ok(command, Json{{"providerId", *id}});
  }
  auto valid = provider::validate_provider_credentials(*id);
  if (!valid) return CliCommandResponse::error(command, valid.error());
  return CliCommandResponse::ok(command, Json{{"providerId", *id}, {"valid", *valid}});
}

}  // namespace

CliCommandResponse execute_providers_command(const CliCommand& command) {
  const auto& args = command.args;
  const std::string subcommand = args.empty() ? "list" : args.front();
  if (subcommand == "list") {
    return CliCommandResponse::ok(command, Json{{"providers", Json(provider::list_providers())}});
  }
  if (subcommand == "models") {
    auto id = required_positional_or_flag(command, 1, "--provider");
    if (!id) return CliCommandResponse::error(command, id.error());
    return CliCommandResponse::ok(command, model_list(*id, provider::get_provider_models(*id)));
  }
  if (subcommand == "fetch-models") {
    auto id = required_positional_or_flag(command, 1, "--provider");
    if (!id) return CliCommandResponse::error(command, id.error());
    provider::FetchProviderModelsInput input;
    input.provider_id = *id;
    input.acp_preset = nonempty_flag_value(args, "--acp-preset");
    input.acp_command = nonempty_flag_value(args, "--acp-command");
    input.acp_claude_code_executable = nonempty_flag_value(args, "--acp-claude-code-executable");
    auto models = provider::fetch_provider_models(input);
    if (!models) return CliCommandResponse::error(command, models.error());
    return CliCommandResponse::ok(command, model_list(*id, std::move(*models)));
  }
  auto discovery = registration::acp_model_discovery();
  if (subcommand == "acp-availability") {
    auto availability = discovery->get_acp_runtime_availability();
    if (!availability) return CliCommandResponse::error(command, availability.error());
    return CliCommandResponse::ok(command, *availability);
  }
  if (subcommand == "install-acp") {
    auto runtime = required_positional_or_flag(command, 1, "--runtime");
    if (!runtime) return CliCommandResponse::error(command, runtime.error());
    auto installed = discovery->install_managed_acp_runtime(*runtime);
    if (!installed) return CliCommandResponse::error(command, installed.error());
    return CliCommandResponse::ok(command, Json{{"runtimeId", *runtime}});
  }
  if (subcommand == "acp-agents") {
    auto agents = discovery->fetch_acp_agents(nonempty_flag_value(args, "--acp-preset"),
                                              nonempty_flag_value(args, "--acp-command"));
    if (!agents) return CliCommandResponse::error(command, agents.error());
    return CliCommandResponse::ok(command, Json{{"agents", *agents}});
  }
  if (subcommand == "credentials") return credentials_command(command);
  return CliCommandResponse::error(command,
                                   unknown_subcommand_error(CliFamily::Providers, subcommand));
}

void register_providers_family(CliFamilyRegistry& registry) {
  registry.register_family(CliFamily::Providers,
                           [](const CliCommand& command, const CliDispatchContext&) {
                             return execute_providers_command(command);
                           });
}

}  // namespace zentova::cli
