#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_config.hpp"

#include <charconv>
#include <vector>

#include "core/text/text.hpp"

namespace zentova::infra::openai_compatible {

std::string_view reasoning_effort_text(OpenAiCompatibleReasoningEffort effort) {
  switch (effort) {
    case OpenAiCompatibleReasoningEffort::Low:
      return "low";
    case OpenAiCompatibleReasoningEffort::Medium:
      return "medium";
    case OpenAiCompatibleReasoningEffort::High:
      return "high";
  }
  return "medium";
}

void set_max_tokens_request_field(nlohmann::json& body, bool use_max_completion_tokens,
                                  std::uint32_t max_tokens) {
  body[use_max_completion_tokens ? "max_completion_tokens" : "max_tokens"] = max_tokens;
}

std::string join_endpoint_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url.append(path);
  return url;
}

namespace {

// The host of a URL, lower-cased, IPv6 literals without their brackets. A URL without a scheme
// is read as starting with its authority.
std::string url_host(std::string_view url) {
  url = core::trim_view(url);
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  const auto end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    return core::ascii_lower(authority.substr(1, close - 1));
  }
  return core::ascii_lower(authority.substr(0, authority.find(':')));
}

// The four octets of a dotted-quad IPv4 address, each 0..255 in plain decimal.
std::optional<std::vector<int>> ipv4_octets(std::string_view host) {
  std::vector<int> octets;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return std::nullopt;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size() || value > 255) return std::nullopt;
    octets.push_back(value);
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (octets.size() != 4) return std::nullopt;
  return octets;
}

}  // namespace

bool is_local_endpoint(std::string_view url) {
  const std::string host = url_host(url);
  if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  const auto octets = ipv4_octets(host);
  if (!octets) return false;
  if ((*octets)[0] == 127) return true;
  return (*octets)[0] == 0 && (*octets)[1] == 0 && (*octets)[2] == 0 && (*octets)[3] == 0;
}

}  // namespace zentova::infra::openai_compatible
