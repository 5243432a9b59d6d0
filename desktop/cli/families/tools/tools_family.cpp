#include "desktop/cli/families/tools/tools_family.hpp"

#include <algorithm>
#include <array>

#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/application/app_state_service/app_state_service.hpp"
#include "desktop/application/memory_service/memory_tool_handler.hpp"
#include "desktop/cli/command/cli_readers.hpp"
#include "desktop/commands/tools/tool_commands.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"

namespace zentova::cli {
namespace {

// Tools that change local state, launch programs or run commands.
constexpr std::array<std::string_view, 19> kMutatingTools{"todos",
                                                          "habits",
                                                          "journal",
                                                          "open_url",
                                                          "web_open",
                                                          "web_type",
                                                          "edit_file",
                                                          "web_click",
                                                          "write_file",
                                                          "web_scroll",
                                                          "run_command",
                                                          "jrnl_command",
                                                          "update_finance",
                                                          "hledger_command",
                                                          "take_screenshot",
                                                          "open_application",
                                                          "custom_cli_command",
                                                          "taskwarrior_command",
                                                          "app_action_dispatch"};

Json info_json(const commands::tools::BuiltinAppToolInfo& info) {
  return core::to_json_value(commands::tools::to_ordered_json(info));
}

CliCommandResponse list(const CliCommand& command) {
  auto tools = commands::tools::get_builtin_app_tools();
  if (!tools) return CliCommandResponse::error(command, tools.error());
  Json array = Json::array();
  for (const auto& tool : *tools) array.push_back(info_json(tool));
  return CliCommandResponse::ok(command, Json{{"tools", std::move(array)}});
}

CliCommandResponse get(const CliCommand& command) {
  auto id = required_positional_or_flag(command, 1, "--id");
  if (!id) return CliCommandResponse::error(command, id.error());
  auto tools = commands::tools::get_builtin_app_tools();
  if (!tools) return CliCommandResponse::error(command, tools.error());
  for (const auto& tool : *tools) {
    if (tool.id == *id) return CliCommandResponse::ok(command, info_json(tool));
  }
  return CliCommandResponse::error(command, "No builtin app tool matched '" + *id + "'.");
}

CliCommandResponse call(const CliCommand& command) {
  auto name = required_positional_or_flag(command, 1, "--tool");
  if (!name) return CliCommandResponse::error(command, name.error());
  const bool mutating =
      std::find(kMutatingTools.begin(), kMutatingTools.end(), *name) != kMutatingTools.end() ||
      app::memory_service::is_mutating_memory_tool(*name);
  if (mutating && !has_flag(command.args, "--yes")) {
    return CliCommandResponse::error(command, "tools call " + *name +
                                                  " requires --yes because it can mutate local "
                                                  "state, launch apps, or run commands.");
  }
  Json input = Json::object();
  if (has_json_payload_arg(command)) {
    auto payload = read_cli_json_payload(command, "tool input");
    if (!payload) return CliCommandResponse::error(command, payload.error());
    input = std::move(*payload);
  }
  // The app-state tools answer from this process's bridge: no window has pushed a state here
  // and none can receive a command.
  app::app_state::install_app_state_tools();
  app::memory_service::install_memory_agent_tools();
  const infra::tools::AgentTools tools{core::Logger()};
  const auto output = tools.execute_with_context(
      *name, input, optional_working_dir_flag(command.args), std::nullopt);
  return CliCommandResponse::ok(command, tool_output_json(output));
}

}  // namespace

Json tool_output_json(const domain::tools::ToolOutput& output) {
  Json out = Json::object();
  out["output"] = core::to_valid_utf8(output.output);
  out["isError"] = output.is_error;
  out["errorKind"] = output.error_kind ? Json(output.error_kind->debug_text()) : Json(nullptr);
  return out;
}

std::optional<std::string> optional_working_dir_flag(const CliArgList& args) {
  if (args.size() < 2) return std::nullopt;
  auto value_after = [&](std::string_view flag) -> std::optional<std::string> {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == flag) return args[i + 1];
    }
    return std::nullopt;
  };
  if (auto cwd = value_after("--cwd"); cwd && !core::is_blank(*cwd)) {
    return expand_leading_home(*cwd);
  }
  if (auto dir = value_after("--working-dir"); dir && !core::is_blank(*dir)) {
    return expand_leading_home(*dir);
  }
  return std::nullopt;
}

CliCommandResponse execute_tools_command(const CliCommand& command) {
  const std::string_view word = command.subcommand();
  if (word.empty() || word == "list") return list(command);
  if (word == "get") return get(command);
  if (word == "call") return call(command);
  return CliCommandResponse::error(command, unknown_subcommand_error(CliFamily::Tools, word));
}

void register_tools_family(CliFamilyRegistry& registry) {
  registry.register_family(CliFamily::Tools,
                           [](const CliCommand& command, const CliDispatchContext&) {
                             return execute_tools_command(command);
                           });
}

}  // namespace zentova::cli
