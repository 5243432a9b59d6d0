#include "desktop/infrastructure/providers_bedrock/bedrock_provider.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/text/text.hpp"
#include "desktop/domain/provider_models/model_metadata.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"
#include "desktop/infrastructure/providers_bedrock/aws_credentials.hpp"
#include "desktop/infrastructure/providers_bedrock/bedrock_credential_store.hpp"
#include "desktop/infrastructure/providers_bedrock/bedrock_message_converter.hpp"

namespace zentova::infra::bedrock {

namespace {

constexpr const char* kDefaultRegion = "us-east-1";
constexpr const char* kDefaultSystemPrompt = "You are a helpful AI assistant.";

// Set (even to the empty text) and valid UTF-8; anything else counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

app::ModelInfo static_model(const char* id, const char* name, const char* description) {
  app::ModelInfo model = app::ModelInfo(id, name).with_description(description);
  model.context_window = 200000;
  model.supports_vision = true;
  return model;
}

std::uint32_t clamp_token_count(const nlohmann::json& usage, const char* key) {
  const auto it = usage.find(key);
  if (it == usage.end() || !it->is_number()) return 0;
  if (it->is_number_unsigned()) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(
        it->get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max()));
  }
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value <= 0) return 0;
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
  }
  return 0;
}

app::StopReason map_stop_reason(const std::string& reason) {
  if (reason == "tool_use") return app::StopReason::ToolUse;
  if (reason == "max_tokens") return app::StopReason::MaxTokens;
  if (reason == "stop_sequence") return app::StopReason::StopSequence;
  if (reason == "content_filtered") return app::StopReason::ContentFilter;
  // end_turn, guardrail_intervened, malformed_model_output, malformed_tool_use,
  // model_context_window_exceeded and anything newer.
  return app::StopReason::EndTurn;
}

bool list_contains(const nlohmann::json& object, const char* key, std::string_view wanted) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const nlohmann::json& item) {
    return item.is_string() && item.get_ref<const std::string&>() == wanted;
  });
}

std::optional<std::string> optional_string(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json build_tool_configuration(const app::ChatConfig& config, const core::Logger& logger) {
  nlohmann::json tools = nlohmann::json::array();
  for (const auto& tool : resolve_tools_json(config, logger)) {
    const auto name = tool.is_object() ? optional_string(tool, "name") : std::nullopt;
    const auto description = tool.is_object() ? optional_string(tool, "description") : std::nullopt;
    nlohmann::json schema;
    if (tool.is_object()) {
      if (const auto it = tool.find("input_schema"); it != tool.end()) schema = *it;
    }
    tools.push_back({{"toolSpec",
                      {{"name", name.value_or("unknown")},
                       {"description", description.value_or("")},
                       {"inputSchema",
                        {{"json", converter::json_to_document(
                                      sanitize_top_level_composition_keywords(schema))}}}}}});
  }
  return {{"tools", std::move(tools)}};
}

}  // namespace

Result<BedrockAuth, std::string> ensure_aws_credentials_available(const AwsConfig& config) {
  if (!config.credentials) {
    return fail(std::string("AWS credentials unavailable: no credentials provider configured"));
  }
  auto credentials = config.credentials();
  if (!credentials) return fail("AWS credentials unavailable: " + credentials.error());
  return credentials;
}

std::vector<app::ModelInfo> foundation_models_from_summaries(
    const nlohmann::json& summaries, const FoundationModelListRequestPolicy& policy) {
  std::vector<app::ModelInfo> models;
  if (!summaries.is_array()) return models;
  for (const auto& summary : summaries) {
    if (!summary.is_object()) continue;
    if (!list_contains(summary, "outputModalities", "TEXT")) continue;
    if (!policy.fine_tuning) {
      if (!list_contains(summary, "inferenceTypesSupported", "ON_DEMAND")) continue;
      const auto lifecycle = summary.find("modelLifecycle");
      if (lifecycle != summary.end() && lifecycle->is_object() &&
          optional_string(*lifecycle, "status") == "LEGACY") {
        continue;
      }
    }
    const std::string id = optional_string(summary, "modelId").value_or("");
    app::ModelInfo model(id, optional_string(summary, "modelName").value_or(id));
    if (auto provider = optional_string(summary, "providerName")) {
      model.description = *provider + " on Amazon Bedrock";
    }
    model.context_window = domain::infer_model_context_window(id);
    model.supports_vision = list_contains(summary, "inputModalities", "IMAGE");
    models.push_back(std::move(model));
  }
  std::stable_sort(models.begin(), models.end(),
                   [](const app::ModelInfo& a, const app::ModelInfo& b) {
                     if (a.name != b.name) return a.name < b.name;
                     return a.id < b.id;
                   });
  return models;
}

BedrockProvider::BedrockProvider(BedrockConfig config) : config_(std::move(config)) {}

