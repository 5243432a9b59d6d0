#include "desktop/infrastructure/settings/default_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "desktop/domain/provider_models/acp_presets.hpp"

namespace zentova::infra {
namespace {

std::mutex& resolver_mutex() {
  static std::mutex mutex;
  return mutex;
}

CommandPathResolver& resolver_slot() {
  static CommandPathResolver resolver;
  return resolver;
}

// An executable regular file named `command` in one of the PATH entries.
std::optional<std::string> search_path_entries(std::string_view command,
                                               std::optional<std::string_view> path_var) {
  if (command.empty()) return std::nullopt;
  auto executable = [](const std::string& candidate) {
    struct stat info;
    return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
  };
  if (command.find('/') != std::string_view::npos) {
    std::string candidate(command);
    return executable(candidate) ? std::optional<std::string>(candidate) : std::nullopt;
  }
  if (!path_var) return std::nullopt;
  std::string_view rest = *path_var;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) {
      std::string candidate = std::string(entry) + "/" + std::string(command);
      if (executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

struct AgentProbeRow {
  const char* command;
  const char* preset;
  const char* model_override;  // null: the preset's own default model
};

constexpr AgentProbeRow kAgentProbe[] = {
    {"codex-acp", "codex", nullptr},
    {"claude-agent-acp", "claude", "claude-haiku-4-5-20251001"},
    {"kiro-cli", "kiro", nullptr},
    {"opencode", "opencode", nullptr},
};

}  // namespace

void set_command_path_resolver(CommandPathResolver resolver) {
  std::lock_guard lock(resolver_mutex());
  resolver_slot() = std::move(resolver);
}

std::optional<std::string> resolve_command_path_with_path_var(
    std::string_view command, std::optional<std::string_view> path_var) {
  CommandPathResolver resolver;
  {
    std::lock_guard lock(resolver_mutex());
    resolver = resolver_slot();
  }
  if (resolver) return resolver(command, path_var);
  return search_path_entries(command, path_var);
}

core::Json default_command_palette_settings() {
  return core::Json{{"search",
                     {{"consentState", "unknown"},
                      {"includeHiddenFiles", false},
                      {"providers", {{"files", true}, {"applications", true}}},
                      {"roots", core::Json::array()}}}};
}

core::Json default_spotlight_experiments() {
  return core::Json{
      {"shell", false}, {"fileSearch", true}, {"liveIndex", false}, {"extensions", false}};
}

core::Json default_app_settings_base() {
  auto parsed = core::parse_json(kDefaultAppSettingsText, core::JsonMode::Value);
  if (!parsed || !parsed->is_object()) {
    std::fputs("default app settings JSON must be valid\n", stderr);
    std::abort();
  }
  core::Json settings = std::move(*parsed);
  settings["experimentalZentovaGuide"] = false;
  settings["commandPalette"] = default_command_palette_settings();
  settings["experimentalSpotlight"] = default_spotlight_experiments();

  const char* raw_path = std::getenv("PATH");
  const std::optional<std::string_view> path_var =
      raw_path ? std::optional<std::string_view>(raw_path) : std::nullopt;
  const AgentProbeRow* chosen = nullptr;
  for (const auto& row : kAgentProbe) {
    // Every lookup runs, as the resolver may record what it found.
    const bool found = resolve_command_path_with_path_var(row.command, path_var).has_value();
    if (found && chosen == nullptr) chosen = &row;
  }
  if (chosen == nullptr) {
    settings["modelProvider"] = "anthropic";
    return settings;
  }
  settings["modelProvider"] = "acp";
  settings["acpAgentPreset"] = chosen->preset;
  settings["acpAgentName"] = std::string(domain::default_acp_agent_name_for_preset(chosen->preset));
  settings["acpModelId"] =
      chosen->model_override ? std::string(chosen->model_override)
                             : std::string(domain::default_acp_model_id_for_preset(chosen->preset));
  settings["acpCommand"] = std::string(domain::default_acp_command_for_preset(chosen->preset));
  return settings;
}

core::Json default_onboarding_settings() {
  core::Json onboarding = core::Json::object();
  onboarding["completed"] = false;
  onboarding["completedAt"] = nullptr;
  onboarding["seenAt"] = nullptr;
  onboarding["displayName"] = nullptr;
  onboarding["workTypes"] = core::Json::array();
  onboarding["skippedSetup"] =
      core::Json{{"ai", false}, {"computerControl", false}, {"google", false}, {"memory", false}};
  return onboarding;
}

core::Json default_zentova_voice_settings() {
  core::Json base = default_app_settings_base();
  auto it = base.find("zentovaVoice");
  return it == base.end() ? core::Json(nullptr) : *it;
}

}  // namespace zentova::infra
