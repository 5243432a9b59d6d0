#pragma once

#include <optional>
#include <string>

#include "core/log/logger.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"

namespace zentova::infra::anthropic {

// The chat provider for the Anthropic Messages API.
class AnthropicProvider : public app::ChatProvider {
 public:
  struct Options {
    // The provider's own key; used as it is, even when empty.
    std::optional<std::string> api_key;
    // The base address setting; blank falls back to ANTHROPIC_BASE_URL, then the public API.
    std::optional<std::string> base_url;
  };

  AnthropicProvider() : AnthropicProvider(Options{}) {}
  explicit AnthropicProvider(Options options);

  app::ProviderId provider_id() const override;
  app::ProviderInfo provider_info() const override;
  std::vector<app::ModelInfo> available_models() const override;
  Result<void, std::string> validate_credentials(const core::CancellationToken& cancel) override;
  Result<app::ChatResponse, std::string> chat(const std::string& model_id,
                                              std::vector<app::ChatMessage> messages,
                                              const app::ChatConfig& config,
                                              app::ChatEventHandler* handler,
                                              const core::CancellationToken& cancel) override;
  Result<std::vector<app::ModelInfo>, std::string> fetch_models(
      const core::CancellationToken& cancel) override;
  using app::ChatProvider::chat;
  using app::ChatProvider::fetch_models;
  using app::ChatProvider::validate_credentials;

  // The provider's key, the stored key, or ANTHROPIC_API_KEY (also when empty).
  Result<std::string, std::string> get_api_key() const;
  std::string base_url() const;

 private:
  core::Logger logger_;
  Options options_;
};

}  // namespace zentova::infra::anthropic
