#include "desktop/cli/families/system/system_family.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>

#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/application/tool_approval/approval_settings.hpp"
#include "desktop/cli/command/cli_interrupt.hpp"
#include "desktop/cli_runtime/terminal_approvals.hpp"
#include "desktop/domain/tools/silent_tools.hpp"
#include "desktop/domain/tools/tool_catalogue.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/settings/data_reset.hpp"
#include "desktop/infrastructure/settings/settings_runtime.hpp"
#include "desktop/infrastructure/workspace_files/workspace_files.hpp"
#include "desktop/platform/permissions/permissions.hpp"

namespace zentova::cli {
namespace {

namespace perm = platform::permissions;

constexpr std::string_view kHeadlessText =
    "This system command requires a GUI picker, browser opener, window, or interactive approval "
    "bridge and is not available in headless CLI mode.";
constexpr std::string_view kVirtualDisplayMissing =
    "The virtual display is not available yet in this build.";
constexpr std::string_view kKeepAwakeMissing = "Keep-awake is not available yet in this build.";
constexpr std::string_view kTelemetryMissing =
    "The telemetry collector is not available yet in this build.";

Json wrapped_ok(Json data) { return Json{{"data", std::move(data)}, {"success", true}}; }
Json wrapped_error(std::string_view text) {
  return Json{{"error", std::string(text)}, {"success", false}};
}

CliCommandResponse status(const CliCommand& command) {
  Json out = Json::object();
  out["processCount"] = wrapped_ok(infra::process_manager().get_process_count());
  out["virtualDisplay"] = wrapped_error(kVirtualDisplayMissing);
  out["keepAwake"] = wrapped_error(kKeepAwakeMissing);
  out["telemetry"] = wrapped_error(kTelemetryMissing);
  return CliCommandResponse::ok(command, std::move(out));
}

CliCommandResponse silent_tools(const CliCommand& command) {
  std::set<std::string> names(domain::tools::BUILTIN_SILENT_TOOLS.begin(),
                              domain::tools::BUILTIN_SILENT_TOOLS.end());
  for (const auto& definition : domain::tools::TOOL_REGISTRY().get_silent_tools()) {
    names.insert(definition.name);
  }
  std::set<std::string> prefixes(domain::tools::BUILTIN_SILENT_MCP_SERVER_PREFIXES.begin(),
                                 domain::tools::BUILTIN_SILENT_MCP_SERVER_PREFIXES.end());
  return CliCommandResponse::ok(command, Json{{"mcpServerPrefixes", prefixes}, {"tools", names}});
}

CliResult<perm::PermissionKind> parse_permission_kind(std::string_view text) {
  std::string word = core::ascii_lower(core::trim(text));
  std::replace(word.begin(), word.end(), '-', '_');
  if (word == "accessibility") return perm::PermissionKind::Accessibility;
  if (word == "screen" || word == "screen_recording") return perm::PermissionKind::ScreenRecording;
  if (word == "mic" || word == "microphone") return perm::PermissionKind::Microphone;
  if (word == "disk" || word == "full_disk" || word == "full_disk_access") {
    return perm::PermissionKind::FullDiskAccess;
  }
  return tl::make_unexpected("Unknown permission kind '" + word +
                             "'. Expected accessibility, screen_recording, microphone, or "
                             "full_disk_access.");
}

CliCommandResponse permissions(const CliCommand& command) {
  const std::string action = command.args.size() > 1 ? command.args[1] : "status";
  if (action == "open") {
    return CliCommandResponse::unsupported(
        command,
        "Opening macOS System Settings is UI-dependent and not available in headless CLI mode. "
        "Use system permissions status/request for CLI-safe checks.");
  }
  if (action == "request") {
    auto word = required_positional_or_flag(command, 2, "--kind");
    if (!word) return CliCommandResponse::error(command, word.error());
    auto kind = parse_permission_kind(*word);
    if (!kind) return CliCommandResponse::error(command, kind.error());
    auto state = perm::request_permission(*kind);
    if (!state) return CliCommandResponse::error(command, state.error());
    return CliCommandResponse::ok(command, Json{{"status", perm::permission_state_name(*state)}});
  }
  if (action != "status") {
    return CliCommandResponse::error(command, "Unknown system permissions command '" + action +
                                                  "'. Expected status, request, or open.");
  }
  if (auto word = positional_or_flag(command.args, 2, "--kind")) {
    auto kind = parse_permission_kind(*word);
    if (!kind) return CliCommandResponse::error(command, kind.error());
    auto state = perm::get_permission_status(*kind);
    if (!state) return CliCommandResponse::error(command, state.error());
    return CliCommandResponse::ok(command, Json{{"status", perm::permission_state_name(*state)}});
  }
  Json out = Json::object();
  for (auto kind : {perm::PermissionKind::Accessibility, perm::PermissionKind::ScreenRecording,
                    perm::PermissionKind::Microphone, perm::PermissionKind::FullDiskAccess}) {
    auto state = perm::get_permission_status(kind);
    out[std::string(perm::permission_kind_name(kind))] =
        state ? Json(perm::permission_state_name(*state)) : Json{{"error", state.error()}};
  }
  return CliCommandResponse::ok(command, std::move(out));
}

CliCommandResponse experiments(const CliCommand& command) {
  const std::string action = command.args.size() > 1 ? command.args[1] : "status";
  if (action == "status") {
    return CliCommandResponse::ok(command, Json{{"virtualDisplay", nullptr}});
  }
  if (action != "configure") {
    return CliCommandResponse::error(command, "Unknown system experiments command '" + action +
                                                  "'. Expected status or configure.");
  }
  auto payload = read_cli_json_payload(command, "experiment flags");
  if (!payload) return CliCommandResponse::error(command, payload.error());
  if (!payload->is_object() || !payload->contains("virtual_display")) {
    return CliCommandResponse::error(
        command, "Failed to parse experiment flags JSON: missing field `virtual_display`");
  }
  const Json& display = (*payload)["virtual_display"];
  const Json force = payload->value("virtual_display_force_activate", Json(nullptr));
  if (!display.is_boolean() || !(force.is_null() || force.is_boolean())) {
    return CliCommandResponse::error(
        command, "Failed to parse experiment flags JSON: invalid type, expected a boolean");
  }
  auto flags = infra::get_experiment_flags();
  flags.virtual_display = display.get<bool>();
  flags.virtual_display_force_activate = force.is_boolean() && force.get<bool>();
  infra::set_experiment_flags(flags);
  core::Logger().record("WARN", std::string(kVirtualDisplayMissing) +
                                    " The virtual display switches are recorded only.");
  return CliCommandResponse::ok(command, Json{{"configured", true}});
}

std::optional<std::string> home_value() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return std::string(home);
}

CliCommandResponse file_exists(const CliCommand& command) {
  auto given = required_positional_or_flag(command, 1, "--path");
  if (!given) return CliCommandResponse::error(command, given.error());
  std::string path = expand_leading_home(*given);
  if (path.rfind("~/", 0) == 0) path = home_value().value_or(".") + path.substr(1);
  struct stat info;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  return CliCommandResponse::ok(command, Json{{"exists", exists}, {"path", *given}});
}

CliCommandResponse agent_file(const CliCommand& command) {
  auto folder = required_positional_or_flag(command, 1, "--folder");
  if (!folder) return CliCommandResponse::error(command, folder.error());
  auto info = infra::workspace_files::read_agent_file_info(expand_leading_home(*folder));
  if (!info) return CliCommandResponse::error(command, info.error());
  return CliCommandResponse::ok(
      command, Json{{"file", *info ? core::to_json_value((*info)->to_json()) : Json(nullptr)}});
}

CliCommandResponse data_reset(const CliCommand& command) {
  const std::string action = command.args.size() > 1 ? command.args[1] : "preview";
  if (action != "preview" && action != "execute") {
    return CliCommandResponse::error(command, "Unknown system data-reset command '" + action +
                                                  "'. Expected preview or execute.");
  }
  if (action == "execute") {
    if (auto refused = require_cli_yes(
            command,
            "system data-reset execute requires --yes because it deletes local app data.")) {
      return *refused;
    }
  }
  std::vector<infra::DataResetCategoryId> categories;
  if (action == "execute") {
    auto payload = read_cli_json_payload(command, "data reset execution request");
    if (!payload) return CliCommandResponse::error(command, payload.error());
    const std::string prefix = "Failed to parse data reset execution request JSON: ";
    if (!payload->is_object() || !payload->contains("categoryIds")) {
      return CliCommandResponse::error(command, prefix + "missing field `categoryIds`");
    }
    const Json& ids = (*payload)["categoryIds"];
    if (!ids.is_array()) {
      return CliCommandResponse::error(command, prefix + "invalid type, expected a sequence");
    }
    for (const auto& id : ids) {
      auto category = id.is_string() ? infra::data_reset_category_from_word(id.get<std::string>())
                                     : std::nullopt;
      if (!category) {
        return CliCommandResponse::error(
            command, prefix + "unknown variant " + id.dump() +
                         ", expected one of `settings`, `workspace`, `conversations`, `memory`, "
                         "`extensions`, `automation`, `runtime`");
      }
      categories.push_back(*category);
    }
  }
  const auto home = home_value();
  if (!home) return CliCommandResponse::error(command, infra::DATA_RESET_HOME_UNSET);
  const infra::DataResetService service{std::filesystem::path(*home)};
  const auto result = action == "preview" ? service.preview() : service.execute(categories);
  return CliCommandResponse::ok(command, core::to_json_value(result));
}

CliCommandResponse shell_run(const CliCommand& command, std::size_t first_word,
                             app::ShellCommandRunner& runner) {
  if (auto refused = require_cli_yes(
          command, "system run-bash requires --yes because it executes a local shell command.")) {
    return *refused;
  }
  auto request = parse_shell_command_run_request(command, first_word);
  if (!request) return CliCommandResponse::error(command, request.error());
  const auto settings =
      app::tool_approval::resolve_approval_settings({}, std::nullopt, std::nullopt);
  // Interrupted, the pending approval prompt is dropped and the command's process group killed.
  return run_interruptible_cli_work(
      command, "System command task failed: ",
      [command, &runner, request = std::move(*request), settings] {
        auto ran = runner.run_interactive(request, settings,
                                          cli_runtime::cli_tool_approval_prompt_dispatcher());
        if (!ran) return CliCommandResponse::error(command, ran.error());
        return CliCommandResponse::ok(command, app::to_json(*ran));
      },
      [] {
        app::tool_approval::approval_broker_service().cancel_all();
        infra::process_manager().kill_all();
        return true;
      });
}

// The first value of `flag` that is not blank.
std::optional<std::string> first_flag_value(const CliArgList& args, std::string_view flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag)
      return core::is_blank(args[i + 1]) ? std::nullopt : std::optional(args[i + 1]);
  }
  return std::nullopt;
}

}  // namespace

