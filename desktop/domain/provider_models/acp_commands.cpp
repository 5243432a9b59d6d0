#include "desktop/domain/provider_models/acp_commands.hpp"

#include <algorithm>
#include <array>

#include "core/text/text.hpp"

namespace zentova::domain {

namespace {

struct LegacyForm {
  std::string_view form;
  std::string_view replacement;
};

constexpr std::array<LegacyForm, 10> kLegacyForms = {{
    {"npx codex-acp", "codex-acp"},
    {"npx -y codex-acp", "codex-acp"},
    {"npx kiro-cli acp", "kiro-cli acp"},
    {"npx -y kiro-cli acp", "kiro-cli acp"},
    {"npx opencode-ai acp", "opencode acp"},
    {"npx -y opencode-ai acp", "opencode acp"},
    {"npx @zed-industries/claude-agent-acp", "claude-agent-acp"},
    {"npx -y @zed-industries/claude-agent-acp", "claude-agent-acp"},
    {"npx @agentclientprotocol/claude-agent-acp", "claude-agent-acp"},
    {"npx -y @agentclientprotocol/claude-agent-acp", "claude-agent-acp"},
}};

constexpr std::array<LegacyForm, 3> kManagedInstalls = {{
    {"/.zentova/tools/bin/codex-acp", "codex-acp"},
    {"/.zentova/tools/bin/claude-agent-acp", "claude-agent-acp"},
    {"/.zentova/tools/bin/opencode", "opencode acp"},
}};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const AcpRuntimeSpec* matching_spec(std::optional<std::string_view> command) {
  if (!command || core::is_blank(*command)) return nullptr;
  const std::string_view trimmed = core::trim_view(*command);
  for (const auto& spec : acp_runtime_specs()) {
    if (command_matches_spec(trimmed, spec)) return &spec;
  }
  return nullptr;
}

}  // namespace

bool is_opencode_acp_command(std::string_view command) {
  std::string text = core::ascii_lower(core::trim_view(command));
  std::erase(text, '"');
  std::erase(text, '\'');
  constexpr std::string_view kTail = "opencode acp";
  if (text.starts_with(kTail)) return true;
  for (std::string_view marker : {" opencode acp", "/opencode acp", "\\opencode acp"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool command_matches_spec(std::string_view command, const AcpRuntimeSpec& spec) {
  if (spec.preset == AcpPreset::OpenCode) return is_opencode_acp_command(command);
  const std::string lower = core::ascii_lower(core::trim_view(command));
  if (lower.empty()) return false;
  for (std::string_view name : spec.command_names) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> normalize_acp_command_for_preset(std::optional<std::string> command,
                                                            std::string_view preset_id) {
  std::optional<std::string> normalized;
  if (command && !core::is_blank(*command)) {
    std::string trimmed = core::trim(*command);
    for (const auto& legacy : kLegacyForms) {
      if (core::ascii_iequals(trimmed, legacy.form)) {
        normalized = std::string(legacy.replacement);
        break;
      }
    }
    if (!normalized) {
      std::string slashed = trimmed;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      for (const auto& managed : kManagedInstalls) {
        if (ends_with(slashed, managed.form)) {
          normalized = std::string(managed.replacement);
          break;
        }
      }
    }
    if (!normalized) normalized = std::move(trimmed);
  }

  const auto preset = acp_preset_from_preset_id(preset_id).value_or(AcpPreset::Codex);
  if (preset == AcpPreset::Generic) return normalized;
  bool foreign = !normalized.has_value();
  if (!foreign) {
    for (const auto& spec : acp_runtime_specs()) {
      if (spec.preset != preset && command_matches_spec(*normalized, spec)) foreign = true;
    }
  }
  if (foreign) return std::string(acp_runtime_spec(preset).default_command);
  return normalized;
}

std::optional<std::string_view> infer_acp_preset_id_from_command_line(
    std::optional<std::string_view> command) {
  const AcpRuntimeSpec* spec = matching_spec(command);
  if (!spec) return std::nullopt;
  return spec->id;
}

std::string_view default_acp_agent_name_for_command_line(std::optional<std::string_view> command) {
  const AcpRuntimeSpec* spec = matching_spec(command);
  return spec ? spec->agent_name : "ACP Agent";
}

}  // namespace zentova::domain
