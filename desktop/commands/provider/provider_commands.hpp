#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/domain/provider/entity/provider_info.hpp"

namespace zentova::commands {

// Registers list_providers, get_provider_models, open_apple_intelligence_settings,
// fetch_provider_models, save_provider_credentials, clear_provider_credentials and
// validate_provider_credentials.
void register_provider_commands(CommandTable& table);

}  // namespace zentova::commands

// The provider operations behind the IPC commands; the command line's providers family calls
// the same functions.
namespace zentova::commands::provider {

// The credentials record of "save_provider_credentials". Values are kept exactly as received.
struct CredentialsInput {
  std::string provider;
  std::optional<std::string> api_key;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> region;
  std::optional<std::string> profile;
  std::optional<std::string> base_url;
  std::optional<std::string> endpoint_name;

  // Unknown keys ignored; absent or null optional keys are absent; a missing "provider" or a
  // value of another type fails with the reader's text.
  static Result<CredentialsInput, std::string> from_json_value(const nlohmann::json& value);
};

// {"id","name","description","requiresCredentials","isConfigured"} per provider.
std::vector<nlohmann::ordered_json> list_providers();
// The catalogue's models ({"id","name","description","contextWindow",...}); an unknown id
// gives an empty list and one WARN line.
std::vector<nlohmann::ordered_json> get_provider_models(const std::string& provider_id);
std::vector<nlohmann::ordered_json> provider_catalog_fallback_models(
    const std::string& provider_id, const std::optional<std::string>& acp_preset,
    const std::optional<std::string>& acp_command, const core::Logger& logger);
Result<void, std::string> open_apple_intelligence_settings();

struct FetchProviderModelsInput {
  std::string provider_id;
  std::optional<std::string> acp_preset;
  std::optional<std::string> acp_command;
  std::optional<std::string> acp_claude_code_executable;
  std::optional<std::string> api_key;
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
  std::optional<std::string> customization_type;
};

// The provider's live list, the coding-agent runtime's list or the catalogue's, by provider.
Result<std::vector<nlohmann::ordered_json>, std::string> fetch_provider_models(
    const FetchProviderModelsInput& input, const core::CancellationToken& cancel = {});

Result<void, std::string> save_provider_credentials(const CredentialsInput& input);
Result<void, std::string> clear_provider_credentials(const std::string& provider_id);
// True, or the provider's own error text; never false.
Result<bool, std::string> validate_provider_credentials(const std::string& provider_id,
                                                        const core::CancellationToken& cancel = {});

}  // namespace zentova::commands::provider
