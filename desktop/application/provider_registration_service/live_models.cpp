#include "core/text/text.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/infrastructure/providers/anthropic/anthropic_provider.hpp"
#include "desktop/infrastructure/providers/openai/openai_provider.hpp"
#include "desktop/infrastructure/providers_apple_fm/apple_fm_provider.hpp"
#include "desktop/infrastructure/providers_bedrock/bedrock_provider.hpp"
#include "desktop/infrastructure/providers_compat/kimi/kimi_provider.hpp"

namespace zentova::app::provider_registration_service {

Result<std::vector<ModelInfo>, std::string> ProviderRegistrationService::fetch_provider_models(
    std::string_view provider_id, ProviderModelFetchRequest request,
    const core::CancellationToken& cancel) const {
  auto resolved = catalog_entry_for(provider_id);
  if (!resolved) return fail(std::move(resolved.error()));
  if (!*resolved) return fail(unknown_provider_error(provider_id));
  if (const auto* record = (*resolved)->extension()) return fetch_extension_models(*record, cancel);
  return fetch_built_in_models((*resolved)->built_in()->kind, std::move(request), cancel);
}

Result<std::vector<ModelInfo>, std::string> ProviderRegistrationService::fetch_built_in_models(
    ProviderCatalogKind kind, ProviderModelFetchRequest request,
    const core::CancellationToken& cancel) const {
  const auto key = nonempty_trimmed(request.api_key);
  switch (kind) {
    case ProviderCatalogKind::Anthropic: {
      infra::anthropic::AnthropicProvider::Options options;
      options.api_key = key;
      return infra::anthropic::AnthropicProvider(std::move(options)).fetch_models(cancel);
    }
    case ProviderCatalogKind::OpenAi: {
      infra::openai::OpenAiProvider::Options options;
      options.api_key = key;
      return infra::openai::OpenAiProvider(std::move(options)).fetch_models(cancel);
    }
    case ProviderCatalogKind::Kimi:
      return infra::kimi::KimiProvider(key, std::nullopt).fetch_models(cancel);
    case ProviderCatalogKind::AppleFoundationModels:
      return infra::apple_fm::AppleFoundationModelsProvider().fetch_models(cancel);
    case ProviderCatalogKind::Bedrock: {
      if (request.customization_type &&
          !core::ascii_iequals(*request.customization_type, "fine-tuning")) {
        return fail("Unsupported Bedrock customization type: " + *request.customization_type);
      }
      infra::bedrock::BedrockConfig config;
      config.profile = nonempty_trimmed(request.aws_profile);
      config.region = nonempty_trimmed(request.aws_region);
      return infra::bedrock::BedrockProvider(std::move(config))
          .fetch_models_with_customization(request.customization_type, cancel);
    }
    case ProviderCatalogKind::OpenAiCompatible:
    case ProviderCatalogKind::Acp:
      return fail("Dynamic model fetching is not supported for provider kind '" +
                  std::string(catalog_kind_id(kind)) + "'.");
  }
  return fail(std::string("Unknown provider kind"));
}

Result<std::vector<ModelInfo>, std::string> ProviderRegistrationService::fetch_extension_models(
    const ExtensionManagedProviderRecord& record, const core::CancellationToken& cancel) const {
  auto provider = build_extension_managed_chat_provider(record.provider, std::nullopt);
  if (!provider) return fail(std::move(provider.error()));
  return (*provider)->fetch_models(cancel);
}

namespace {

// The extension record behind a provider id, or the text that refuses the id.
Result<ExtensionManagedProviderRecord, std::string> extension_record_for(
    const ProviderRegistrationService& service, std::string_view provider_id) {
  auto resolved = service.catalog_entry_for(provider_id);
  if (!resolved) return fail(std::move(resolved.error()));
  if (!*resolved) return fail(service.unknown_provider_error(provider_id));
  const auto* record = (*resolved)->extension();
  if (record == nullptr) {
    return fail("Provider '" + core::trim(provider_id) + "' is not extension-managed.");
  }
  return *record;
}

}  // namespace

Result<std::vector<ModelInfo>, std::string>
ProviderRegistrationService::fetch_extension_provider_models(
    std::string_view provider_id, const core::CancellationToken& cancel) const {
  auto record = extension_record_for(*this, provider_id);
  if (!record) return fail(std::move(record.error()));
  return fetch_extension_models(*record, cancel);
}

Result<void, std::string> ProviderRegistrationService::validate_extension_provider_credentials(
    std::string_view provider_id, const core::CancellationToken& cancel) const {
  auto record = extension_record_for(*this, provider_id);
  if (!record) return fail(std::move(record.error()));
  auto provider = build_extension_managed_chat_provider(record->provider, std::nullopt);
  if (!provider) return fail(std::move(provider.error()));
  return (*provider)->validate_credentials(cancel);
}

}  // namespace zentova::app::provider_registration_service