app::ProviderId BedrockProvider::provider_id() const { return app::ProviderId::bedrock(); }

app::ProviderInfo BedrockProvider::provider_info() const {
  return app::ProviderInfo("bedrock", "AWS Bedrock",
                           "Amazon's managed AI service with Claude models")
      .with_models(available_models());
}

std::vector<app::ModelInfo> BedrockProvider::available_models() const {
  return {
      static_model("us.anthropic.claude-sonnet-4-20250514-v1:0", "Claude Sonnet 4",
                   "Best balance of speed and capability"),
      static_model("us.anthropic.claude-haiku-4-5-20251001-v1:0", "Claude Haiku 4.5",
                   "Fastest model for simple tasks"),
      static_model("global.anthropic.claude-opus-4-5-20251101-v1:0", "Claude Opus 4.5",
                   "Most capable model for complex tasks"),
  };
}

BedrockConnectionInputs BedrockProvider::resolve_connection_inputs() const {
  StoredBedrockCredentials stored;
  if (auto loaded = bedrock_credential_store()->load_bedrock_credentials()) stored = *loaded;

  BedrockConnectionInputs inputs;
  inputs.profile = config_.profile;
  inputs.access_key_id =
      stored.access_key_id ? stored.access_key_id : env_text("AWS_ACCESS_KEY_ID_BEDROCK");
  inputs.secret_access_key = stored.secret_access_key ? stored.secret_access_key
                                                      : env_text("AWS_SECRET_ACCESS_KEY_BEDROCK");
  // The session token belongs to a temporary key pair and comes only from the vault.
  // AWS_BEARER_TOKEN_BEDROCK is a Bedrock API key: it authenticates on its own, as a bearer
  // token, and can never serve as a session token.
  inputs.session_token = stored.session_token;
  if (auto bearer = env_text("AWS_BEARER_TOKEN_BEDROCK"); bearer && !bearer->empty()) {
    inputs.bearer_token = std::move(bearer);
  }
  if (config_.region) {
    inputs.region = *config_.region;
  } else if (stored.region) {
    inputs.region = *stored.region;
  } else if (auto region = env_text("AWS_REGION_BEDROCK")) {
    inputs.region = *region;
  } else if (auto general = env_text("AWS_REGION")) {
    inputs.region = *general;
  } else {
    inputs.region = kDefaultRegion;
  }
  return inputs;
}

AwsConfig BedrockProvider::load_aws_config(const BedrockConnectionInputs& inputs) const {
  AwsConfig config;
  config.region = inputs.region;
  if (inputs.profile) {
    logger_.record("INFO", "Using AWS profile: " + *inputs.profile);
    config.profile = inputs.profile;
    config.credentials_source = "profile";
    config.credentials = [profile = inputs.profile]() -> Result<BedrockAuth, std::string> {
      auto credentials = resolve_aws_default_credentials(profile);
      if (!credentials) return fail(std::move(credentials.error()));
      return BedrockAuth(std::move(*credentials));
    };
  } else if (inputs.access_key_id && inputs.secret_access_key) {
    config.credentials_source = "static";
    config.credentials = [credentials =
                              AwsCredentials{*inputs.access_key_id, *inputs.secret_access_key,
                                             inputs.session_token}]() {
      return Result<BedrockAuth, std::string>(BedrockAuth(credentials));
    };
  } else if (inputs.bearer_token) {
    config.credentials_source = "bearer";
    config.credentials = [token = *inputs.bearer_token]() {
      return Result<BedrockAuth, std::string>(BedrockAuth(BearerToken{token}));
    };
  } else {
    config.credentials_source = "default-chain";
    config.credentials = []() -> Result<BedrockAuth, std::string> {
      auto credentials = resolve_aws_default_credentials(std::nullopt);
      if (!credentials) return fail(std::move(credentials.error()));
      return BedrockAuth(std::move(*credentials));
    };
  }
  return config;
}

Result<BedrockClient, std::string> BedrockProvider::create_service_client(
    BedrockService service) const {
  const AwsConfig config = load_aws_config(resolve_connection_inputs());
  auto auth = ensure_aws_credentials_available(config);
  if (!auth) return fail(std::move(auth.error()));
  return BedrockClient(service, config.region, std::move(*auth),
                       service == BedrockService::Runtime ? config_.runtime_endpoint_url
                                                          : config_.control_endpoint_url);
}

Result<BedrockClient, std::string> BedrockProvider::create_client() const {
  return create_service_client(BedrockService::Runtime);
}

Result<BedrockClient, std::string> BedrockProvider::create_control_client() const {
  return create_service_client(BedrockService::Control);
}

Result<void, std::string> BedrockProvider::validate_credentials(const core::CancellationToken&) {
  auto client = create_client();
  if (!client) return fail(std::move(client.error()));
  return {};
}

