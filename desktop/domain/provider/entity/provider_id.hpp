#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace zentova::domain {

// The identity of a model provider. Outside this record the identity travels as its text form
// (registry keys, settings, IPC); nothing parses the text back.
class ProviderId {
 public:
  enum class Kind : std::uint8_t {
    Bedrock,
    Anthropic,
    OpenAi,
    Kimi,
    AppleFoundationModels,
    Acp,
    OpenAiCompatible,  // carries the endpoint id
    Custom,            // carries the id itself
  };

  static ProviderId bedrock() { return ProviderId(Kind::Bedrock, {}); }
  static ProviderId anthropic() { return ProviderId(Kind::Anthropic, {}); }
  static ProviderId openai() { return ProviderId(Kind::OpenAi, {}); }
  static ProviderId kimi() { return ProviderId(Kind::Kimi, {}); }
  static ProviderId apple_foundation_models() {
    return ProviderId(Kind::AppleFoundationModels, {});
  }
  static ProviderId acp() { return ProviderId(Kind::Acp, {}); }
  static ProviderId openai_compatible(std::string endpoint_id) {
    return ProviderId(Kind::OpenAiCompatible, std::move(endpoint_id));
  }
  static ProviderId custom(std::string id) { return ProviderId(Kind::Custom, std::move(id)); }

  Kind kind() const { return kind_; }
  // The endpoint id of OpenAiCompatible, the id of Custom, empty otherwise.
  const std::string& payload() const { return payload_; }

  // "bedrock", "anthropic", "openai", "kimi", "apple-foundation-models", "acp",
  // "openai-compatible:<endpoint id>", or the custom id unchanged.
  std::string to_string() const;

  bool operator==(const ProviderId&) const = default;

 private:
  ProviderId(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

std::ostream& operator<<(std::ostream& out, const ProviderId& id);

}  // namespace zentova::domain
