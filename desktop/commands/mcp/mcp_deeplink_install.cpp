#include "desktop/commands/mcp/mcp_deeplink_install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/commands/mcp/mcp_operations.hpp"
#include "desktop/domain/constants.hpp"
#include "desktop/infrastructure/repositories/mcp_config_repository.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"

namespace zentova::commands {

namespace {

constexpr std::array<std::string_view, 5> kLaunchers = {"bun", "node", "deno", "python3", "uvx"};
constexpr std::string_view kEnvNameRule = "^[A-Z_][A-Z0-9_]*$";
// The launcher check of install requests: a bare launcher name, nothing a shell would read.
bool validate_command(std::string_view command) {
  const std::string trimmed = core::trim(command);
  if (trimmed.empty()) return false;
  if (trimmed.find_first_of(std::string_view("/\0\n\r$&;`|", 10)) != std::string::npos) {
    return false;
  }
  return std::find(kLaunchers.begin(), kLaunchers.end(), trimmed) != kLaunchers.end();
}

bool valid_env_name(std::string_view name) {
  if (name.empty()) return false;
  const auto head = static_cast<unsigned char>(name[0]);
  if (!((head >= 'A' && head <= 'Z') || head == '_')) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

Result<DeeplinkMcpInstallInput, std::string> DeeplinkMcpInstallInput::from_json_value(
    const nlohmann::json& value) {
  return core::read_json_value(value, [](const core::JsonCursor& cur) {
    auto record = cur.record("struct DeeplinkMcpInstallInput",
                             {"name", "command", "args", "envKeys", "replace"});
    DeeplinkMcpInstallInput input;
    input.name = record.required("name").string();
    input.command = record.required("command").string();
    auto strings = [](const core::JsonCursor& c) {
      return c.sequence_of(&core::JsonCursor::string);
    };
    input.args = record.optional("args", strings).value_or(std::vector<std::string>());
    input.env_keys = record.optional("envKeys", strings).value_or(std::vector<std::string>());
    input.replace = record.optional("replace", &core::JsonCursor::boolean).value_or(false);
    return input;
  });
}

core::OrderedJson DeeplinkMcpInstallOutcome::to_json() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["installedName"] = installed_name;
  out["envKeys"] = env_keys;
  out["replacedExisting"] = replaced_existing;
  return out;
}

bool deeplink_raw_mcp_install_allowed() {
  auto settings = infra::AppSettingsRepository().load();
  if (!settings || !*settings) return false;
  const auto& value = **settings;
  const auto section = value.find("deeplinks");
  if (section == value.end() || !section->is_object()) return false;
  const auto allowed = section->find("allowRawMcpInstall");
  return allowed != section->end() && allowed->is_boolean() && allowed->get<bool>();
}

Result<DeeplinkMcpInstallOutcome, std::string> install_mcp_server_from_deeplink(
    const DeeplinkMcpInstallInput& input) {
  if (!deeplink_raw_mcp_install_allowed()) {
    return core::fail(
        std::string("Raw MCP install via deeplinks is disabled. Enable it in Settings \u2192 "
                    "Deeplinks first."));
  }
  const std::string name = core::trim(input.name);
  if (name.empty()) return core::fail(std::string("MCP server name cannot be empty"));
  const std::string command = core::trim(input.command);
  if (command.empty()) return core::fail(std::string("MCP server command cannot be empty"));
  if (!validate_command(command)) {
    std::string launchers;
    for (auto launcher : kLaunchers) {
      if (!launchers.empty()) launchers += ", ";
      launchers += launcher;
    }
    return core::fail(
        fmt::format("Command '{}' is not allowed for deeplink-installed MCP servers. Allow-listed "
                    "commands: {}.",
                    command, launchers));
  }
  for (const auto& key : input.env_keys) {
    if (!valid_env_name(key)) {
      return core::fail(
          fmt::format("'{}' is not a valid env var name. Names must match {}.", key, kEnvNameRule));
    }
    if (domain::is_disallowed_extension_env(key)) {
      return core::fail(
          fmt::format("'{}' is a reserved env name and cannot appear in envKeys", key));
    }
  }
  // Only the file is changed: servers that extensions declare stay theirs.
  DeeplinkMcpInstallOutcome outcome{name, input.env_keys, false};
  std::optional<std::string> refusal;
  bool loaded = false;
  auto saved = infra::McpConfigRepository().modify([&](infra::McpConfigFile& file) -> Result<void> {
    loaded = true;
    auto declared = list_enabled_extension_mcp_servers();
    if (!declared) {
      refusal = "Failed to load existing MCP config: " +
                DomainError::file_system(declared.error()).to_string();
      return tl::unexpected(DomainError::file_system(*refusal));
    }
    infra::McpConfigFile merged = file;
    merge_mcp_server_records(merged, std::move(*declared));
    if (merged.mcp_servers.count(name) != 0) {
      if (!input.replace) {
        refusal = fmt::format(
            "MCP server '{}' already exists. Re-confirm the deeplink with 'Replace existing' to "
            "overwrite.",
            name);
        return tl::unexpected(DomainError::file_system(*refusal));
      }
      outcome.replaced_existing = true;
    }
    infra::McpServerConfig entry;
    entry.command = command;
    entry.args = input.args;
    entry.disabled = true;
    file.mcp_servers.insert_or_assign(name, std::move(entry));
    return {};
  });
  if (refusal) return core::fail(std::move(*refusal));
  if (!saved) {
    return core::fail(
        (loaded ? "Failed to save MCP config: " : "Failed to load existing MCP config: ") +
        saved.error().to_string());
  }
  return outcome;
}

}  // namespace zentova::commands
