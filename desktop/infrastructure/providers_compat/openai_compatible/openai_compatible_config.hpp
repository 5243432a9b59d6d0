#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zentova::infra::openai_compatible {

// The "reasoning_effort" a request may carry.
enum class OpenAiCompatibleReasoningEffort { Low, Medium, High };

// "low", "medium", "high".
std::string_view reasoning_effort_text(OpenAiCompatibleReasoningEffort effort);

// The settings of one client of an OpenAI-compatible server.
struct OpenAiCompatibleConfig {
  // Names the endpoint in the provider id ("openai-compatible:<endpoint_id>"), the rate keys and
  // the log lines.
  std::string endpoint_id;
  // API root with any version path; trailing "/" are dropped when a URL is built.
  std::string base_url;
  // Absent: no "Authorization" header. Present (even empty): "Bearer <key>".
  std::optional<std::string> api_key;
  std::optional<std::string> model_id;
  float temperature = 0.7f;
  std::optional<float> top_p;
  std::uint32_t max_tokens = 4096;
  // Sends the limit as "max_completion_tokens" instead of "max_tokens".
  bool use_max_completion_tokens = false;
  std::optional<OpenAiCompatibleReasoningEffort> reasoning_effort;
  std::optional<nlohmann::json> chat_template_kwargs;
  // Whole-request limit; absent means none.
  std::optional<std::uint64_t> timeout_secs;

  bool operator==(const OpenAiCompatibleConfig&) const = default;
};

// Writes the token limit under exactly one of "max_completion_tokens" and "max_tokens".
void set_max_tokens_request_field(nlohmann::json& body, bool use_max_completion_tokens,
                                  std::uint32_t max_tokens);

// The base URL without its trailing "/" characters, followed by `path`.
std::string join_endpoint_url(std::string_view base_url, std::string_view path);

// Whether the URL's host is this machine: "localhost", an IPv4 address in 127.0.0.0/8, 0.0.0.0
// or the IPv6 loopback "[::1]". Only the host counts, so "localhost.example.com" or a path
// holding "127.0.0.1" is not local.
bool is_local_endpoint(std::string_view url);

}  // namespace zentova::infra::openai_compatible
