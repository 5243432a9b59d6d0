#include "desktop/domain/provider_models/acp_presets.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::domain {

namespace {

constexpr std::array<std::string_view, 5> kClaudeModelIds = {"default", "sonnet", "opus", "haiku",
                                                             "fable"};
constexpr std::array<std::string_view, 1> kClaudePrefixes = {"claude-"};
constexpr std::array<std::string_view, 4> kClaudeCommands = {
    "claude-agent-acp", "@zed-industries/claude-agent-acp", "@agentclientprotocol/claude-agent-acp",
    "claude-acp"};
constexpr std::array<std::string_view, 1> kKiroModelIds = {"auto"};
constexpr std::array<std::string_view, 1> kKiroPrefixes = {"kiro-"};
constexpr std::array<std::string_view, 1> kKiroCommands = {"kiro-cli"};
constexpr std::array<std::string_view, 10> kOpenCodeModelIds = {
    "opencode/mimo-v2.5-free",         "opencode/big-pickle",
    "opencode/north-mini-code-free",   "opencode/nemotron-3-ultra-free",
    "opencode/deepseek-v4-flash-free", "opencode/minimax-m2.5-free",
    "opencode/mimo-v2-pro-free",       "opencode/mimo-v2-omni-free",
    "opencode/nemotron-3-super-free",  "opencode/trinity-large-preview-free"};
constexpr std::array<std::string_view, 1> kOpenCodePrefixes = {"opencode/"};
constexpr std::array<std::string_view, 1> kCodexPrefixes = {"gpt-"};
constexpr std::array<std::string_view, 1> kCodexCommands = {"codex-acp"};

const std::array<AcpRuntimeSpec, 4> kSpecs = {{
    {"claude", kClaudeModelIds, kClaudePrefixes, kClaudeCommands, "claude-agent-acp",
     "claude-sonnet-4-5-20250929", "Claude Agent", AcpPreset::Claude},
    {"kiro", kKiroModelIds, kKiroPrefixes, kKiroCommands, "kiro-cli acp", "auto", "Kiro Agent",
     AcpPreset::Kiro},
    {"opencode",
     kOpenCodeModelIds,
     kOpenCodePrefixes,
     {},
     "opencode acp",
     "opencode/mimo-v2.5-free",
     "OpenCode Agent",
     AcpPreset::OpenCode},
    {"codex", {}, kCodexPrefixes, kCodexCommands, "codex-acp", "", "Codex Agent", AcpPreset::Codex},
}};

constexpr std::string_view kCatalogDocument = R"json({
  "schemaVersion": 1,
  "runtimePreset": "codex",
  "defaultModelId": "gpt-5.5",
  "aliases": {
    "acp-agent": "gpt-5.5",
    "codex-agent": "gpt-5.5"
  },
  "activeModels": [
    {
      "id": "gpt-5.5",
      "name": "GPT-5.5",
      "description": "Frontier model for complex coding, research, and real-world work.",
      "thinkingEfforts": ["low", "medium", "high", "xhigh"],
      "supportsImageGeneration": true,
      "codexRuntimeContextWindowTokens": 400000,
      "contextWindowSource": "openai_codex_release_notes",
      "apiReferenceContextWindowTokens": 1050000,
      "apiReferenceContextWindowSource": "openai_api_reference"
    },
    {
      "id": "gpt-5.2",
      "name": "GPT-5.2",
      "description": "Optimized for professional work and long-running agents.",
      "thinkingEfforts": ["low", "medium", "high", "xhigh"]
    },
    {
      "id": "gpt-5.4",
      "name": "GPT-5.4",
      "description": "Strong model for everyday coding.",
      "thinkingEfforts": ["low", "medium", "high", "xhigh"],
      "codexRuntimeContextWindowTokens": 272000,
      "contextWindowSource": "openai_codex_release_notes",
      "apiReferenceContextWindowTokens": 1050000,
      "apiReferenceContextWindowSource": "openai_api_reference"
    },
    {
      "id": "gpt-5.4-mini",
      "name": "GPT-5.4 Mini",
      "description": "Small, fast, and cost-efficient model for simpler coding tasks.",
      "thinkingEfforts": ["low", "medium", "high", "xhigh"]
    },
    {
      "id": "gpt-5.3-codex-spark",
      "name": "GPT-5.3 Codex Spark",
      "description": "Fast Codex Spark preset for quick coding iterations.",
      "thinkingEfforts": ["low", "medium", "high", "xhigh"],
      "codexRuntimeContextWindowTokens": 128000,
      "contextWindowSource": "openai_codex_release_notes"
    },
    {
      "id": "gpt-5.1-codex",
      "name": "GPT-5.1 Codex",
      "description": "Codex-optimized coding model.",
      "thinkingEfforts": ["low", "medium", "high", "xhigh"]
    },
    {
      "id": "gpt-5.1-codex-max",
      "name": "GPT-5.1 Codex Max",
      "description": "Deep reasoning Codex preset for larger coding tasks.",
      "thinkingEfforts": ["low", "medium", "high", "xhigh"]
    },
    {
      "id": "gpt-5-codex",
      "name": "GPT-5 Codex",
      "description": "Stable GPT-5 Codex coding model.",
      "thinkingEfforts": ["low", "medium", "high"]
    },
    {
      "id": "gpt-5-codex-mini",
      "name": "GPT-5 Codex Mini",
      "description": "Cheaper, lighter GPT-5 Codex preset.",
      "thinkingEfforts": ["medium", "high"]
    }
  ]
}
)json";

