#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/infrastructure/tools/agent_tools.hpp"

// The built-in tool operations the executor dispatches to. Each takes the call's input and
// context and answers one output; none throws.
namespace zentova::infra::tools {

namespace file_operations {
ToolOutput read_file(const nlohmann::json& input, const ToolExecutionContext& context);
ToolOutput write_file(const nlohmann::json& input, const ToolExecutionContext& context);
ToolOutput edit_file(const nlohmann::json& input, const ToolExecutionContext& context);
ToolOutput list_directory(const nlohmann::json& input, const ToolExecutionContext& context);
}  // namespace file_operations

namespace search_operations {
ToolOutput glob_search(const nlohmann::json& input, const ToolExecutionContext& context);
ToolOutput grep_search(const nlohmann::json& input, const ToolExecutionContext& context);
}  // namespace search_operations

namespace planning_operations {
ToolOutput todo_write(const nlohmann::json& input);
}  // namespace planning_operations

namespace skill_operations {
ToolOutput read_skill(const nlohmann::json& input);
}  // namespace skill_operations

namespace app_state_operations {
ToolOutput app_state_overview();
ToolOutput app_state_get(const nlohmann::json& input);
ToolOutput app_action_search(const nlohmann::json& input);
ToolOutput app_action_dispatch(const nlohmann::json& input);
// A bridge answer as an output: failed when the text holds a quoted word error in any case.
ToolOutput from_bridge_text(std::string text);
}  // namespace app_state_operations

namespace process_operations {
// Runs one shell command for the agent: the command and its options from several input shapes,
// the danger screen, the conversation's stop state, and output bounded to 20000 bytes.
ToolOutput run_command_for_conversation(const nlohmann::json& input,
                                        const std::optional<std::string>& working_dir,
                                        const std::optional<std::string>& conversation_id);
// "working_dir", "workingDir" or "cwd" on any input level, else the default; blank is none.
std::optional<std::string> resolve_working_dir(const nlohmann::json& input,
                                               const std::optional<std::string>& default_dir);
std::vector<std::pair<std::string, std::string>> extract_env_vars(const nlohmann::json& input);
}  // namespace process_operations

}  // namespace zentova::infra::tools
