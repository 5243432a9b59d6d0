#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/domain/provider/entity/provider_id.hpp"
#include "desktop/domain/provider/entity/provider_info.hpp"

// What the system knows about a model from its id alone: OpenCode metadata, vision support of
// ACP agent models, context windows and the serving provider. Pure functions over static tables.
namespace zentova::domain {

struct OpenCodeModelMetadata {
  std::string_view id;
  std::string_view display_name;
  bool supports_vision;
  bool is_free;
};

std::span<const OpenCodeModelMetadata> opencode_model_metadata_table();

// One model id with its optional window, copied from a model list.
struct ModelEntry {
  std::string id;
  std::optional<std::uint32_t> context_window;
};

class ModelRegistry {
 public:
  explicit ModelRegistry(const std::vector<ModelInfo>& models);
  // The first entry whose id equals `model_id` exactly.
  const ModelEntry* find(std::string_view model_id) const;

 private:
  std::vector<ModelEntry> entries_;
};

std::string canonical_opencode_model_id(std::string_view model_id);
const OpenCodeModelMetadata* opencode_model_metadata(std::string_view model_id);
bool opencode_model_is_free(std::string_view model_id);
std::vector<ModelInfo> default_opencode_models();
bool acp_model_supports_vision(std::string_view model_id);
std::optional<std::uint32_t> infer_model_context_window(std::string_view model_id);
std::optional<std::uint32_t> resolve_model_context_window(const std::vector<ModelInfo>& models,
                                                          std::string_view model_id);
ProviderId infer_provider_id_from_model_id(std::string_view model_id);

}  // namespace zentova::domain