std::string lower_trimmed(std::string_view text) {
  return core::ascii_lower(core::trim_view(text));
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::uint32_t> read_u32(const core::Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(number);
  }
  const auto number = value.get<std::int64_t>();
  if (number < 0 || number > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::optional<AcpContextWindowSource> read_source(const core::Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "openai_codex_release_notes") return AcpContextWindowSource::OpenaiCodexReleaseNotes;
  if (text == "openai_api_reference") return AcpContextWindowSource::OpenaiApiReference;
  return std::nullopt;
}

// Reads one optional member: absent or null is fine, any other value must read.
template <class T, class Reader>
bool read_optional(const core::Json& object, const char* key, std::optional<T>& out,
                   Reader reader) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  out = reader(*found);
  return out.has_value();
}

std::optional<AcpModelDescriptor> read_descriptor(const core::Json& value) {
  if (!value.is_object()) return std::nullopt;
  AcpModelDescriptor model;
  for (const char* key : {"id", "name", "description"}) {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
  }
  model.id = value["id"].get<std::string>();
  model.name = value["name"].get<std::string>();
  model.description = value["description"].get<std::string>();
  if (auto found = value.find("supportsImageGeneration");
      found != value.end() && !found->is_null()) {
    if (!found->is_boolean()) return std::nullopt;
    model.supports_image_generation = found->get<bool>();
  }
  if (!read_optional(value, "codexRuntimeContextWindowTokens",
                     model.codex_runtime_context_window_tokens, read_u32) ||
      !read_optional(value, "contextWindowSource", model.context_window_source, read_source) ||
      !read_optional(value, "apiReferenceContextWindowTokens",
                     model.api_reference_context_window_tokens, read_u32) ||
      !read_optional(value, "apiReferenceContextWindowSource",
                     model.api_reference_context_window_source, read_source)) {
    return std::nullopt;
  }
  return model;
}

// The default model of a preset id as a static text; the catalogue default for Codex and
// for unrecognised ids.
std::string_view preset_default_model(std::optional<AcpPreset> preset) {
  if (!preset) return acp_codex_model_catalog().default_model_id;
  switch (*preset) {
    case AcpPreset::Claude:
    case AcpPreset::Kiro:
    case AcpPreset::OpenCode:
      return acp_runtime_spec(*preset).default_model_id;
    case AcpPreset::Generic:
      return "auto";
    case AcpPreset::Codex:
      break;
  }
  return acp_codex_model_catalog().default_model_id;
}

