#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/log/logger.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/provider_registration_service/endpoint_config.hpp"
#include "desktop/application/provider_registration_service/neighbours.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_provider.hpp"

// The provider catalogue, provider registration, extension-declared providers and live model
// lists: everything that turns a provider or model id into a working ChatProvider.
namespace zentova::app::provider_registration_service {

// ---- registry of built providers ----

// Process-wide map from provider id text to a shared provider, one read-write lock. The chat
// service reads it for every run; registration writes once at its end.
class ProviderRegistry {
 public:
  void insert(std::shared_ptr<ChatProvider> provider);
  // Exact lookup (case significant, no trimming).
  std::shared_ptr<ChatProvider> get(std::string_view provider_id) const;
  std::vector<std::string> ids() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<ChatProvider>> providers_;
};

ProviderRegistry& provider_registry();

// ---- catalogue ----

enum class ProviderCatalogKind {
  Bedrock,
  Anthropic,
  OpenAi,
  Kimi,
  AppleFoundationModels,
  OpenAiCompatible,
  Acp
};

// "bedrock", "anthropic", "openai", "kimi", "apple-foundation-models", "openai-compatible",
// "acp".
std::string_view catalog_kind_id(ProviderCatalogKind kind);

struct ProviderCatalogEntry {
  std::string_view id;
  std::string_view display_name;
  std::string_view description;
  ProviderCatalogKind kind;
  bool requires_credentials;

  ProviderInfo to_provider_info() const;
  std::vector<ModelInfo> default_models(const std::optional<std::string>& acp_preset,
                                        const std::optional<std::string>& acp_command) const;
};

// The seven built-in providers in list order.
const std::vector<ProviderCatalogEntry>& provider_catalog();

struct ResolvedProviderCatalogEntry {
  std::variant<const ProviderCatalogEntry*, ExtensionManagedProviderRecord> value;

  const ProviderCatalogEntry* built_in() const {
    const auto* entry = std::get_if<const ProviderCatalogEntry*>(&value);
    return entry ? *entry : nullptr;
  }
  const ExtensionManagedProviderRecord* extension() const {
    return std::get_if<ExtensionManagedProviderRecord>(&value);
  }
};

// Default model ids per hosted provider.
struct ProviderModelDefaults {
  std::string bedrock = "us.anthropic.claude-sonnet-4-20250514-v1:0";
  std::string anthropic = "claude-sonnet-4-20250514";
  std::string openai = "gpt-4o";
  std::string kimi = "kimi-k2.7-code";
  std::string openai_compatible = "llama3.2";
};

// Whether the environment variable is set and not blank.
bool has_env_value(const char* name);

std::string humanize_opencode_model_id(std::string_view model_id);
ModelInfo acp_model_info(const std::string& id, const std::string& name,
                         const std::string& description);
ModelInfo codex_acp_model_info(const std::string& id, const std::string& name,
                               const std::string& description);

// ---- extension-declared providers ----

// A provider declared by an extension: the OpenAI-compatible client aimed at the declared
// server, with the extension's identity.
class ExtensionManagedChatProvider : public ChatProvider {
 public:
  ExtensionManagedChatProvider(infra::openai_compatible::OpenAiCompatibleConfig config,
                               const ExtensionManagedProvider& declaration);

  ProviderId provider_id() const override { return ProviderId::custom(id_); }
  ProviderInfo provider_info() const override;
  std::vector<ModelInfo> available_models() const override { return inner_.available_models(); }
  Result<void, std::string> validate_credentials(const core::CancellationToken& cancel) override {
    return inner_.validate_credentials(cancel);
  }
  Result<ChatResponse, std::string> chat(const std::string& model_id,
                                         std::vector<ChatMessage> messages,
                                         const ChatConfig& config, ChatEventHandler* handler,
                                         const core::CancellationToken& cancel) override {
    return inner_.chat(model_id, std::move(messages), config, handler, cancel);
  }
  Result<std::vector<ModelInfo>, std::string> fetch_models(
      const core::CancellationToken& cancel) override {
    return inner_.fetch_models(cancel);
  }
  using ChatProvider::chat;
  using ChatProvider::fetch_models;
  using ChatProvider::validate_credentials;

  const infra::openai_compatible::OpenAiCompatibleConfig& config() const { return inner_.config(); }

