#pragma once

// The model the bridge's image tools call: each chat runs one prompt on an ACP coding agent of
// the same kind as the outside session (preset, command, model and credentials of the
// launching run) and answers the agent's reply text.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_environment.hpp"

namespace zentova::infra::internal_mcp {

// One ACP prompt run as the provider asks for it.
struct AcpPromptRun {
  std::string preset_id;
  std::string launch_command;
  std::string model_id;
  AcpRunOptions options;
  std::string session_key;
  std::string agent_name;
  std::string prompt;
  std::vector<domain::ImageData> images;
  std::vector<domain::ChatMessage> prior_messages;
  std::optional<std::string> system_prompt;
  std::optional<std::string> working_dir;
};

// Runs the prompt and yields the agent's reply text or the runtime's error text.
using AcpPromptRunner = std::function<Result<std::string, std::string>(const AcpPromptRun&)>;
// The ACP session runtime is not built yet: its default answers that it is not available.
void set_acp_prompt_runner(AcpPromptRunner runner);

// The provider's model: the normalised id as id and name, the fixed description, the inferred
// context window (128000 when none) and the vision flag.
domain::ModelInfo acp_bridge_image_model_info(std::string_view model_id, bool supports_vision);

class AcpBridgeImageProvider final : public app::ChatProvider {
 public:
  AcpBridgeImageProvider(AcpBridgeRuntimeContext context, domain::ModelInfo model)
      : context_(std::move(context)), model_(std::move(model)) {}

  using app::ChatProvider::chat;
  using app::ChatProvider::validate_credentials;

  const domain::ModelInfo& model() const { return model_; }

  domain::ProviderId provider_id() const override;
  domain::ProviderInfo provider_info() const override;
  std::vector<domain::ModelInfo> available_models() const override { return {model_}; }
  Result<void, std::string> validate_credentials(const core::CancellationToken&) override {
    return {};
  }
  Result<app::ChatResponse, std::string> chat(const std::string& model_id,
                                              std::vector<domain::ChatMessage> messages,
                                              const app::ChatConfig& config,
                                              app::ChatEventHandler* handler,
                                              const core::CancellationToken& cancel) override;
  bool supports_vision() const override { return context_.supports_vision; }
  Result<std::vector<domain::ModelInfo>, std::string> fetch_models(
      const core::CancellationToken&) override {
    return tl::unexpected(std::string("Dynamic model fetching not implemented for this provider"));
  }

 private:
  AcpBridgeRuntimeContext context_;
  domain::ModelInfo model_;
};

}  // namespace zentova::infra::internal_mcp