bool is_codex_blocked_id(std::string_view trimmed) {
  return core::ascii_iequals(trimmed, "gpt-5.3-codex") ||
         core::ascii_iequals(trimmed, "gpt-5.1-codex-mini");
}

}  // namespace

std::string_view acp_preset_id(AcpPreset preset) {
  switch (preset) {
    case AcpPreset::Codex:
      return "codex";
    case AcpPreset::Claude:
      return "claude";
    case AcpPreset::Kiro:
      return "kiro";
    case AcpPreset::OpenCode:
      return "opencode";
    case AcpPreset::Generic:
      return "generic";
  }
  return "generic";
}

std::span<const AcpRuntimeSpec> acp_runtime_specs() { return kSpecs; }

const AcpRuntimeSpec& acp_runtime_spec(AcpPreset preset) {
  for (const auto& spec : kSpecs) {
    if (spec.preset == preset) return spec;
  }
  return kSpecs.back();
}

std::span<const std::string_view> opencode_model_ids() { return kOpenCodeModelIds; }

std::string_view acp_codex_model_catalog_document() { return kCatalogDocument; }

std::optional<AcpCodexModelCatalogConfig> read_acp_codex_model_catalog(std::string_view document,
                                                                       std::string* error) {
  auto set_error = [&](std::string text) {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  constexpr const char* kInvalid = "acpCodexModelCatalog.config.json must be valid JSON";
  auto parsed = core::parse_json(document, core::JsonMode::Strict);
  if (!parsed || !parsed->is_object()) return set_error(kInvalid);
  const core::Json& root = *parsed;
  AcpCodexModelCatalogConfig config;
  auto version = root.find("schemaVersion");
  auto preset = root.find("runtimePreset");
  auto default_id = root.find("defaultModelId");
  auto models = root.find("activeModels");
  if (version == root.end() || preset == root.end() || default_id == root.end() ||
      models == root.end()) {
    return set_error(kInvalid);
  }
  auto version_number = read_u32(*version);
  if (!version_number || *version_number > 255 || !preset->is_string() ||
      !default_id->is_string() || !models->is_array()) {
    return set_error(kInvalid);
  }
  config.schema_version = static_cast<std::uint8_t>(*version_number);
  config.runtime_preset = preset->get<std::string>();
  config.default_model_id = default_id->get<std::string>();
  for (const auto& entry : *models) {
    auto model = read_descriptor(entry);
    if (!model) return set_error(kInvalid);
    config.active_models.push_back(std::move(*model));
  }

  if (config.schema_version != 1) {
    return set_error("Codex ACP model catalog schemaVersion must be 1");
  }
  if (config.runtime_preset != "codex") {
    return set_error("Codex ACP model catalog runtimePreset must be codex");
  }
  if (config.active_models.empty()) {
    return set_error("Codex ACP model catalog must contain activeModels");
  }
  std::set<std::string> seen;
  for (const auto& model : config.active_models) {
    if (!seen.insert(core::ascii_lower(model.id)).second) {
      return set_error("Codex ACP active model catalog contains duplicate id " + model.id);
    }
    if (model.codex_runtime_context_window_tokens) {
      if (*model.codex_runtime_context_window_tokens == 0) {
        return set_error("Codex ACP model " + model.id +
                         " runtime context window must be positive");
      }
      if (!model.context_window_source) {
        return set_error("Codex ACP model " + model.id +
                         " runtime context window must include contextWindowSource");
      }
    }
    if (model.api_reference_context_window_tokens) {
      if (*model.api_reference_context_window_tokens == 0) {
        return set_error("Codex ACP model " + model.id +
                         " API reference context window must be positive");
      }
      if (!model.api_reference_context_window_source) {
        return set_error("Codex ACP model " + model.id +
                         " API reference context window must include "
                         "apiReferenceContextWindowSource");
      }
    }
  }
  if (!seen.contains(core::ascii_lower(config.default_model_id))) {
    return set_error("Codex ACP defaultModelId must exist in activeModels");
  }
  return config;
}

const AcpCodexModelCatalogConfig& acp_codex_model_catalog() {
  // Function-local statics are built once, also under concurrent first use.
  static const AcpCodexModelCatalogConfig catalog = [] {
    std::string error;
    auto config = read_acp_codex_model_catalog(kCatalogDocument, &error);
    if (!config) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return std::move(*config);
  }();
  return catalog;
}

std::optional<AcpPreset> acp_preset_from_preset_id(std::string_view preset_id) {
  const std::string_view trimmed = core::trim_view(preset_id);
  for (AcpPreset preset : {AcpPreset::Codex, AcpPreset::Claude, AcpPreset::Kiro,
                           AcpPreset::OpenCode, AcpPreset::Generic}) {
    if (core::ascii_iequals(trimmed, acp_preset_id(preset))) return preset;
  }
  return std::nullopt;
}

std::string_view default_acp_command_for_preset(std::string_view preset_id) {
  auto preset = acp_preset_from_preset_id(preset_id);
  if (preset == AcpPreset::Generic) return "";
  return acp_runtime_spec(preset.value_or(AcpPreset::Codex)).default_command;
}

std::string_view default_acp_model_id_for_preset(std::string_view preset_id) {
  return preset_default_model(acp_preset_from_preset_id(preset_id));
}

std::string_view default_acp_agent_name_for_preset(std::string_view preset_id) {
  auto preset = acp_preset_from_preset_id(preset_id);
  if (preset == AcpPreset::Generic) return "Generic ACP Agent";
  return acp_runtime_spec(preset.value_or(AcpPreset::Codex)).agent_name;
}

std::string normalize_acp_model_id(std::string_view model_id) {
  const std::string_view trimmed = core::trim_view(model_id);
  if (trimmed.empty() || core::ascii_iequals(trimmed, "codex-agent") ||
      core::ascii_iequals(trimmed, "acp-agent")) {
    return acp_codex_model_catalog().default_model_id;
  }
  return std::string(trimmed);
}

const AcpModelDescriptor* acp_codex_model_descriptor(std::string_view model_id) {
  const std::string normalized = normalize_acp_model_id(model_id);
  for (const auto& model : acp_codex_model_catalog().active_models) {
    if (core::ascii_iequals(model.id, normalized)) return &model;
  }
  return nullptr;
}

bool is_static_claude_acp_model_id(std::string_view model_id) {
  std::string lower = lower_trimmed(model_id);
  if (core::scalar_count(lower) >= 7 && starts_with(lower, "claude-")) return true;
  std::string_view rest = lower;
  const auto bracket = rest.rfind('[');
  if (bracket != std::string_view::npos && ends_with(rest, "m]") && rest.size() >= bracket + 3) {
    const std::string_view digits = rest.substr(bracket + 1, rest.size() - bracket - 3);
    bool all_digits = true;
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) rest = rest.substr(0, bracket);
  }
  for (std::string_view alias : kClaudeModelIds) {
    if (rest == alias) return true;
  }
  return false;
}

