#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/infrastructure/providers_bedrock/sigv4.hpp"

// A minimal client for the two Bedrock services the providers use: Bedrock Runtime (Converse)
// and the Bedrock control plane (ListFoundationModels), over core/http with SigV4 or a Bedrock
// API key.
namespace zentova::infra::bedrock {

enum class BedrockService {
  Runtime,  // bedrock-runtime.<region>.amazonaws.com
  Control,  // bedrock.<region>.amazonaws.com
};

// A Bedrock API key, sent as "Authorization: Bearer <key>" instead of a signature.
struct BearerToken {
  std::string token;
  bool operator==(const BearerToken&) const = default;
};

using BedrockAuth = std::variant<AwsCredentials, BearerToken>;

// An error of an AWS operation: its own text and the texts of its causes, outermost first.
struct AwsError {
  std::string message;
  std::vector<std::string> causes;
};

// "Bedrock API error: " and the error with its causes joined by ": " (empty causes, and a
// cause equal to the part before it, left out).
std::string format_bedrock_api_error(const AwsError& error);

// A region is used as a host name label: 1 to 63 letters, digits and '-', not starting with '-'.
bool is_valid_aws_region(std::string_view region);

// "https://bedrock-runtime.<region>.amazonaws.com" (".amazonaws.com.cn" in the China regions).
std::string bedrock_default_endpoint(BedrockService service, std::string_view region);

// The base address: the setting when not blank, else AWS_ENDPOINT_URL_BEDROCK_RUNTIME or
// AWS_ENDPOINT_URL_BEDROCK (per service), else AWS_ENDPOINT_URL, else the default endpoint of
// the region. The default endpoint needs a valid region; the error says why it is not.
Result<std::string, std::string> resolve_bedrock_endpoint(
    BedrockService service, std::string_view region,
    const std::optional<std::string>& endpoint_setting);

class BedrockClient {
 public:
  BedrockClient(BedrockService service, std::string region, BedrockAuth auth,
                std::optional<std::string> endpoint_setting = std::nullopt);

  BedrockService service() const { return service_; }
  const std::string& region() const { return region_; }
  const BedrockAuth& auth() const { return auth_; }

  // POST /model/{modelId}/converse with the JSON body; the decoded reply.
  Result<nlohmann::json, AwsError> converse(const std::string& model_id, const nlohmann::json& body,
                                            const core::CancellationToken& cancel) const;

  // GET /foundation-models with the given filters (name, value), in order; the decoded reply.
  Result<nlohmann::json, AwsError> list_foundation_models(
      const std::vector<std::pair<std::string, std::string>>& filters,
      const core::CancellationToken& cancel) const;

 private:
  Result<nlohmann::json, AwsError> call(std::string_view operation, std::string method,
                                        const std::string& path_and_query, std::string body,
                                        const core::CancellationToken& cancel) const;

  BedrockService service_;
  std::string region_;
  BedrockAuth auth_;
  std::optional<std::string> endpoint_setting_;
};

}  // namespace zentova::infra::bedrock
