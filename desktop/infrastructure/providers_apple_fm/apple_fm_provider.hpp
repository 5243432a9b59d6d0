#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/infrastructure/providers_apple_fm/apple_fm_bridge.hpp"

// The chat provider for Apple's on-device language model, reached through the bridge script.
// Text only: no tools, no images, no streaming. Where no `swift` tool exists (every Linux
// machine) it reports itself unavailable with the reason "swift_runtime_missing".
namespace zentova::infra::apple_fm {

inline constexpr const char* kSetupUrl = "https://support.apple.com/en-us/121115";

// Whether the on-device model can be used now, and how to set it up.
struct AppleFoundationModelsAvailability {
  bool available = false;
  std::optional<std::string> reason;
  std::string message;
  std::string setup_url = kSetupUrl;

  static AppleFoundationModelsAvailability available_now();
  static AppleFoundationModelsAvailability unavailable(std::string reason, std::string message);

  bool operator==(const AppleFoundationModelsAvailability&) const = default;
};

// {"available", "reason" (null when absent), "message", "setupUrl"}: the reply of
// "get_apple_foundation_models_availability".
nlohmann::ordered_json to_json(const AppleFoundationModelsAvailability& availability);

// The provider's one model, "apple-system-language-model".
std::vector<app::ModelInfo> apple_foundation_models_static_models();

// The error text of a failure reply ("ok" false).
std::string bridge_failure_message(const BridgeResponse& reply);

class AppleFoundationModelsProvider : public app::ChatProvider {
 public:
  struct Options {
    std::chrono::milliseconds bridge_timeout = kBridgeTimeout;
  };

  AppleFoundationModelsProvider() : AppleFoundationModelsProvider(Options{}) {}
  explicit AppleFoundationModelsProvider(Options options) : options_(options) {}

  app::ProviderId provider_id() const override;
  app::ProviderInfo provider_info() const override;
  std::vector<app::ModelInfo> available_models() const override;
  // Succeeds when the model is available; otherwise the availability message is the error.
  Result<void, std::string> validate_credentials(const core::CancellationToken& cancel) override;
  // Reads only the system prompt of the configuration; the model id is ignored.
  Result<app::ChatResponse, std::string> chat(const std::string& model_id,
                                              std::vector<app::ChatMessage> messages,
                                              const app::ChatConfig& config,
                                              app::ChatEventHandler* handler,
                                              const core::CancellationToken& cancel) override;
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return false; }
  // The static model when available, else an empty list; never an error.
  Result<std::vector<app::ModelInfo>, std::string> fetch_models(
      const core::CancellationToken& cancel) override;
  using app::ChatProvider::chat;
  using app::ChatProvider::fetch_models;
  using app::ChatProvider::validate_credentials;

  // Asks the bridge in its "availability" mode; every problem becomes an unavailable record.
  AppleFoundationModelsAvailability availability(const core::CancellationToken& cancel = {}) const;

  // One generation: the reply text, or the error text.
  Result<std::string, std::string> generate(const std::string& instructions,
                                            const std::string& prompt,
                                            const core::CancellationToken& cancel = {}) const;

 private:
  Options options_;
};

}  // namespace zentova::infra::apple_fm