std::string expand_system_path(std::string_view path) {
  if (path.size() < 2 || path.substr(0, 2) != "~/") return std::string(path);
  const auto home = home_value();
  const bool usable = home && core::is_valid_utf8(*home);
  return (usable ? *home : std::string(".")) + std::string(path.substr(1));
}

CliResult<app::ShellCommandRunRequest> parse_shell_command_run_request(const CliCommand& command,
                                                                       std::size_t first_word) {
  const auto& args = command.args;
  app::ShellCommandRunRequest request;
  if (auto text = first_flag_value(args, "--command")) {
    request.command = *text;
  } else if (auto cmd = first_flag_value(args, "--cmd")) {
    request.command = *cmd;
  } else {
    static const std::set<std::string_view> kValued{
        "--cwd", "--env", "--cmd", "--stdin", "--command", "--session-id", "--working-dir"};
    std::string words;
    for (std::size_t i = first_word; i < args.size(); ++i) {
      if (args[i] == "--yes") continue;
      if (kValued.count(args[i]) != 0) {
        ++i;
        continue;
      }
      if (!words.empty()) words += ' ';
      words += args[i];
    }
    request.command = std::string(core::trim(words));
  }
  if (request.command.empty()) {
    return tl::make_unexpected(command.command_path_text() +
                               " requires COMMAND or --command COMMAND");
  }
  if (auto cwd = first_flag_value(args, "--cwd")) {
    request.working_dir = expand_leading_home(*cwd);
  } else if (auto dir = first_flag_value(args, "--working-dir")) {
    request.working_dir = expand_leading_home(*dir);
  }
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--stdin") {
      request.stdin_text = args[i + 1];
      break;
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--env") continue;
    if (i + 1 >= args.size()) return tl::make_unexpected(std::string("--env requires KEY=VALUE"));
    const std::string& pair = args[++i];
    const auto equals = pair.find('=');
    if (equals == std::string::npos) {
      return tl::make_unexpected("Invalid --env '" + pair + "'. Expected KEY=VALUE.");
    }
    std::string key(core::trim(std::string_view(pair).substr(0, equals)));
    if (key.empty()) return tl::make_unexpected(std::string("--env key cannot be empty."));
    request.env.emplace_back(std::move(key), pair.substr(equals + 1));
  }
  request.session_id = first_flag_value(args, "--session-id");
  return request;
}

