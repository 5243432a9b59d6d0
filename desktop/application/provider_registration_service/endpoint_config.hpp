#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/text_validation.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_config.hpp"

// The user's OpenAI-compatible endpoints as the settings store them, and the rules that turn
// one into a client configuration.
namespace zentova::app::provider_registration_service {

using infra::openai_compatible::OpenAiCompatibleConfig;
using infra::openai_compatible::OpenAiCompatibleReasoningEffort;

// One endpoint of the "openaiCompatibleEndpoints" settings list. Texts are kept as written;
// trimming happens where they are used.
struct OpenAiCompatibleEndpointConfig {
  std::string id;
  std::string name;
  std::string base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> model_id;
  bool use_max_completion_tokens = false;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<OpenAiCompatibleReasoningEffort> reasoning_effort;

  bool operator==(const OpenAiCompatibleEndpointConfig&) const = default;
};

inline constexpr const char* kOpenAiCompatibleEndpointsKey = "openaiCompatibleEndpoints";
inline constexpr const char* kSelectedOpenAiCompatibleEndpointKey =
    "selectedOpenAiCompatibleEndpointId";

// Reads one record: camelCase keys, snake_case accepted too; every key optional; a key given
// twice, a wrong type, null for the texts and the flag, or an effort other than "low",
// "medium", "high" fails with the reader's text.
Result<OpenAiCompatibleEndpointConfig, std::string> read_openai_compatible_endpoint(
    const nlohmann::json& value);
// The list (must be an array). A record given in text form refuses repeated keys.
Result<std::vector<OpenAiCompatibleEndpointConfig>, std::string> read_openai_compatible_endpoints(
    const nlohmann::json& value);
Result<std::vector<OpenAiCompatibleEndpointConfig>, std::string>
read_openai_compatible_endpoints_text(std::string_view text);

// The trimmed name, else the trimmed id, else nothing.
std::optional<std::string> normalized_endpoint_name(const OpenAiCompatibleEndpointConfig& endpoint);
// The reference (trimmed, not blank) equals the trimmed id or name, ignoring ASCII case.
bool endpoint_matches_name_or_id(const OpenAiCompatibleEndpointConfig& endpoint,
                                 std::string_view reference);

std::optional<OpenAiCompatibleEndpointConfig> select_openai_compatible_endpoint(
    const std::optional<OpenAiCompatibleEndpointConfig>& explicit_endpoint,
    const std::vector<OpenAiCompatibleEndpointConfig>& endpoints,
    const std::optional<std::string>& preferred_id,
    const std::optional<std::string>& requested_reference);

// The endpoint's max-completion-tokens choice, temperature (0..2), top_p (0..1) and effort.
Result<OpenAiCompatibleConfig, std::string> apply_openai_compatible_endpoint_options(
    OpenAiCompatibleConfig config, const OpenAiCompatibleEndpointConfig& endpoint);

// The fixed limits of the built-in local model runtime.
OpenAiCompatibleConfig apply_local_inference_bounds(OpenAiCompatibleConfig config);

// A model id the hosted OpenAI client can send to its chat-completions route: the request's,
// else the fallback, else "gpt-4o" (with a WARN line per refused id).
std::string resolve_openai_chat_completions_model_id(const std::optional<std::string>& requested,
                                                     const std::string& fallback);

using domain::nonempty_trimmed;

}  // namespace zentova::app::provider_registration_service
