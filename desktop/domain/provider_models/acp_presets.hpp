#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Static knowledge about outside coding agents spoken to over ACP: presets, their records, the
// Codex model catalogue compiled into the program and the model-id rules. Pure functions; none
// reports an error.
namespace zentova::domain {

enum class AcpPreset { Codex, Claude, Kiro, OpenCode, Generic };

// "codex", "claude", "kiro", "opencode", "generic".
std::string_view acp_preset_id(AcpPreset preset);

struct AcpRuntimeSpec {
  std::string_view id;
  std::span<const std::string_view> model_ids;
  std::span<const std::string_view> model_id_prefixes;
  std::span<const std::string_view> command_names;
  std::string_view default_command;
  std::string_view default_model_id;
  std::string_view agent_name;
  AcpPreset preset;
};

// claude, kiro, opencode, codex, in this order; scans take the first record that matches.
std::span<const AcpRuntimeSpec> acp_runtime_specs();
const AcpRuntimeSpec& acp_runtime_spec(AcpPreset preset);  // not for Generic

// The ten OpenCode model ids, in order.
std::span<const std::string_view> opencode_model_ids();

enum class AcpContextWindowSource { OpenaiCodexReleaseNotes, OpenaiApiReference };

struct AcpModelDescriptor {
  std::string id;
  std::string name;
  std::string description;
  bool supports_image_generation = false;
  std::optional<std::uint32_t> codex_runtime_context_window_tokens;
  std::optional<AcpContextWindowSource> context_window_source;
  std::optional<std::uint32_t> api_reference_context_window_tokens;
  std::optional<AcpContextWindowSource> api_reference_context_window_source;
};

struct AcpCodexModelCatalogConfig {
  std::uint8_t schema_version = 0;
  std::string runtime_preset;
  std::string default_model_id;
  std::vector<AcpModelDescriptor> active_models;
};

// The text of "acpCodexModelCatalog.config.json" as compiled into the program.
std::string_view acp_codex_model_catalog_document();

// Reads and checks a catalogue document; the error is the check's message.
std::optional<AcpCodexModelCatalogConfig> read_acp_codex_model_catalog(std::string_view document,
                                                                       std::string* error);

// The process-wide catalogue, built and checked once on first use. A failed check of the
// compiled-in document stops the process with its message.
const AcpCodexModelCatalogConfig& acp_codex_model_catalog();

std::optional<AcpPreset> acp_preset_from_preset_id(std::string_view preset_id);
std::optional<AcpPreset> acp_preset_from_model_id(std::string_view model_id);

std::string_view default_acp_command_for_preset(std::string_view preset_id);
std::string_view default_acp_model_id_for_preset(std::string_view preset_id);
std::string_view default_acp_agent_name_for_preset(std::string_view preset_id);

const AcpModelDescriptor* acp_codex_model_descriptor(std::string_view model_id);
// Whether `model_id` equals, ignoring case, the id of an active catalogue model (no folding).
bool is_acp_codex_catalog_model_id(std::string_view model_id);
std::string normalize_acp_model_id(std::string_view model_id);
bool is_static_claude_acp_model_id(std::string_view model_id);
std::string_view infer_acp_preset_id_from_model_id(std::string_view model_id);
bool is_acp_model_id_allowed_for_preset(std::string_view model_id, std::string_view preset_id);
bool is_acp_runtime_discovered_model_id_allowed_for_preset(std::string_view model_id,
                                                           std::string_view preset_id);
std::string normalize_acp_model_id_for_preset(std::string_view model_id,
                                              std::string_view preset_id);
std::string normalize_acp_model_id_for_preset_with_trusted_runtime_discovery(
    std::string_view model_id, std::string_view preset_id,
    std::optional<std::string_view> reported_model_id);

}  // namespace zentova::domain
