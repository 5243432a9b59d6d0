#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/text/text.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/domain/provider_models/acp_commands.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/domain/provider_models/model_metadata.hpp"
#include "desktop/infrastructure/providers/anthropic/anthropic_provider.hpp"
#include "desktop/infrastructure/providers/openai/openai_provider.hpp"
#include "desktop/infrastructure/providers_apple_fm/apple_fm_provider.hpp"
#include "desktop/infrastructure/providers_bedrock/bedrock_provider.hpp"
#include "desktop/infrastructure/providers_compat/kimi/kimi_provider.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::app::provider_registration_service {

// ---- registry ----

void ProviderRegistry::insert(std::shared_ptr<ChatProvider> provider) {
  std::string key = provider->provider_id().to_string();
  std::unique_lock lock(mutex_);
  providers_.insert_or_assign(std::move(key), std::move(provider));
}

std::shared_ptr<ChatProvider> ProviderRegistry::get(std::string_view provider_id) const {
  std::shared_lock lock(mutex_);
  const auto it = providers_.find(std::string(provider_id));
  return it == providers_.end() ? nullptr : it->second;
}

std::vector<std::string> ProviderRegistry::ids() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, provider] : providers_) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

ProviderRegistry& provider_registry() {
  static ProviderRegistry registry;
  return registry;
}

// ---- catalogue ----

std::string_view catalog_kind_id(ProviderCatalogKind kind) {
  switch (kind) {
    case ProviderCatalogKind::Bedrock:
      return "bedrock";
    case ProviderCatalogKind::Anthropic:
      return "anthropic";
    case ProviderCatalogKind::OpenAi:
      return "openai";
    case ProviderCatalogKind::Kimi:
      return "kimi";
    case ProviderCatalogKind::AppleFoundationModels:
      return "apple-foundation-models";
    case ProviderCatalogKind::OpenAiCompatible:
      return "openai-compatible";
    case ProviderCatalogKind::Acp:
      return "acp";
  }
  return "";
}

const std::vector<ProviderCatalogEntry>& provider_catalog() {
  static const std::vector<ProviderCatalogEntry> entries = {
      {"bedrock", "AWS Bedrock", "Amazon's managed AI service with Claude models",
       ProviderCatalogKind::Bedrock, true},
      {"anthropic", "Anthropic", "Direct Claude API access", ProviderCatalogKind::Anthropic, true},
      {"openai", "OpenAI", "GPT models via OpenAI API", ProviderCatalogKind::OpenAi, true},
      {"kimi", "Kimi", "Moonshot AI Kimi models via the Kimi API", ProviderCatalogKind::Kimi, true},
      {"apple-foundation-models", "Apple Foundation Models",
       "Local on-device Apple Intelligence model", ProviderCatalogKind::AppleFoundationModels,
       false},
      {"acp", "ACP Agent",
       "Routes prompts through a local Agent Client Protocol bridge such as Codex or Claude.",
       ProviderCatalogKind::Acp, false},
      {"openai-compatible", "OpenAI-Compatible", "Custom endpoints (Ollama, LM Studio, vLLM, etc.)",
       ProviderCatalogKind::OpenAiCompatible, false},
  };
  return entries;
}

bool has_env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && !core::is_blank(value);
}

