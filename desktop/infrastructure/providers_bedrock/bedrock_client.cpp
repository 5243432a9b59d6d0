#include "desktop/infrastructure/providers_bedrock/bedrock_client.hpp"

#include <chrono>

#include "core/http/base_url.hpp"
#include "core/http/http_client.hpp"
#include "core/http/outbound/outbound_api.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::bedrock {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSigningService = "bedrock";
constexpr std::size_t kErrorBodyLimit = 512;

// Retries stay inside one call, as an AWS client does: throttling and server errors are tried
// again with exponential backoff.
core::outbound_api::OutboundRetryPolicy bedrock_retry_policy() {
  core::outbound_api::OutboundRetryPolicy policy;
  policy.min_interval = std::nullopt;
  policy.max_attempts = 3;
  policy.base_delay = 500ms;
  policy.max_delay = 20s;
  policy.jitter_ratio = 0.5;
  return policy;
}

std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "ValidationException:http://internal.amazon.com/..." or "com.amazon#ValidationException".
std::string short_error_type(std::string type) {
  if (const auto colon = type.find(':'); colon != std::string::npos) type.resize(colon);
  if (const auto hash = type.rfind('#'); hash != std::string::npos) type.erase(0, hash + 1);
  return core::trim(type);
}

AwsError service_error(const core::HttpResponse& response) {
  auto body = core::parse_json(response.body, core::JsonMode::Value);
  const nlohmann::json parsed = body ? *body : nlohmann::json();
  std::string type = short_error_type(response.headers.get("x-amzn-ErrorType").value_or(""));
  if (type.empty()) type = short_error_type(string_member(parsed, "__type"));
  if (type.empty()) type = short_error_type(string_member(parsed, "code"));
  std::string message = string_member(parsed, "message");
  if (message.empty()) message = string_member(parsed, "Message");
  if (message.empty() && !body)
    message = core::trim(core::truncate_bytes(response.body, kErrorBodyLimit));

  std::string detail =
      type.empty() ? "HTTP status " + core::outbound_api::http_status_text(response.status) : type;
  if (!message.empty()) detail += ": " + message;
  return AwsError{"service error", {std::move(detail)}};
}

}  // namespace

std::string format_bedrock_api_error(const AwsError& error) {
  std::vector<std::string> parts{error.message};
  for (const auto& cause : error.causes) {
    if (cause.empty() || cause == parts.back()) continue;
    parts.push_back(cause);
  }
  std::string text = "Bedrock API error: ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ": ";
    text += parts[i];
  }
  return text;
}

bool is_valid_aws_region(std::string_view region) {
  if (region.empty() || region.size() > 63 || region.front() == '-') return false;
  for (const char c : region) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string bedrock_default_endpoint(BedrockService service, std::string_view region) {
  const std::string host = service == BedrockService::Runtime ? "bedrock-runtime" : "bedrock";
  const std::string lower = core::ascii_lower(region);
  const std::string suffix = lower.rfind("cn-", 0) == 0 ? "amazonaws.com.cn" : "amazonaws.com";
  return "https://" + host + "." + lower + "." + suffix;
}

Result<std::string, std::string> resolve_bedrock_endpoint(
    BedrockService service, std::string_view region,
    const std::optional<std::string>& endpoint_setting) {
  const char* service_variable = service == BedrockService::Runtime
                                     ? "AWS_ENDPOINT_URL_BEDROCK_RUNTIME"
                                     : "AWS_ENDPOINT_URL_BEDROCK";
  // An empty default means "no override found"; the region is only checked when it is needed.
  const std::string general = core::resolve_base_url("", std::nullopt, "AWS_ENDPOINT_URL");
  std::optional<std::string_view> setting;
  if (endpoint_setting) setting = *endpoint_setting;
  const std::string chosen = core::resolve_base_url(general, setting, service_variable);
  if (!chosen.empty()) return chosen;
  if (!is_valid_aws_region(region)) {
    return fail("invalid region `" + std::string(region) +
                "`: a region is made of letters, digits and '-'");
  }
  return bedrock_default_endpoint(service, region);
}

BedrockClient::BedrockClient(BedrockService service, std::string region, BedrockAuth auth,
                             std::optional<std::string> endpoint_setting)
    : service_(service),
      region_(std::move(region)),
      auth_(std::move(auth)),
      endpoint_setting_(std::move(endpoint_setting)) {}

Result<nlohmann::json, AwsError> BedrockClient::converse(
    const std::string& model_id, const nlohmann::json& body,
    const core::CancellationToken& cancel) const {
  // Model ids carry ':' and inference-profile ARNs carry '/': both are one path label.
  return call("Converse", "POST", "/model/" + aws_uri_encode(model_id, false) + "/converse",
              core::dump_json(body), cancel);
}

Result<nlohmann::json, AwsError> BedrockClient::list_foundation_models(
    const std::vector<std::pair<std::string, std::string>>& filters,
    const core::CancellationToken& cancel) const {
  std::string path = "/foundation-models";
  for (std::size_t i = 0; i < filters.size(); ++i) {
    path += i == 0 ? "?" : "&";
    path +=
        aws_uri_encode(filters[i].first, false) + "=" + aws_uri_encode(filters[i].second, false);
  }
  return call("ListFoundationModels", "GET", path, "", cancel);
}

Result<nlohmann::json, AwsError> BedrockClient::call(std::string_view operation, std::string method,
                                                     const std::string& path_and_query,
                                                     std::string body,
                                                     const core::CancellationToken& cancel) const {
  auto endpoint = resolve_bedrock_endpoint(service_, region_, endpoint_setting_);
  if (!endpoint) return fail(AwsError{"failed to construct request", {endpoint.error()}});

  core::HttpRequest base;
  base.method = std::move(method);
  base.url = *endpoint + path_and_query;
  base.body = std::move(body);
  base.connect_timeout = 10s;
  base.timeout = 15min;
  base.headers.add("Accept", "application/json");
  if (!base.body.empty()) base.headers.add("Content-Type", "application/json");

  std::optional<std::string> signing_error;
  auto build = [&]() {
    core::HttpRequest request = base;
    if (const auto* bearer = std::get_if<BearerToken>(&auth_)) {
      request.headers.add("Authorization", "Bearer " + bearer->token);
    } else {
      // Signed per attempt: the signature carries the time it was made.
      auto signed_parts = sigv4_sign(request, std::get<AwsCredentials>(auth_),
                                     SigningScope{region_, std::string(kSigningService)},
                                     std::chrono::system_clock::now());
      if (!signed_parts) signing_error = signed_parts.error();
    }
    return request;
  };
  // Check that the request can be signed before anything is sent.
  build();
  if (signing_error) return fail(AwsError{"failed to construct request", {*signing_error}});

  const std::string rate_key =
      std::string("bedrock:") + (service_ == BedrockService::Runtime ? "runtime" : "control");
  auto response = core::outbound_api::send_http_with_retry(
      operation, rate_key, bedrock_retry_policy(), core::outbound_api::plain_attempt(build, cancel),
      cancel);
  if (!response) return fail(AwsError{"dispatch failure", {response.error().message}});
  if (!response->is_success()) return fail(service_error(*response));

  auto decoded = core::parse_json(response->body, core::JsonMode::Value);
  if (!decoded) {
    return fail(AwsError{
        "response error",
        {"failed to decode the " + std::string(operation) + " reply: " + decoded.error()}});
  }
  return std::move(*decoded);
}

}  // namespace zentova::infra::bedrock
