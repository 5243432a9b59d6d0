#include "desktop/domain/provider/entity/provider_id.hpp"

namespace zentova::domain {

std::string ProviderId::to_string() const {
  switch (kind_) {
    case Kind::Bedrock:
      return "bedrock";
    case Kind::Anthropic:
      return "anthropic";
    case Kind::OpenAi:
      return "openai";
    case Kind::Kimi:
      return "kimi";
    case Kind::AppleFoundationModels:
      return "apple-foundation-models";
    case Kind::Acp:
      return "acp";
    case Kind::OpenAiCompatible:
      return "openai-compatible:" + payload_;
    case Kind::Custom:
      return payload_;
  }
  return payload_;
}

std::ostream& operator<<(std::ostream& out, const ProviderId& id) { return out << id.to_string(); }

}  // namespace zentova::domain
