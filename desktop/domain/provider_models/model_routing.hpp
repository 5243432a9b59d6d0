#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <variant>

// Per-feature model overrides: a bare model id or an explicit provider and model pair, resolved
// to the provider id text and model id that the provider registry understands.
namespace zentova::domain {

struct MemoryModelOverride {
  struct ModelId {
    std::string model_id;
    bool operator==(const ModelId&) const = default;
  };
  struct ProviderModel {
    std::string provider;
    std::string model_id;
    bool operator==(const ProviderModel&) const = default;
  };
  std::variant<ModelId, ProviderModel> value;

  bool operator==(const MemoryModelOverride&) const = default;
};

// A string, or {"provider", "modelId"} in this order.
nlohmann::ordered_json to_json(const MemoryModelOverride& value);
// A string gives ModelId; an object with both keys as strings gives ProviderModel (other keys
// ignored); anything else fails with "data did not match any variant of untagged enum
// MemoryModelOverride". The text form also refuses a repeated key.
tl::expected<MemoryModelOverride, std::string> memory_model_override_from_json(
    const nlohmann::json& value);
tl::expected<MemoryModelOverride, std::string> memory_model_override_from_json_text(
    std::string_view text);

struct ModelRoutingError {
  enum class Kind { EmptyModelId, UnknownProvider, CannotInferProvider, ProviderMismatch };
  Kind kind;
  std::string provider;  // UnknownProvider, ProviderMismatch
  std::string model_id;  // CannotInferProvider, ProviderMismatch

  std::string message() const;
  bool operator==(const ModelRoutingError&) const = default;
};

// "anthropic, openai, kimi, bedrock, openai-compatible, acp".
std::string_view known_routing_providers();

// "bedrock", "anthropic", "openai", "kimi", or nothing (case-sensitive prefix rules).
std::optional<std::string_view> infer_provider_for_model_id(std::string_view model_id);

// (provider id text, model id), both trimmed.
tl::expected<std::pair<std::string, std::string>, ModelRoutingError> resolve_model_override(
    const MemoryModelOverride& value);

}  // namespace zentova::domain
