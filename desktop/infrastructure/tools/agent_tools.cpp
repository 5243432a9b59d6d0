#include "desktop/infrastructure/tools/agent_tools.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/domain/command_policy/command_policy.hpp"
#include "desktop/infrastructure/tools/open_operations.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/process_operations/finance.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"
#include "desktop/infrastructure/tools/screenshot_operations.hpp"
#include "desktop/infrastructure/tools/session_history/session_history_operations.hpp"
#include "desktop/infrastructure/tools/web/web_operations.hpp"

namespace zentova::infra::tools {
namespace {

using Operation = std::function<ToolOutput(const nlohmann::json&, const ToolExecutionContext&)>;

const std::unordered_map<std::string_view, Operation>& dispatch_table() {
  static const auto table = [] {
    std::unordered_map<std::string_view, Operation> t{
        {"read_file", file_operations::read_file},
        {"write_file", file_operations::write_file},
        {"edit_file", file_operations::edit_file},
        {"list_directory", file_operations::list_directory},
        {"glob_search", search_operations::glob_search},
        {"take_screenshot",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return screenshot_operations::take_screenshot(
               input, screenshot_operations::default_screenshot_environment());
         }},
        {"open_application",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return open_operations::open_application(input);
         }},
        {"open_url", [](const nlohmann::json& input,
                        const ToolExecutionContext&) { return open_operations::open_url(input); }},
        {"run_command",
         [](const nlohmann::json& input, const ToolExecutionContext& context) {
           return process_operations::run_command_for_conversation(input, context.working_dir,
                                                                   context.conversation_id);
         }},
        {"grep_search", search_operations::grep_search},
        {"web_open", [](const nlohmann::json& input,
                        const ToolExecutionContext&) { return web_operations::web_open(input); }},
        {"web_search",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return web_operations::web_search(input);
         }},
        {"web_extract_text",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return web_operations::web_extract_text(input);
         }},
        {"web_list_clickables",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return web_operations::web_list_clickables(input);
         }},
        {"web_find_selector",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return web_operations::web_find_selector(input);
         }},
        {"web_click", [](const nlohmann::json& input,
                         const ToolExecutionContext&) { return web_operations::web_click(input); }},
        {"web_type", [](const nlohmann::json& input,
                        const ToolExecutionContext&) { return web_operations::web_type(input); }},
        {"web_scroll",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return web_operations::web_scroll(input);
         }},
        {"session_search",
         [](const nlohmann::json& input, const ToolExecutionContext& context) {
           return session_history_operations::session_search(input, context.working_dir);
         }},
        {"session_read",
         [](const nlohmann::json& input, const ToolExecutionContext& context) {
           return session_history_operations::session_read(input, context.working_dir);
         }},
        {"read_skill",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return skill_operations::read_skill(input);
         }},
        {"todo_write",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return planning_operations::todo_write(input);
         }},
        {"app_state_overview",
         [](const nlohmann::json&, const ToolExecutionContext&) {
           return app_state_operations::app_state_overview();
         }},
        {"app_state_get",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return app_state_operations::app_state_get(input);
         }},
        {"app_action_search",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return app_state_operations::app_action_search(input);
         }},
        {"app_action_dispatch",
         [](const nlohmann::json& input, const ToolExecutionContext&) {
           return app_state_operations::app_action_dispatch(input);
         }},
    };
    // The personal-data tools run with the conversation's folder as their default folder.
    using WithDir = ToolOutput (*)(const nlohmann::json&, const managed::WorkingDir&);
    for (auto [name, op] : std::initializer_list<std::pair<std::string_view, WithDir>>{
             {"taskwarrior_command", managed::taskwarrior_command},
             {"todos", managed::todos},
             {"hledger_command", managed::hledger_command},
             {"finance", managed::finance},
             {"jrnl_command", managed::jrnl_command},
             {"journal", managed::journal},
             {"icalbuddy_command", managed::icalbuddy_command},
             {"custom_cli_command", managed::custom_cli_command}}) {
      t.emplace(name, [op = op](const nlohmann::json& input, const ToolExecutionContext& context) {
        return op(input, context.working_dir);
      });
    }
    using InputOnly = ToolOutput (*)(const nlohmann::json&);
    for (auto [name, op] : std::initializer_list<std::pair<std::string_view, InputOnly>>{
             {"update_finance", managed::update_finance},
             {"kalker_calculate", managed::kalker_calculate},
             {"math", managed::math},
             {"habits", managed::habits}}) {
      t.emplace(name, [op = op](const nlohmann::json& input, const ToolExecutionContext&) {
        return op(input);
      });
    }
    return t;
  }();
  return table;
}