std::optional<AcpPreset> acp_preset_from_model_id(std::string_view model_id) {
  if (core::trim_view(model_id).empty()) return std::nullopt;
  const std::string lower = core::ascii_lower(normalize_acp_model_id(model_id));
  if (is_static_claude_acp_model_id(lower)) return AcpPreset::Claude;
  for (const auto& spec : kSpecs) {
    for (std::string_view id : spec.model_ids) {
      if (core::ascii_iequals(lower, id)) return spec.preset;
    }
    for (std::string_view prefix : spec.model_id_prefixes) {
      if (starts_with(lower, prefix)) return spec.preset;
    }
  }
  if (lower.find("codex") != std::string::npos) return std::nullopt;
  return AcpPreset::Kiro;
}

std::string_view infer_acp_preset_id_from_model_id(std::string_view model_id) {
  const std::string lower = lower_trimmed(model_id);
  if (starts_with(lower, "opencode/")) return "opencode";
  if (starts_with(lower, "kiro-") || lower == "kiro" || lower == "auto") return "kiro";
  if (is_static_claude_acp_model_id(lower)) return "claude";
  return "codex";
}

bool is_acp_model_id_allowed_for_preset(std::string_view model_id, std::string_view preset_id) {
  const auto preset = acp_preset_from_preset_id(preset_id);
  const auto from_model = acp_preset_from_model_id(model_id);
  switch (preset.value_or(AcpPreset::Codex)) {
    case AcpPreset::Generic:
      return true;
    case AcpPreset::Claude:
      return is_static_claude_acp_model_id(model_id) || from_model == AcpPreset::Claude;
    case AcpPreset::Kiro:
      return from_model == AcpPreset::Kiro;
    case AcpPreset::OpenCode:
      return from_model == AcpPreset::OpenCode;
    case AcpPreset::Codex:
      break;
  }
  if (is_codex_blocked_id(core::trim_view(model_id))) return false;
  return from_model == AcpPreset::Codex;
}

