#include "desktop/cli/families/settings/settings_family.hpp"

#include "core/fs/read_file.hpp"
#include "core/text/text.hpp"
#include "desktop/cli/command/cli_readers.hpp"
#include "desktop/cli/command/cli_redaction.hpp"
#include "desktop/infrastructure/settings/effective_settings.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"

namespace zentova::cli {
namespace {

using core::Json;

Json saved_result(const infra::AppSettingsRepository& repo, const Json& settings) {
  return Json{{"path", core::to_valid_utf8(repo.settings_path().string())},
              {"settings", mask_cli_secret_values(settings)}};
}

CliCommandResponse save_patch(const CliCommand& command, const infra::AppSettingsRepository& repo,
                              const Json& patch) {
  auto saved = infra::save_settings_patch(repo, patch);
  if (!saved) return CliCommandResponse::error(command, saved.error());
  return CliCommandResponse::ok(command, saved_result(repo, *saved));
}

CliCommandResponse get(const CliCommand& command, const infra::AppSettingsRepository& repo) {
  auto settings = infra::load_effective_settings(repo);
  if (!settings) return CliCommandResponse::error(command, settings.error());
  if (command.args.size() < 2) {
    return CliCommandResponse::ok(command, mask_cli_secret_values(*settings));
  }
  const std::string& path = command.args[1];
  auto found = read_json_path(*settings, path);
  if (!found) return CliCommandResponse::ok(command, Json(nullptr));
  const auto last_dot = path.rfind('.');
  const std::string_view last = last_dot == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(last_dot + 1);
  return CliCommandResponse::ok(command, mask_cli_value(last, *found));
}

CliCommandResponse set(const CliCommand& command, const infra::AppSettingsRepository& repo) {
  if (command.args.size() < 2 || core::is_blank(command.args[1])) {
    return CliCommandResponse::error(command, "settings set requires a dotted key path");
  }
  if (command.args.size() < 3 || core::is_blank(command.args[2])) {
    return CliCommandResponse::error(command, "settings set requires a value");
  }
  Json value = parse_json_or_string_value(command.args[2]);
  std::vector<std::string> segments;
  std::string_view rest = command.args[1];
  while (true) {
    const auto dot = rest.find('.');
    std::string_view segment = rest.substr(0, dot);
    if (!core::is_blank(segment)) segments.emplace_back(segment);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (segments.empty()) {
    return CliCommandResponse::error(command, "settings set requires a non-empty dotted key path");
  }
  Json patch = std::move(value);
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    Json wrapped = Json::object();
    wrapped[*it] = std::move(patch);
    patch = std::move(wrapped);
  }
  return save_patch(command, repo, patch);
}

CliCommandResponse patch(const CliCommand& command, const infra::AppSettingsRepository& repo) {
  std::optional<std::string> text;
  for (const char* flag : {"--payload", "--input-json", "--request"}) {
    if (auto value = nonempty_flag_value(command.args, flag)) {
      text = std::move(*value);
      break;
    }
  }
  if (!text) {
    for (const char* flag : {"--file", "--path"}) {
      auto value = nonempty_flag_value(command.args, flag);
      if (!value) continue;
      const std::string path = expand_leading_home(*value);
      auto read = core::read_input_file(path);
      if (!read) {
        return CliCommandResponse::error(
            command, "Failed to read settings patch " + path + ": " + read.error());
      }
      text = std::move(*read);
      break;
    }
  }
  if (!text) {
    return CliCommandResponse::error(
        command, "settings patch requires --file PATH or --payload JSON_OBJECT");
  }
  auto parsed = core::parse_json(*text, core::JsonMode::Value);
  if (!parsed) {
    return CliCommandResponse::error(command,
                                     "Failed to parse settings patch JSON: " + parsed.error());
  }
  if (!parsed->is_object()) {
    return CliCommandResponse::error(command, "settings patch payload must be a JSON object");
  }
  return save_patch(command, repo, *parsed);
}

}  // namespace

CliCommandResponse execute_settings_command_with_repo(const CliCommand& command,
                                                      const infra::AppSettingsRepository& repo) {
  const std::string_view word = command.subcommand();
  if (word.empty() || word == "get") return get(command, repo);
  if (word == "path") {
    return CliCommandResponse::ok(
        command, Json{{"path", core::to_valid_utf8(repo.settings_path().string())}});
  }
  if (word == "defaults") {
    return CliCommandResponse::ok(command, mask_cli_secret_values(infra::default_app_settings()));
  }
  if (word == "set") return set(command, repo);
  if (word == "patch") return patch(command, repo);
  return CliCommandResponse::error(command, unknown_subcommand_error(command.family, word));
}

void register_settings_family(CliFamilyRegistry& registry) {
  registry.register_family(
      CliFamily::Settings, [](const CliCommand& command, const CliDispatchContext&) {
        return execute_settings_command_with_repo(command, infra::AppSettingsRepository());
      });
}

}  // namespace zentova::cli