std::string debug_option(const std::optional<std::string>& value) {
  return value ? "Some(" + core::debug_quoted(*value) + ")" : "None";
}

std::mutex& blocked_check_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The danger policy under its built-in rules, at nesting depth 0.
bool denied_by_default_policy(std::string_view command) {
  return domain::default_command_policy().evaluate_inner(command, 0).has_value();
}

std::function<bool(std::string_view)>& blocked_check() {
  static std::function<bool(std::string_view)> check = denied_by_default_policy;
  return check;
}

struct ServiceTools {
  std::mutex mutex;
  std::vector<std::string> names;
  ServiceToolRunner runner;
};
ServiceTools& service_tools() {
  static ServiceTools tools;
  return tools;
}

ServiceToolRunner service_tool_runner_for(std::string_view name) {
  auto& tools = service_tools();
  std::lock_guard lock(tools.mutex);
  if (std::find(tools.names.begin(), tools.names.end(), name) == tools.names.end()) return {};
  return tools.runner;
}

}  // namespace

void set_service_tool_runner(std::vector<std::string> names, ServiceToolRunner runner) {
  auto& tools = service_tools();
  std::lock_guard lock(tools.mutex);
  tools.names = std::move(names);
  tools.runner = std::move(runner);
}

ToolOutput AgentTools::execute_with_context(std::string_view tool_name, const nlohmann::json& input,
                                            std::optional<std::string> working_dir,
                                            std::optional<std::string> conversation_id) const {
  return execute_with_context(
      tool_name, input,
      ToolExecutionContext{std::move(working_dir), std::move(conversation_id), {}});
}

ToolOutput AgentTools::execute_with_context(std::string_view tool_name, const nlohmann::json& input,
                                            const ToolExecutionContext& context) const {
  logger_.record("INFO", "Executing tool: " + std::string(tool_name) +
                             " with input: " + core::dump_json(input) +
                             " (workdir: " + debug_option(context.working_dir) +
                             ", conversation: " + debug_option(context.conversation_id) + ")");
  nlohmann::json effective = input;
  if (tool_name == "run_command" && context.working_dir && effective.is_object() &&
      !effective.contains("working_dir")) {
    effective["working_dir"] = *context.working_dir;
  }
  if (auto runner = service_tool_runner_for(tool_name)) return runner(tool_name, effective);
  const auto& table = dispatch_table();
  auto it = table.find(tool_name);
  if (it == table.end()) return ToolOutput::error("Unknown tool: " + std::string(tool_name));
  return it->second(effective, context);
}

bool AgentTools::is_command_blocked(std::string_view command) {
  std::function<bool(std::string_view)> check;
  {
    std::lock_guard lock(blocked_check_mutex());
    check = blocked_check();
  }
  return check ? check(command) : false;
}

void AgentTools::set_command_blocked_check(std::function<bool(std::string_view)> check) {
  std::lock_guard lock(blocked_check_mutex());
  blocked_check() = check ? std::move(check) : denied_by_default_policy;
}

const std::vector<std::string_view>& AgentTools::executor_tool_names() {
  static const auto names = [] {
    std::vector<std::string_view> out;
    for (const auto& [name, op] : dispatch_table()) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

std::string truncate_output_to_utf8_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t pos = max_bytes;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return std::string(text.substr(0, pos));
}

}  // namespace zentova::infra::tools
