#include "desktop/domain/provider/entity/provider_info.hpp"

namespace zentova::domain {

nlohmann::ordered_json model_info_window_json(const ModelInfo& model) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = model.id;
  out["name"] = model.name;
  out["description"] = model.description ? nlohmann::ordered_json(*model.description) : nullptr;
  out["contextWindow"] =
      model.context_window ? nlohmann::ordered_json(*model.context_window) : nullptr;
  out["supportsTools"] = model.supports_tools;
  out["supportsVision"] = model.supports_vision;
  out["supportsImageGeneration"] = model.supports_image_generation;
  out["isFree"] = model.is_free;
  return out;
}

nlohmann::ordered_json provider_info_window_json(const ProviderInfo& provider) {
  return nlohmann::ordered_json{{"id", provider.id},
                                {"name", provider.name},
                                {"description", provider.description},
                                {"requiresCredentials", provider.requires_credentials},
                                {"isConfigured", provider.is_configured}};
}

}  // namespace zentova::domain
