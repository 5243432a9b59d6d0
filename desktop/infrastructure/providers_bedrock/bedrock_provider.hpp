#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/log/logger.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/infrastructure/providers_bedrock/bedrock_client.hpp"

// The chat provider for Amazon Bedrock: Converse for chat turns, ListFoundationModels for the
// live model list.
namespace zentova::infra::bedrock {

struct BedrockConfig {
  std::optional<std::string> profile;
  std::optional<std::string> region;
  // Base address settings of the two services; blank or absent falls back to the AWS endpoint
  // variables, then the region's public endpoint.
  std::optional<std::string> runtime_endpoint_url;
  std::optional<std::string> control_endpoint_url;
};

// The inputs of one call, resolved afresh every time.
struct BedrockConnectionInputs {
  std::optional<std::string> profile;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  // A Bedrock API key from AWS_BEARER_TOKEN_BEDROCK (not empty).
  std::optional<std::string> bearer_token;
  std::string region;

  bool operator==(const BedrockConnectionInputs&) const = default;
};

// How the credentials of one call are obtained; empty when nothing can provide them.
using AwsCredentialsProvider = std::function<Result<BedrockAuth, std::string>()>;

// The loaded configuration of one call.
struct AwsConfig {
  std::string region;
  std::optional<std::string> profile;
  AwsCredentialsProvider credentials;
  // For logs and diagnostics: "profile", "static", "bearer" or "default-chain".
  std::string credentials_source;
};

// Asks the provider once; "AWS credentials unavailable: ..." when it has none to give.
Result<BedrockAuth, std::string> ensure_aws_credentials_available(const AwsConfig& config);

// The request filters of one listing.
struct FoundationModelListRequestPolicy {
  std::string output_modality = "TEXT";
  std::optional<std::string> inference_type;
  std::optional<std::string> customization_type;
  bool fine_tuning = false;

  bool operator==(const FoundationModelListRequestPolicy&) const = default;
};

// Turns ListFoundationModels summaries into the kept, sorted model list.
std::vector<app::ModelInfo> foundation_models_from_summaries(
    const nlohmann::json& summaries, const FoundationModelListRequestPolicy& policy);

class BedrockProvider : public app::ChatProvider {
 public:
  BedrockProvider() : BedrockProvider(BedrockConfig{}) {}
  explicit BedrockProvider(BedrockConfig config);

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

  const BedrockConfig& config() const { return config_; }

  BedrockConnectionInputs resolve_connection_inputs() const;
  AwsConfig load_aws_config(const BedrockConnectionInputs& inputs) const;
  Result<BedrockClient, std::string> create_client() const;
  Result<BedrockClient, std::string> create_control_client() const;

  static Result<FoundationModelListRequestPolicy, std::string> foundation_model_list_request_policy(
      const std::optional<std::string>& customization_type);
  Result<std::vector<app::ModelInfo>, std::string> fetch_models_with_customization(
      const std::optional<std::string>& customization_type,
      const core::CancellationToken& cancel = {});

 private:
  Result<BedrockClient, std::string> create_service_client(BedrockService service) const;

  core::Logger logger_;
  BedrockConfig config_;
};

}  // namespace zentova::infra::bedrock