CliCommandResponse execute_system_command_with_shell_runner(const CliCommand& command,
                                                            app::ShellCommandRunner& runner) {
  const std::string_view word = command.subcommand();
  try {
    if (word.empty() || word == "status") return status(command);
    if (word == "process-count") {
      return CliCommandResponse::ok(command,
                                    Json{{"count", infra::process_manager().get_process_count()}});
    }
    if (word == "virtual-display")
      return CliCommandResponse::error(command, kVirtualDisplayMissing);
    if (word == "keep-awake") return CliCommandResponse::error(command, kKeepAwakeMissing);
    if (word == "silent-tools") return silent_tools(command);
    if (word == "permissions") return permissions(command);
    if (word == "experiments") return experiments(command);
    if (word == "file-exists") return file_exists(command);
    if (word == "expand-path") {
      auto path = required_positional_or_flag(command, 1, "--path");
      if (!path) return CliCommandResponse::error(command, path.error());
      return CliCommandResponse::ok(command, Json{{"path", expand_system_path(*path)}});
    }
    if (word == "agent-file") return agent_file(command);
    if (word == "data-reset") return data_reset(command);
    if (word == "run-bash") return shell_run(command, 1, runner);
    if (word == "shell") {
      if (command.args.size() > 1 && command.args[1] != "run") {
        return CliCommandResponse::error(
            command, "Unknown system shell command '" + command.args[1] + "'. Expected run.");
      }
      return shell_run(command, 2, runner);
    }
    for (std::string_view gui :
         {"open-url", "pick-folder", "pick-json-file", "pick-chat-attachments",
          "pick-memory-ingest-files", "pick-memory-ingest-resources"}) {
      if (word == gui) return CliCommandResponse::unsupported(command, std::string(kHeadlessText));
    }
  } catch (const std::exception& error) {
    return CliCommandResponse::error(command,
                                     std::string("System command task failed: ") + error.what());
  }
  return CliCommandResponse::error(command, unknown_subcommand_error(CliFamily::System, word));
}

void register_system_family(CliFamilyRegistry& registry) {
  registry.register_family(
      CliFamily::System, [](const CliCommand& command, const CliDispatchContext&) {
        return execute_system_command_with_shell_runner(command, app::shell_command_service());
      });
}

}  // namespace zentova::cli
