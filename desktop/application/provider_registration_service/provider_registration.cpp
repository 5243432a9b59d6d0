#include "core/text/text.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/infrastructure/providers/anthropic/anthropic_provider.hpp"
#include "desktop/infrastructure/providers/openai/openai_provider.hpp"
#include "desktop/infrastructure/providers_apple_fm/apple_fm_provider.hpp"
#include "desktop/infrastructure/providers_bedrock/bedrock_provider.hpp"
#include "desktop/infrastructure/providers_compat/kimi/kimi_provider.hpp"

namespace zentova::app::provider_registration_service {

using infra::openai_compatible::OpenAiCompatibleConfig;
using infra::openai_compatible::OpenAiCompatibleProvider;

namespace {

struct Built {
  std::shared_ptr<ChatProvider> provider;
  std::string provider_id;
  std::string model_id;
};

Result<Built, std::string> build_openai_compatible(const ProviderRegistrationRequest& request,
                                                   const core::CancellationToken& cancel) {
  std::optional<std::string> requested_endpoint;
  if (const auto colon = request.provider_id.find(':'); colon != std::string::npos) {
    requested_endpoint = nonempty_trimmed(request.provider_id.substr(colon + 1));
  }
  auto endpoint = select_openai_compatible_endpoint(
      request.openai_compatible_endpoint, request.openai_compatible_endpoints,
      request.selected_openai_compatible_endpoint_id, requested_endpoint);
  if (!endpoint) {
    if (!requested_endpoint) {
      return fail(
          std::string("No OpenAI-compatible endpoint configured. Add one in Settings > Models."));
    }
    return fail("OpenAI-compatible endpoint '" + *requested_endpoint +
                "' not found. Check Settings > Models.");
  }
  const bool local = is_local_inference_endpoint(*endpoint);
  if (local) {
    auto started = start_local_inference_model(endpoint->model_id);
    if (!started) return fail(std::move(started.error()));
    OpenAiCompatibleEndpointConfig runtime;
    runtime.id = "zentova-local-inference";
    runtime.name = started->name;
    runtime.base_url = started->base_url;
    runtime.api_key = started->api_key;
    runtime.model_id = started->model_id;
    endpoint = std::move(runtime);
  }
  const auto name = normalized_endpoint_name(*endpoint);
  if (!name) return fail(std::string("OpenAI-compatible endpoint is missing both id and name."));
  std::string base_url = core::trim(endpoint->base_url);
  if (base_url.empty()) return fail(std::string("OpenAI-compatible endpoint base URL is required"));

  OpenAiCompatibleConfig config;
  config.endpoint_id = *name;
  config.base_url = std::move(base_url);
  config.api_key = nonempty_trimmed(endpoint->api_key);
  config.model_id = nonempty_trimmed(endpoint->model_id);
  config.max_tokens = 4096;
  config.temperature = 0.7f;
  if (local) {
    config = apply_local_inference_bounds(std::move(config));
  } else {
    auto applied = apply_openai_compatible_endpoint_options(std::move(config), *endpoint);
    if (!applied) return fail(std::move(applied.error()));
    config = std::move(*applied);
  }
  auto provider = std::make_shared<OpenAiCompatibleProvider>(config);
  if (request.validate_openai_compatible_endpoint && !local) {
    auto checked = provider->validate_credentials(cancel);
    if (!checked) return fail("OpenAI-compatible endpoint check failed: " + checked.error());
  }
  std::string model_id =
      nonempty_trimmed(request.model_id)
          .value_or(config.model_id.value_or(request.model_defaults.openai_compatible));
  return Built{std::move(provider), "openai-compatible:" + *name, std::move(model_id)};
}

Result<Built, std::string> build_provider(ProviderCatalogKind kind,
                                          const ProviderRegistrationRequest& request,
                                          const core::CancellationToken& cancel) {
  const auto& defaults = request.model_defaults;
  switch (kind) {
    case ProviderCatalogKind::Bedrock: {
      infra::bedrock::BedrockConfig config;
      config.profile = nonempty_trimmed(request.aws_profile);
      config.region = nonempty_trimmed(request.bedrock_region);
      return Built{std::make_shared<infra::bedrock::BedrockProvider>(std::move(config)), "bedrock",
                   resolve_model_id(request.model_id, defaults.bedrock)};
    }
    case ProviderCatalogKind::Anthropic: {
      infra::anthropic::AnthropicProvider::Options options;
      options.api_key = nonempty_trimmed(request.anthropic_api_key);
      return Built{std::make_shared<infra::anthropic::AnthropicProvider>(std::move(options)),
                   "anthropic", resolve_model_id(request.model_id, defaults.anthropic)};
    }
    case ProviderCatalogKind::OpenAi: {
      infra::openai::OpenAiProvider::Options options;
      options.api_key = nonempty_trimmed(request.openai_api_key);
      return Built{std::make_shared<infra::openai::OpenAiProvider>(std::move(options)), "openai",
                   resolve_openai_chat_completions_model_id(request.model_id, defaults.openai)};
    }
    case ProviderCatalogKind::Kimi: {
      std::string model_id = resolve_model_id(request.model_id, defaults.kimi);
      return Built{std::make_shared<infra::kimi::KimiProvider>(
                       nonempty_trimmed(request.kimi_api_key), model_id),
                   "kimi", model_id};
    }
    case ProviderCatalogKind::AppleFoundationModels:
      return Built{std::make_shared<infra::apple_fm::AppleFoundationModelsProvider>(),
                   "apple-foundation-models",
                   resolve_model_id(request.model_id, "apple-system-language-model")};
    case ProviderCatalogKind::OpenAiCompatible:
      return build_openai_compatible(request, cancel);
    case ProviderCatalogKind::Acp:
      return fail(
          std::string("ACP is a runtime execution provider and cannot be registered "
                      "through the chat provider registry."));
  }
  return fail(std::string("Unknown provider kind"));
}

}  // namespace

std::string resolve_model_id(const std::optional<std::string>& requested, std::string fallback) {
  if (auto trimmed = nonempty_trimmed(requested)) return *trimmed;
  return fallback;
}

bool is_local_inference_endpoint(const OpenAiCompatibleEndpointConfig& endpoint) {
  return core::trim_view(endpoint.id) == "zentova-local-inference" ||
         core::trim_view(endpoint.name) == "Zentova Local" ||
         core::trim_view(endpoint.base_url) == "zentova-local://runtime";
}

Result<ProviderRegistrationResult, std::string> ProviderRegistrationService::register_provider(
    ProviderRegistrationRequest request, const core::CancellationToken& cancel) const {
  const std::string trimmed = core::trim(request.provider_id);
  if (trimmed.empty()) return fail(std::string("Provider id is required"));
  auto resolved = catalog_entry_for(trimmed);
  if (!resolved) return fail(std::move(resolved.error()));
  if (!*resolved) return fail(unknown_provider_error(trimmed));

  Built built;
  if (const auto* record = (*resolved)->extension()) {
    auto provider = build_extension_managed_chat_provider(record->provider, request.model_id);
    if (!provider) return fail(std::move(provider.error()));
    auto model_id = resolve_extension_provider_model_id(record->provider, request.model_id);
    if (!model_id) return fail(std::move(model_id.error()));
    built = Built{std::move(*provider), record->provider.id, std::move(*model_id)};
  } else {
    auto made = build_provider((*resolved)->built_in()->kind, request, cancel);
    if (!made) return fail(std::move(made.error()));
    built = std::move(*made);
  }
  register_provider_instance(built.provider);
  return ProviderRegistrationResult{std::move(built.provider_id), std::move(built.model_id)};
}

}  // namespace zentova::app::provider_registration_service