 private:
  infra::openai_compatible::OpenAiCompatibleProvider inner_;
  std::string id_;
  std::string name_;
  std::string description_;
  bool requires_credentials_;
  bool is_configured_;
};

// An extension may not read a reserved variable (dynamic linker, interpreter or PATH
// variables) as its key: the declaration is refused with this check's text.
Result<void, std::string> check_extension_provider_key_env(
    const ExtensionManagedProvider& declaration);
Result<infra::openai_compatible::OpenAiCompatibleConfig, std::string> extension_provider_config(
    const ExtensionManagedProvider& declaration, const std::optional<std::string>& model_id);
bool extension_provider_requires_credentials(const ExtensionManagedProvider& declaration);
bool extension_provider_is_configured(const ExtensionManagedProvider& declaration);
std::vector<ModelInfo> extension_provider_default_models(
    const ExtensionManagedProvider& declaration);
ProviderInfo extension_provider_info(const ExtensionManagedProviderRecord& record);
Result<std::string, std::string> resolve_extension_provider_model_id(
    const ExtensionManagedProvider& declaration, const std::optional<std::string>& model_id);
Result<std::shared_ptr<ExtensionManagedChatProvider>, std::string>
build_extension_managed_chat_provider(const ExtensionManagedProvider& declaration,
                                      const std::optional<std::string>& model_id);

// ---- registration ----

struct ProviderRegistrationRequest {
  std::string provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> aws_profile;
  std::optional<std::string> bedrock_region;
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> openai_api_key;
  std::optional<std::string> kimi_api_key;
  std::optional<OpenAiCompatibleEndpointConfig> openai_compatible_endpoint;
  std::vector<OpenAiCompatibleEndpointConfig> openai_compatible_endpoints;
  std::optional<std::string> selected_openai_compatible_endpoint_id;
  ProviderModelDefaults model_defaults;
  bool validate_openai_compatible_endpoint = false;
};

struct ProviderRegistrationResult {
  std::string provider_id;
  std::string model_id;

  bool operator==(const ProviderRegistrationResult&) const = default;
};

// The requested id trimmed when not blank, else the fallback unchanged.
std::string resolve_model_id(const std::optional<std::string>& requested, std::string fallback);

// Whether the endpoint is the built-in local model runtime.
bool is_local_inference_endpoint(const OpenAiCompatibleEndpointConfig& endpoint);

// Live model-list overrides.
struct ProviderModelFetchRequest {
  std::optional<std::string> api_key;
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
  std::optional<std::string> customization_type;
};

// The process-wide service. Blocking operations (registration, live lists, checks) run on the
// calling thread; run them on the blocking pool.
class ProviderRegistrationService {
 public:
  std::vector<ProviderInfo> list_providers() const;
  // Trimmed, ASCII case ignored; built-in entries first, then enabled extension providers.
  // Absent when nothing matches; an error when the extension registry cannot be read.
  Result<std::optional<ResolvedProviderCatalogEntry>, std::string> catalog_entry_for(
      std::string_view provider_id) const;
  std::string unknown_provider_error(std::string_view provider_id) const;
  Result<std::vector<ModelInfo>, std::string> get_provider_models_for_runtime(
      std::string_view provider_id, const std::optional<std::string>& acp_preset,
      const std::optional<std::string>& acp_command) const;
  void register_provider_instance(std::shared_ptr<ChatProvider> provider) const;

  Result<ProviderRegistrationResult, std::string> register_provider(
      ProviderRegistrationRequest request, const core::CancellationToken& cancel = {}) const;

  Result<std::vector<ModelInfo>, std::string> fetch_provider_models(
      std::string_view provider_id, ProviderModelFetchRequest request,
      const core::CancellationToken& cancel = {}) const;
  Result<std::vector<ModelInfo>, std::string> fetch_extension_provider_models(
      std::string_view provider_id, const core::CancellationToken& cancel = {}) const;
  Result<void, std::string> validate_extension_provider_credentials(
      std::string_view provider_id, const core::CancellationToken& cancel = {}) const;

  const core::Logger& logger() const { return logger_; }

 private:
  Result<std::vector<ModelInfo>, std::string> fetch_built_in_models(
      ProviderCatalogKind kind, ProviderModelFetchRequest request,
      const core::CancellationToken& cancel) const;
  Result<std::vector<ModelInfo>, std::string> fetch_extension_models(
      const ExtensionManagedProviderRecord& record, const core::CancellationToken& cancel) const;

  core::Logger logger_;
};

ProviderRegistrationService& provider_registration_service();

}  // namespace zentova::app::provider_registration_service
