#include <cstdlib>

#include "core/text/text.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/domain/constants.hpp"

namespace zentova::app::provider_registration_service {

using infra::openai_compatible::OpenAiCompatibleConfig;
using infra::openai_compatible::OpenAiCompatibleProvider;

namespace {

constexpr const char* kDefaultExtensionDescription = "Extension-managed OpenAI-compatible provider";

std::optional<std::string> trimmed_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return nonempty_trimmed(std::string(value));
}

}  // namespace

Result<void, std::string> check_extension_provider_key_env(
    const ExtensionManagedProvider& declaration) {
  const auto name = nonempty_trimmed(declaration.api_key_env);
  if (!name || !domain::is_disallowed_extension_env(*name)) return {};
  return fail("Extension-managed provider '" + declaration.id +
              "' names the reserved environment "
              "variable '" +
              *name +
              "' as its API key source. Variables that affect dynamic "
              "linking, interpreter behavior, or PATH lookup cannot be read for extensions.");
}

Result<OpenAiCompatibleConfig, std::string> extension_provider_config(
    const ExtensionManagedProvider& declaration, const std::optional<std::string>& model_id) {
  auto allowed = check_extension_provider_key_env(declaration);
  if (!allowed) return fail(std::move(allowed.error()));
  OpenAiCompatibleConfig config;
  config.endpoint_id = declaration.id;
  config.base_url = declaration.base_url;
  config.api_key = nonempty_trimmed(declaration.api_key);
  if (!config.api_key) {
    if (auto name = nonempty_trimmed(declaration.api_key_env)) config.api_key = trimmed_env(*name);
  }
  config.model_id = nonempty_trimmed(model_id);
  if (!config.model_id) config.model_id = nonempty_trimmed(declaration.model_id);
  config.max_tokens = 4096;
  config.temperature = 0.7f;
  return config;
}

bool extension_provider_requires_credentials(const ExtensionManagedProvider& declaration) {
  return nonempty_trimmed(declaration.api_key) || nonempty_trimmed(declaration.api_key_env);
}

bool extension_provider_is_configured(const ExtensionManagedProvider& declaration) {
  if (nonempty_trimmed(declaration.api_key)) return true;
  const auto name = nonempty_trimmed(declaration.api_key_env);
  if (!name) return true;
  if (!check_extension_provider_key_env(declaration)) return false;
  return trimmed_env(*name).has_value();
}

std::vector<ModelInfo> extension_provider_default_models(
    const ExtensionManagedProvider& declaration) {
  // The model list needs no key, so a refused key variable does not hide the models.
  OpenAiCompatibleConfig config;
  config.endpoint_id = declaration.id;
  config.base_url = declaration.base_url;
  config.model_id = nonempty_trimmed(declaration.model_id);
  return OpenAiCompatibleProvider(std::move(config)).available_models();
}

ProviderInfo extension_provider_info(const ExtensionManagedProviderRecord& record) {
  const auto& declaration = record.provider;
  ProviderInfo info(declaration.id, declaration.name,
                    core::is_blank(declaration.description) ? kDefaultExtensionDescription
                                                            : declaration.description);
  info.models = extension_provider_default_models(declaration);
  info.requires_credentials = extension_provider_requires_credentials(declaration);
  info.is_configured = extension_provider_is_configured(declaration);
  return info;
}

Result<std::string, std::string> resolve_extension_provider_model_id(
    const ExtensionManagedProvider& declaration, const std::optional<std::string>& model_id) {
  if (auto requested = nonempty_trimmed(model_id)) return *requested;
  if (auto declared = nonempty_trimmed(declaration.model_id)) return *declared;
  for (const auto& model : extension_provider_default_models(declaration)) {
    if (auto id = nonempty_trimmed(model.id)) return *id;
    break;
  }
  return fail("Extension-managed provider '" + declaration.id + "' does not expose any models.");
}

ExtensionManagedChatProvider::ExtensionManagedChatProvider(
    OpenAiCompatibleConfig config, const ExtensionManagedProvider& declaration)
    : inner_(std::move(config)),
      id_(declaration.id),
      name_(declaration.name),
      description_(core::is_blank(declaration.description) ? kDefaultExtensionDescription
                                                           : declaration.description),
      requires_credentials_(extension_provider_requires_credentials(declaration)),
      is_configured_(extension_provider_is_configured(declaration)) {}

ProviderInfo ExtensionManagedChatProvider::provider_info() const {
  ProviderInfo info(id_, name_, description_);
  info.models = inner_.available_models();
  info.requires_credentials = requires_credentials_;
  info.is_configured = is_configured_;
  return info;
}

Result<std::shared_ptr<ExtensionManagedChatProvider>, std::string>
build_extension_managed_chat_provider(const ExtensionManagedProvider& declaration,
                                      const std::optional<std::string>& model_id) {
  auto config = extension_provider_config(declaration, model_id);
  if (!config) return fail(std::move(config.error()));
  return std::make_shared<ExtensionManagedChatProvider>(std::move(*config), declaration);
}

}  // namespace zentova::app::provider_registration_service