namespace {

bool bedrock_configured() {
  infra::CredentialsVault vault;
  if (auto status = vault.load_bedrock_credentials_status()) {
    if (status->has_access_key && status->has_secret_key) return true;
  }
  // A Bedrock API key authenticates on its own (the provider sends it as a bearer token), so it
  // makes the provider usable just like a key pair.
  return (has_env_value("AWS_ACCESS_KEY_ID_BEDROCK") &&
          has_env_value("AWS_SECRET_ACCESS_KEY_BEDROCK")) ||
         has_env_value("AWS_BEARER_TOKEN_BEDROCK") ||
         (has_env_value("AWS_ACCESS_KEY_ID") && has_env_value("AWS_SECRET_ACCESS_KEY")) ||
         has_env_value("AWS_PROFILE") || has_env_value("AWS_DEFAULT_PROFILE") ||
         (has_env_value("AWS_WEB_IDENTITY_TOKEN_FILE") && has_env_value("AWS_ROLE_ARN")) ||
         has_env_value("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI") ||
         has_env_value("AWS_CONTAINER_CREDENTIALS_FULL_URI");
}

bool is_configured(ProviderCatalogKind kind) {
  switch (kind) {
    case ProviderCatalogKind::Bedrock:
      return bedrock_configured();
    case ProviderCatalogKind::Anthropic:
    case ProviderCatalogKind::OpenAi:
    case ProviderCatalogKind::Kimi: {
      infra::CredentialsVault vault;
      auto stored = vault.load_stored_metadata();
      if (!stored) return false;
      // A flag whose secret is missing (a writer killed half-way) does not count.
      if (kind == ProviderCatalogKind::Anthropic) {
        return stored->anthropic_api_key.has_value() ||
               (stored->anthropic_api_key_configured && vault.load_anthropic_api_key());
      }
      if (kind == ProviderCatalogKind::OpenAi) {
        return stored->openai_api_key.has_value() ||
               (stored->openai_api_key_configured && vault.load_openai_api_key());
      }
      return stored->kimi_api_key_configured && vault.load_kimi_api_key().has_value();
    }
    case ProviderCatalogKind::AppleFoundationModels:
    case ProviderCatalogKind::OpenAiCompatible:
    case ProviderCatalogKind::Acp:
      return true;
  }
  return false;
}

ModelInfo model(const char* id, const char* name, const char* description,
                std::optional<std::uint32_t> context_window, bool tools) {
  ModelInfo out(id, name);
  out.description = description;
  out.context_window = context_window;
  out.supports_tools = tools;
  return out;
}

std::vector<ModelInfo> default_acp_models_for_runtime(
    const std::optional<std::string>& acp_preset, const std::optional<std::string>& acp_command) {
  std::optional<std::string> preset;
  if (acp_preset && !core::is_blank(*acp_preset)) {
    preset = core::ascii_lower(core::trim_view(*acp_preset));
  }
  std::optional<std::string> command;
  if (acp_command && !core::is_blank(*acp_command)) command = core::trim(*acp_command);

  if (preset == "opencode" || (command && domain::is_opencode_acp_command(*command))) {
    auto models = domain::default_opencode_models();
    return models;
  }
  if (preset == "kiro" || preset == "generic") {
    return {model("auto", "Auto", "Models chosen by task for optimal usage and consistent quality",
                  200000, true)};
  }
  if (preset == "claude" ||
      (command && domain::command_matches_spec(
                      *command, domain::acp_runtime_spec(domain::AcpPreset::Claude)))) {
    std::vector<ModelInfo> out;
    for (const auto& base : infra::anthropic::AnthropicProvider().available_models()) {
      out.push_back(acp_model_info(base.id, base.name, base.description.value_or("")));
    }
    return out;
  }
  std::vector<ModelInfo> out;
  for (const auto& descriptor : domain::acp_codex_model_catalog().active_models) {
    out.push_back(codex_acp_model_info(descriptor.id, descriptor.name, descriptor.description));
  }
  return out;
}

}  // namespace

ModelInfo acp_model_info(const std::string& id, const std::string& name,
                         const std::string& description) {
  ModelInfo out(id, name);
  out.description = description;
  out.context_window = domain::infer_model_context_window(id);
  out.supports_vision = true;
  return out;
}

ModelInfo codex_acp_model_info(const std::string& id, const std::string& name,
                               const std::string& description) {
  ModelInfo out = acp_model_info(id, name, description);
  if (const auto* descriptor = domain::acp_codex_model_descriptor(id)) {
    if (descriptor->codex_runtime_context_window_tokens) {
      out.context_window = descriptor->codex_runtime_context_window_tokens;
    }
    out.supports_image_generation = descriptor->supports_image_generation;
  }
  return out;
}

