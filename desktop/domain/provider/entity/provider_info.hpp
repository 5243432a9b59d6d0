#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zentova::domain {

// One model of a provider, as shown in pickers and used for routing.
struct ModelInfo {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::uint32_t> context_window;
  bool supports_tools = true;
  bool supports_vision = false;
  bool supports_image_generation = false;
  bool is_free = false;

  ModelInfo() = default;
  ModelInfo(std::string model_id, std::string display_name)
      : id(std::move(model_id)), name(std::move(display_name)) {}

  ModelInfo with_description(std::string text) && {
    description = std::move(text);
    return std::move(*this);
  }

  bool operator==(const ModelInfo&) const = default;
};

// One provider descriptor. `is_configured` is set by the provider when it builds it.
struct ProviderInfo {
  std::string id;
  std::string name;
  std::string description;
  std::vector<ModelInfo> models;
  bool requires_credentials = true;
  bool is_configured = false;

  ProviderInfo() = default;
  ProviderInfo(std::string provider_id, std::string display_name, std::string text)
      : id(std::move(provider_id)), name(std::move(display_name)), description(std::move(text)) {}

  ProviderInfo with_models(std::vector<ModelInfo> list) && {
    models = std::move(list);
    return std::move(*this);
  }

  bool operator==(const ProviderInfo&) const = default;
};

// Window forms: {"id","name","description","contextWindow","supportsTools","supportsVision",
// "supportsImageGeneration","isFree"} with absent optionals as null, and
// {"id","name","description","requiresCredentials","isConfigured"} (no model list).
nlohmann::ordered_json model_info_window_json(const ModelInfo& model);
nlohmann::ordered_json provider_info_window_json(const ProviderInfo& provider);

}  // namespace zentova::domain
