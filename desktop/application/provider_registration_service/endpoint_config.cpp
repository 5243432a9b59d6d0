#include "desktop/application/provider_registration_service/endpoint_config.hpp"

#include <cmath>

#include "core/json/reader.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/providers/openai/openai_client.hpp"

namespace zentova::app::provider_registration_service {

namespace {

using core::JsonCursor;
using core::JsonRecord;

// The value under the settings key or its snake_case spelling; both given is a repeated field.
std::optional<JsonCursor> aliased(const JsonRecord& rec, std::string_view key,
                                  std::string_view alias, bool null_allowed) {
  const bool has_key = rec.has(key);
  const bool has_alias = !alias.empty() && rec.has(alias);
  if (has_key && has_alias) {
    rec.cursor().fail("duplicate field `" + std::string(key) + "`");
    return std::nullopt;
  }
  if (!has_key && !has_alias) return std::nullopt;
  const std::string_view field = has_key ? key : alias;
  if (null_allowed) return rec.optional(field);
  return rec.required(field);
}

OpenAiCompatibleEndpointConfig read_endpoint(const JsonCursor& cursor) {
  auto rec = cursor.record("struct OpenAiCompatibleEndpointConfig",
                           {"id", "name", "baseUrl", "base_url", "apiKey", "api_key", "modelId",
                            "model_id", "useMaxCompletionTokens", "use_max_completion_tokens",
                            "temperature", "topP", "top_p", "reasoningEffort", "reasoning_effort"});
  OpenAiCompatibleEndpointConfig out;
  auto text = [](const JsonCursor& c) { return c.string(); };
  auto number = [](const JsonCursor& c) { return static_cast<float>(c.f64()); };
  if (auto v = aliased(rec, "id", "", false)) out.id = v->string();
  if (auto v = aliased(rec, "name", "", false)) out.name = v->string();
  if (auto v = aliased(rec, "baseUrl", "base_url", false)) out.base_url = v->string();
  if (auto v = aliased(rec, "apiKey", "api_key", true)) out.api_key = text(*v);
  if (auto v = aliased(rec, "modelId", "model_id", true)) out.model_id = text(*v);
  if (auto v = aliased(rec, "useMaxCompletionTokens", "use_max_completion_tokens", false)) {
    out.use_max_completion_tokens = v->boolean();
  }
  if (auto v = aliased(rec, "temperature", "", true)) out.temperature = number(*v);
  if (auto v = aliased(rec, "topP", "top_p", true)) out.top_p = number(*v);
  if (auto v = aliased(rec, "reasoningEffort", "reasoning_effort", true)) {
    switch (v->variant({"low", "medium", "high"})) {
      case 0:
        out.reasoning_effort = OpenAiCompatibleReasoningEffort::Low;
        break;
      case 1:
        out.reasoning_effort = OpenAiCompatibleReasoningEffort::Medium;
        break;
      case 2:
        out.reasoning_effort = OpenAiCompatibleReasoningEffort::High;
        break;
      default:
        break;
    }
  }
  return out;
}

std::vector<OpenAiCompatibleEndpointConfig> read_list(const JsonCursor& cursor) {
  return cursor.sequence_of(read_endpoint);
}

bool finite_in(float value, float low, float high) {
  return std::isfinite(value) && value >= low && value <= high;
}

}  // namespace

Result<OpenAiCompatibleEndpointConfig, std::string> read_openai_compatible_endpoint(
    const nlohmann::json& value) {
  return core::read_json_value(value, read_endpoint);
}

Result<std::vector<OpenAiCompatibleEndpointConfig>, std::string> read_openai_compatible_endpoints(
    const nlohmann::json& value) {
  return core::read_json_value(value, read_list);
}

Result<std::vector<OpenAiCompatibleEndpointConfig>, std::string>
read_openai_compatible_endpoints_text(std::string_view text) {
  return core::read_json_text(text, read_list);
}

std::optional<std::string> normalized_endpoint_name(
    const OpenAiCompatibleEndpointConfig& endpoint) {
  if (auto name = nonempty_trimmed(endpoint.name)) return name;
  return nonempty_trimmed(endpoint.id);
}

bool endpoint_matches_name_or_id(const OpenAiCompatibleEndpointConfig& endpoint,
                                 std::string_view reference) {
  const std::string_view wanted = core::trim_view(reference);
  if (wanted.empty()) return false;
  return core::ascii_iequals(core::trim_view(endpoint.id), wanted) ||
         core::ascii_iequals(core::trim_view(endpoint.name), wanted);
}

std::optional<OpenAiCompatibleEndpointConfig> select_openai_compatible_endpoint(
    const std::optional<OpenAiCompatibleEndpointConfig>& explicit_endpoint,
    const std::vector<OpenAiCompatibleEndpointConfig>& endpoints,
    const std::optional<std::string>& preferred_id,
    const std::optional<std::string>& requested_reference) {
  if (auto reference = nonempty_trimmed(requested_reference)) {
    if (explicit_endpoint && endpoint_matches_name_or_id(*explicit_endpoint, *reference)) {
      return explicit_endpoint;
    }
    for (const auto& endpoint : endpoints) {
      if (endpoint_matches_name_or_id(endpoint, *reference)) return endpoint;
    }
    return std::nullopt;
  }
  if (explicit_endpoint) return explicit_endpoint;
  if (auto preferred = nonempty_trimmed(preferred_id)) {
    for (const auto& endpoint : endpoints) {
      if (core::ascii_iequals(core::trim_view(endpoint.id), *preferred)) return endpoint;
    }
  }
  if (endpoints.empty()) return std::nullopt;
  return endpoints.front();
}

Result<OpenAiCompatibleConfig, std::string> apply_openai_compatible_endpoint_options(
    OpenAiCompatibleConfig config, const OpenAiCompatibleEndpointConfig& endpoint) {
  if (endpoint.use_max_completion_tokens) config.use_max_completion_tokens = true;
  if (endpoint.temperature) {
    if (!finite_in(*endpoint.temperature, 0.0f, 2.0f)) {
      return fail(
          std::string("Invalid OpenAI-compatible endpoint temperature: temperature must "
                      "be between 0 and 2"));
    }
    config.temperature = *endpoint.temperature;
  }
  if (endpoint.top_p) {
    if (!finite_in(*endpoint.top_p, 0.0f, 1.0f)) {
      return fail(
          std::string("Invalid OpenAI-compatible endpoint top_p: top_p must be between 0 and 1"));
    }
    config.top_p = endpoint.top_p;
  }
  if (endpoint.reasoning_effort) config.reasoning_effort = endpoint.reasoning_effort;
  return config;
}

OpenAiCompatibleConfig apply_local_inference_bounds(OpenAiCompatibleConfig config) {
  config.chat_template_kwargs = nlohmann::json{{"enable_thinking", false}};
  config.timeout_secs = 180;
  config.max_tokens = 768;
  config.temperature = 0.2f;
  config.top_p.reset();
  config.use_max_completion_tokens = false;
  config.reasoning_effort.reset();
  return config;
}

std::string resolve_openai_chat_completions_model_id(const std::optional<std::string>& requested,
                                                     const std::string& fallback) {
  const core::Logger logger;
  const std::string trimmed_fallback = core::trim(fallback);
  if (auto wanted = nonempty_trimmed(requested)) {
    if (infra::openai::is_openai_chat_completions_model_id(*wanted)) return *wanted;
    logger.record("WARN", "OpenAI model '" + *requested +
                              "' is not compatible with the Chat Completions route; checking "
                              "fallback model '" +
                              trimmed_fallback + "'");
  }
  if (infra::openai::is_openai_chat_completions_model_id(trimmed_fallback)) {
    return trimmed_fallback;
  }
  logger.record("WARN", "OpenAI fallback model '" + trimmed_fallback +
                            "' is not compatible with the Chat Completions route; using safe "
                            "default 'gpt-4o'");
  return "gpt-4o";
}

}  // namespace zentova::app::provider_registration_service