bool is_acp_runtime_discovered_model_id_allowed_for_preset(std::string_view model_id,
                                                           std::string_view preset_id) {
  if (acp_preset_from_preset_id(preset_id) != AcpPreset::Claude) {
    return is_acp_model_id_allowed_for_preset(model_id, preset_id);
  }
  const std::string lower = lower_trimmed(model_id);
  if (lower.empty() || lower == "codex-agent" || lower == "acp-agent" || lower == "auto") {
    return false;
  }
  if (starts_with(lower, "gpt-") || starts_with(lower, "kiro-") ||
      starts_with(lower, "opencode/") || lower.find("codex") != std::string::npos) {
    return false;
  }
  return true;
}

std::string normalize_acp_model_id_for_preset(std::string_view model_id,
                                              std::string_view preset_id) {
  const auto preset = acp_preset_from_preset_id(preset_id);
  if (core::trim_view(model_id).empty()) return std::string(preset_default_model(preset));
  std::string normalized = normalize_acp_model_id(model_id);
  switch (preset.value_or(AcpPreset::Codex)) {
    case AcpPreset::Generic:
      return normalized;
    case AcpPreset::Claude:
    case AcpPreset::Kiro:
    case AcpPreset::OpenCode:
      if (is_acp_model_id_allowed_for_preset(normalized, acp_preset_id(*preset))) {
        return normalized;
      }
      return std::string(preset_default_model(preset));
    case AcpPreset::Codex:
      break;
  }
  if (is_codex_blocked_id(core::trim_view(normalized))) {
    return acp_codex_model_catalog().default_model_id;
  }
  if (is_acp_model_id_allowed_for_preset(normalized, "codex")) return normalized;
  return acp_codex_model_catalog().default_model_id;
}

std::string normalize_acp_model_id_for_preset_with_trusted_runtime_discovery(
    std::string_view model_id, std::string_view preset_id,
    std::optional<std::string_view> reported_model_id) {
  std::string normalized = normalize_acp_model_id(model_id);
  if (normalized.empty()) {
    return std::string(preset_default_model(acp_preset_from_preset_id(preset_id)));
  }
  if (reported_model_id) {
    const std::string reported = normalize_acp_model_id(*reported_model_id);
    if (!reported.empty() && reported == normalized &&
        is_acp_runtime_discovered_model_id_allowed_for_preset(normalized, preset_id)) {
      return normalized;
    }
  }
  return normalize_acp_model_id_for_preset(normalized, preset_id);
}

bool is_acp_codex_catalog_model_id(std::string_view model_id) {
  for (const auto& model : acp_codex_model_catalog().active_models) {
    if (core::ascii_iequals(model_id, model.id)) return true;
  }
  return false;
}

}  // namespace zentova::domain
