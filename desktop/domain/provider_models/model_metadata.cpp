#include "desktop/domain/provider_models/model_metadata.hpp"

#include <array>

#include "core/text/text.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"

namespace zentova::domain {

namespace {

constexpr std::array<OpenCodeModelMetadata, 10> kOpenCodeMetadata = {{
    {"opencode/mimo-v2.5-free", "MiMo V2.5 Free", true, true},
    {"opencode/big-pickle", "Big Pickle", false, true},
    {"opencode/north-mini-code-free", "North Mini Code Free", false, true},
    {"opencode/nemotron-3-ultra-free", "Nemotron 3 Ultra Free", false, true},
    {"opencode/deepseek-v4-flash-free", "DeepSeek V4 Flash Free", false, true},
    {"opencode/minimax-m2.5-free", "MiniMax M2.5 Free", false, true},
    {"opencode/mimo-v2-pro-free", "MiMo V2 Pro Free", false, true},
    {"opencode/mimo-v2-omni-free", "MiMo V2 Omni Free", true, true},
    {"opencode/nemotron-3-super-free", "Nemotron 3 Super Free", false, true},
    {"opencode/trinity-large-preview-free", "Trinity Large Preview Free", false, true},
}};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The id without a leading "opencode/" when the id is longer than that prefix.
std::string_view without_opencode_prefix(std::string_view id) {
  if (id.size() > 9 && core::ascii_istarts_with(id, "opencode/")) return id.substr(9);
  return id;
}

}  // namespace

std::span<const OpenCodeModelMetadata> opencode_model_metadata_table() { return kOpenCodeMetadata; }

ModelRegistry::ModelRegistry(const std::vector<ModelInfo>& models) {
  entries_.reserve(models.size());
  for (const auto& model : models) entries_.push_back({model.id, model.context_window});
}

const ModelEntry* ModelRegistry::find(std::string_view model_id) const {
  for (const auto& entry : entries_) {
    if (entry.id == model_id) return &entry;
  }
  return nullptr;
}

std::string canonical_opencode_model_id(std::string_view model_id) {
  const std::string_view trimmed = core::trim_view(model_id);
  if (trimmed.empty()) return {};
  if (trimmed.size() > 8 && core::ascii_istarts_with(trimmed, "opencode/")) {
    return std::string(trimmed);
  }
  return "opencode/" + std::string(trimmed);
}

const OpenCodeModelMetadata* opencode_model_metadata(std::string_view model_id) {
  const std::string canonical = canonical_opencode_model_id(model_id);
  for (const auto& record : kOpenCodeMetadata) {
    if (core::ascii_iequals(record.id, canonical)) return &record;
  }
  return nullptr;
}

bool opencode_model_is_free(std::string_view model_id) {
  if (const auto* record = opencode_model_metadata(model_id)) return record->is_free;
  const std::string lower = core::ascii_lower(canonical_opencode_model_id(model_id));
  return lower == "opencode/big-pickle" || lower.ends_with("-free");
}

std::vector<ModelInfo> default_opencode_models() {
  std::vector<ModelInfo> models;
  for (std::string_view id : opencode_model_ids()) {
    const std::string_view short_id = without_opencode_prefix(id);
    const auto* record = opencode_model_metadata(id);
    // Every built-in id has a record; an id without one is shown as its bare id.
    ModelInfo model(std::string(id), std::string(record ? record->display_name : short_id));
    model.description = "Built-in OpenCode Zen free-model fallback.";
    model.context_window = infer_model_context_window(short_id);
    model.supports_tools = true;
    model.supports_vision = record && record->supports_vision;
    model.supports_image_generation = false;
    model.is_free = opencode_model_is_free(id);
    models.push_back(std::move(model));
  }
  return models;
}

bool acp_model_supports_vision(std::string_view model_id) {
  const std::string normalized = normalize_acp_model_id(model_id);
  const std::string lower = core::ascii_lower(core::trim_view(normalized));
  if (lower == "auto" || lower == "kiro" || lower.starts_with("kiro-")) return true;
  const auto preset = acp_preset_from_model_id(lower);
  if (preset == AcpPreset::Claude) return true;
  if (preset == AcpPreset::OpenCode) {
    const auto* record = opencode_model_metadata(lower);
    return record && record->supports_vision;
  }
  return is_acp_codex_catalog_model_id(normalized);
}

std::optional<std::uint32_t> infer_model_context_window(std::string_view model_id) {
  const std::string_view trimmed = core::trim_view(model_id);
  if (trimmed.empty()) return std::nullopt;
  std::string lower = core::ascii_lower(trimmed);
  std::string_view l = lower;
  if (l.size() >= 9 && l.starts_with("opencode/")) l.remove_prefix(9);

  if (l == "apple-system-language-model") return 4096;
  if (l.starts_with("kimi-k2.")) return 256000;
  if (l.starts_with("moonshot-v1-128k")) return 128000;
  if (l.starts_with("moonshot-v1-32k")) return 32000;
  if (l.starts_with("moonshot-v1-8k")) return 8000;
  if (contains(l, "gpt-4.1")) return 1000000;
  if (l == "gpt-5.5" || l.starts_with("gpt-5.5-")) return 1050000;
  if (l == "gpt-5.4" || (l.starts_with("gpt-5.4-") && !l.starts_with("gpt-5.4-mini") &&
                         !l.starts_with("gpt-5.4-nano"))) {
    return 1050000;
  }
  if (contains(l, "gpt-5")) return 400000;
  if (contains(l, "claude-opus-4-8") || contains(l, "claude-opus-4-7") ||
      contains(l, "claude-opus-4-6") || contains(l, "claude-sonnet-4-6")) {
    return 1000000;
  }
  if (contains(l, "claude")) return 200000;
  if (contains(l, "gpt-4o") || contains(l, "gpt-4-turbo") || l.starts_with("gpt-4")) return 128000;
  if (l.starts_with("o1") || l.starts_with("o3") || l.starts_with("o4")) return 200000;
  if (contains(l, "llama") || contains(l, "deepseek") || contains(l, "qwen")) return 128000;
  return std::nullopt;
}

std::optional<std::uint32_t> resolve_model_context_window(const std::vector<ModelInfo>& models,
                                                          std::string_view model_id) {
  const ModelRegistry registry(models);
  const ModelEntry* entry = registry.find(model_id);
  if (entry && entry->context_window) return entry->context_window;
  return infer_model_context_window(model_id);
}

ProviderId infer_provider_id_from_model_id(std::string_view model_id) {
  const std::string_view t = core::trim_view(model_id);
  if (core::ascii_iequals(t, "acp-agent") || core::ascii_iequals(t, "codex-agent") ||
      core::ascii_istarts_with(t, "opencode/") || is_acp_codex_catalog_model_id(t)) {
    return ProviderId::acp();
  }
  if (contains(t, ".anthropic.") || contains(t, ".amazon.") || contains(t, ".meta.")) {
    return ProviderId::bedrock();
  }
  if (t.starts_with("gpt-") || t.starts_with("o1") || t.starts_with("o3")) {
    return ProviderId::openai();
  }
  if (t.starts_with("kimi-") || t.starts_with("moonshot-v1")) return ProviderId::kimi();
  if (t == "apple-system-language-model") return ProviderId::apple_foundation_models();
  if (t.starts_with("claude-")) return ProviderId::anthropic();
  return ProviderId::bedrock();
}

}  // namespace zentova::domain
