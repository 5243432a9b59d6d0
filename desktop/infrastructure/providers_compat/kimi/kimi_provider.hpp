#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_provider.hpp"

// Moonshot AI's Kimi models. The Kimi API speaks the chat-completions protocol, so every call
// builds a fresh OpenAI-compatible client aimed at it with the key, model and request profile
// of that call; nothing is cached, so a key saved or exported later is seen at the next call.
namespace zentova::infra::kimi {

inline constexpr const char* kKimiDefaultModel = "kimi-k2.7-code";
inline constexpr const char* kKimiKeyMissing =
    "Kimi API key not configured. Set MOONSHOT_API_KEY, save a Kimi key in settings, or provide "
    "a Kimi API key for this request.";

struct KimiRequestProfile {
  float temperature = 0.6f;
  std::uint32_t max_tokens = 4096;
  bool tools_offered = true;
};

// On the model id trimmed and ASCII lower-cased.
KimiRequestProfile kimi_request_profile(std::string_view model_id);

// The ten built-in Kimi and Moonshot models.
std::vector<app::ModelInfo> kimi_default_models();

// The call's configuration with its tool definitions fixed to what may reach the model: none
// when the model takes no tools, else the allowed ones (all when no allowed list), at most 128.
app::ChatConfig kimi_tool_schemas_for_config(const app::ChatConfig& config,
                                             std::string_view model_id, const core::Logger& logger);

// The live list with names, descriptions, context windows and vision taken from the
// catalogue where an id matches it (ignoring ASCII case).
std::vector<app::ModelInfo> enrich_kimi_models(std::vector<app::ModelInfo> fetched);

// "https://api.moonshot.ai/v1", or the KIMI_BASE_URL environment variable when set.
std::string kimi_base_url();

class KimiProvider : public app::ChatProvider {
 public:
  KimiProvider(std::optional<std::string> api_key, std::optional<std::string> model)
      : api_key_(std::move(api_key)), model_(std::move(model)) {}
  KimiProvider() = default;

  app::ProviderId provider_id() const override { return app::ProviderId::kimi(); }
  app::ProviderInfo provider_info() const override;
  std::vector<app::ModelInfo> available_models() const override { return kimi_default_models(); }
  Result<void, std::string> validate_credentials(const core::CancellationToken& cancel) override;
  Result<app::ChatResponse, std::string> chat(const std::string& model_id,
                                              std::vector<app::ChatMessage> messages,
                                              const app::ChatConfig& config,
                                              app::ChatEventHandler* handler,
                                              const core::CancellationToken& cancel) override;
  bool supports_streaming() const override { return false; }
  Result<std::vector<app::ModelInfo>, std::string> fetch_models(
      const core::CancellationToken& cancel) override;
  using app::ChatProvider::chat;
  using app::ChatProvider::fetch_models;
  using app::ChatProvider::validate_credentials;

  // The provider's key, the stored key, MOONSHOT_API_KEY, KIMI_API_KEY: the first not blank,
  // trimmed.
  Result<std::string, std::string> get_api_key() const;
  Result<openai_compatible::OpenAiCompatibleProvider, std::string> inner_provider_for_model(
      const std::string& model_id) const;

 private:
  // The provider's model trimmed, else the default model.
  std::string default_model() const;

  std::optional<std::string> api_key_;
  std::optional<std::string> model_;
};

}  // namespace zentova::infra::kimi