std::string humanize_opencode_model_id(std::string_view model_id) {
  static const std::pair<std::string_view, std::string_view> kKnown[] = {
      {"big-pickle", "Big Pickle"},
      {"mimo-v2-pro-free", "MiMo V2 Pro Free"},
      {"minimax-m2.5-free", "MiniMax M2.5 Free"},
      {"mimo-v2-omni-free", "MiMo V2 Omni Free"},
      {"nemotron-3-super-free", "Nemotron 3 Super Free"},
      {"trinity-large-preview-free", "Trinity Large Preview Free"},
  };
  const std::string_view id = core::trim_view(model_id);
  for (const auto& [known, name] : kKnown) {
    if (core::ascii_iequals(id, known)) return std::string(name);
  }
  std::string out;
  std::string part;
  auto flush = [&] {
    if (part.empty()) return;
    if (part[0] >= 'a' && part[0] <= 'z') part[0] = static_cast<char>(part[0] - 'a' + 'A');
    if (!out.empty()) out += ' ';
    out += part;
    part.clear();
  };
  for (char c : id) {
    if (c == '-' || c == '_' || c == '/') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return out;
}

std::vector<ModelInfo> ProviderCatalogEntry::default_models(
    const std::optional<std::string>& acp_preset,
    const std::optional<std::string>& acp_command) const {
  switch (kind) {
    case ProviderCatalogKind::Bedrock:
      return infra::bedrock::BedrockProvider().available_models();
    case ProviderCatalogKind::Anthropic:
      return infra::anthropic::AnthropicProvider().available_models();
    case ProviderCatalogKind::OpenAi:
      return infra::openai::OpenAiProvider().available_models();
    case ProviderCatalogKind::Kimi:
      return infra::kimi::kimi_default_models();
    case ProviderCatalogKind::AppleFoundationModels:
      return infra::apple_fm::apple_foundation_models_static_models();
    case ProviderCatalogKind::OpenAiCompatible:
      return {model("llama3.2", "Llama 3.2", "Meta's Llama 3.2 model", 128000, true),
              model("mistral", "Mistral", "Mistral AI model", 32000, true),
              model("codellama", "Code Llama", "Meta's Code Llama for programming", 16000, false),
              model("qwen2.5-coder", "Qwen 2.5 Coder", "Alibaba's Qwen coding model", std::nullopt,
                    true)};
    case ProviderCatalogKind::Acp:
      return default_acp_models_for_runtime(acp_preset, acp_command);
  }
  return {};
}

ProviderInfo ProviderCatalogEntry::to_provider_info() const {
  ProviderInfo info{std::string(id), std::string(display_name), std::string(description)};
  info.models = default_models(std::nullopt, std::nullopt);
  info.requires_credentials = requires_credentials;
  info.is_configured = is_configured(kind);
  return info;
}

// ---- service ----

ProviderRegistrationService& provider_registration_service() {
  static ProviderRegistrationService service;
  return service;
}

std::vector<ProviderInfo> ProviderRegistrationService::list_providers() const {
  std::vector<ProviderInfo> out;
  for (const auto& entry : provider_catalog()) out.push_back(entry.to_provider_info());
  auto records = resolve_enabled_extension_provider_records();
  if (!records) {
    logger_.record("WARN", "Failed to resolve extension-managed providers for list_providers: " +
                               records.error());
    return out;
  }
  for (const auto& record : *records) out.push_back(extension_provider_info(record));
  return out;
}

Result<std::optional<ResolvedProviderCatalogEntry>, std::string>
ProviderRegistrationService::catalog_entry_for(std::string_view provider_id) const {
  const std::string_view id = core::trim_view(provider_id);
  if (id.empty()) return std::optional<ResolvedProviderCatalogEntry>();
  const std::string lower = core::ascii_lower(id);
  for (const auto& entry : provider_catalog()) {
    bool matches = lower == entry.id;
    if (entry.kind == ProviderCatalogKind::OpenAiCompatible) {
      matches = matches || lower.starts_with("openai-compatible:");
    } else if (entry.kind == ProviderCatalogKind::Acp) {
      matches = matches || lower == "codex-agent";
    }
    if (matches) return std::optional(ResolvedProviderCatalogEntry{&entry});
  }
  auto records = resolve_enabled_extension_provider_records();
  if (!records) return fail(std::move(records.error()));
  for (auto& record : *records) {
    if (core::ascii_iequals(record.provider.id, id)) {
      return std::optional(ResolvedProviderCatalogEntry{std::move(record)});
    }
  }
  return std::optional<ResolvedProviderCatalogEntry>();
}

std::string ProviderRegistrationService::unknown_provider_error(
    std::string_view provider_id) const {
  std::string known;
  for (const auto& entry : provider_catalog()) {
    if (!known.empty()) known += ", ";
    known += entry.id;
  }
  if (auto records = resolve_enabled_extension_provider_records()) {
    std::vector<std::string> ids;
    for (const auto& record : *records) ids.push_back(record.provider.id);
    std::sort(ids.begin(), ids.end());
    for (const auto& extra : ids) known += ", " + extra;
  }
  return "Unknown provider '" + core::trim(provider_id) + "'. Use one of: " + known;
}

Result<std::vector<ModelInfo>, std::string>
ProviderRegistrationService::get_provider_models_for_runtime(
    std::string_view provider_id, const std::optional<std::string>& acp_preset,
    const std::optional<std::string>& acp_command) const {
  auto resolved = catalog_entry_for(provider_id);
  if (!resolved) return fail(std::move(resolved.error()));
  if (!*resolved) return fail(unknown_provider_error(provider_id));
  if (const auto* entry = (*resolved)->built_in()) {
    return entry->default_models(acp_preset, acp_command);
  }
  return extension_provider_default_models((*resolved)->extension()->provider);
}

void ProviderRegistrationService::register_provider_instance(
    std::shared_ptr<ChatProvider> provider) const {
  provider_registry().insert(std::move(provider));
}

}  // namespace zentova::app::provider_registration_service