Result<app::ChatResponse, std::string> BedrockProvider::chat(
    const std::string& model_id, std::vector<app::ChatMessage> messages,
    const app::ChatConfig& config, app::ChatEventHandler* handler,
    const core::CancellationToken& cancel) {
  auto client = create_client();
  if (!client) return fail(std::move(client.error()));
  logger_.record("INFO", "BedrockProvider: Sending to model " + model_id);

  nlohmann::json request = nlohmann::json::object();
  request["messages"] = BedrockMessageConverter::to_bedrock_messages(messages);
  request["system"] =
      nlohmann::json::array({{{"text", config.system_prompt.value_or(kDefaultSystemPrompt)}}});
  // The service refuses a tool configuration with an empty tool list, so a turn without tools
  // carries none.
  auto tool_configuration = build_tool_configuration(config, logger_);
  if (!tool_configuration["tools"].empty()) request["toolConfig"] = std::move(tool_configuration);

  auto reply = client->converse(model_id, request, cancel);
  if (!reply) return fail(format_bedrock_api_error(reply.error()));

  const auto output = reply->find("output");
  if (output == reply->end() || output->is_null()) {
    return fail(std::string("Empty response from Bedrock"));
  }
  const auto message = output->is_object() ? output->find("message") : output->end();
  if (!output->is_object() || message == output->end() || !message->is_object()) {
    return fail(std::string("Unexpected response format from Bedrock"));
  }
  const auto content_it = message->find("content");
  const nlohmann::json content =
      content_it == message->end() ? nlohmann::json::array() : *content_it;

  const std::string text = BedrockMessageConverter::extract_text(content);
  std::optional<std::string> thinking;
  if (config.show_thinking) thinking = BedrockMessageConverter::extract_thinking(content);
  std::vector<app::ToolCall> tool_calls = BedrockMessageConverter::extract_tool_calls(content);

  if (handler != nullptr) {
    if (thinking) handler->on_event(app::chat_event::ThinkingDelta{*thinking});
    if (!text.empty()) handler->on_event(app::chat_event::TextDelta{text});
  }

  app::ChatResponse response;
  if (!text.empty()) response.content = text;
  response.thinking = std::move(thinking);
  response.needs_tool_results = !tool_calls.empty();
  response.tool_calls = std::move(tool_calls);
  if (const auto usage = reply->find("usage"); usage != reply->end() && usage->is_object()) {
    app::ChatTokenUsage counts;
    counts.input_tokens = clamp_token_count(*usage, "inputTokens");
    counts.output_tokens = clamp_token_count(*usage, "outputTokens");
    counts.total_tokens = clamp_token_count(*usage, "totalTokens");
    response.usage = counts;
  }
  response.stop_reason = map_stop_reason(optional_string(*reply, "stopReason").value_or(""));
  return response;
}

Result<FoundationModelListRequestPolicy, std::string>
BedrockProvider::foundation_model_list_request_policy(
    const std::optional<std::string>& customization_type) {
  FoundationModelListRequestPolicy policy;
  if (!customization_type) {
    policy.inference_type = "ON_DEMAND";
    return policy;
  }
  if (!core::ascii_iequals(*customization_type, "fine-tuning")) {
    return fail("Unsupported Bedrock customization type: " + *customization_type);
  }
  policy.customization_type = "FINE_TUNING";
  policy.fine_tuning = true;
  return policy;
}

Result<std::vector<app::ModelInfo>, std::string> BedrockProvider::fetch_models_with_customization(
    const std::optional<std::string>& customization_type, const core::CancellationToken& cancel) {
  auto policy = foundation_model_list_request_policy(customization_type);
  if (!policy) return fail(std::move(policy.error()));
  auto client = create_control_client();
  if (!client) return fail(std::move(client.error()));
  logger_.record("INFO", "BedrockProvider: Fetching foundation models from API");

  std::vector<std::pair<std::string, std::string>> filters;
  filters.emplace_back("byOutputModality", policy->output_modality);
  if (policy->customization_type) {
    filters.emplace_back("byCustomizationType", *policy->customization_type);
  }
  if (policy->inference_type) filters.emplace_back("byInferenceType", *policy->inference_type);

  auto reply = client->list_foundation_models(filters, cancel);
  if (!reply) return fail(format_bedrock_api_error(reply.error()));
  const auto summaries = reply->is_object() ? reply->find("modelSummaries") : reply->end();
  std::vector<app::ModelInfo> models = summaries == reply->end()
                                           ? std::vector<app::ModelInfo>{}
                                           : foundation_models_from_summaries(*summaries, *policy);
  logger_.record("INFO", "BedrockProvider: Found " + std::to_string(models.size()) +
                             " foundation models from API");
  return models;
}

Result<std::vector<app::ModelInfo>, std::string> BedrockProvider::fetch_models(
    const core::CancellationToken& cancel) {
  return fetch_models_with_customization(std::nullopt, cancel);
}

}  // namespace zentova::infra::bedrock
