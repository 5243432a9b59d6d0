#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/domain/tools/tool_definition.hpp"

// The personal-data tools the executor runs: to-dos (Taskwarrior), money (hledger), the diary
// (jrnl), the calendar (icalBuddy), the calculator (kalker), habits (CSV files) and the programs
// the user registered. Each takes the tool input and the conversation's folder; none throws.
namespace zentova::infra::tools::managed {

using domain::tools::ToolOutput;
using WorkingDir = std::optional<std::string>;

ToolOutput taskwarrior_command(const nlohmann::json& input, const WorkingDir& working_dir);
ToolOutput todos(const nlohmann::json& input, const WorkingDir& working_dir);
ToolOutput jrnl_command(const nlohmann::json& input, const WorkingDir& working_dir);
ToolOutput journal(const nlohmann::json& input, const WorkingDir& working_dir);
ToolOutput run_journal_query(std::vector<std::string> args, const WorkingDir& working_dir,
                             std::string_view label);
ToolOutput icalbuddy_command(const nlohmann::json& input, const WorkingDir& working_dir);
ToolOutput kalker_calculate(const nlohmann::json& input);
ToolOutput math(const nlohmann::json& input);
ToolOutput habits(const nlohmann::json& input);
ToolOutput custom_cli_command(const nlohmann::json& input, const WorkingDir& working_dir);

// Pieces the tools share, exposed for their tests.
// The first "export" moved to the end when a later argument holds a colon.
std::vector<std::string> reorder_export(std::vector<std::string> args);
// "Found N task(s):" and one "[id] description[ due X]" line per task, at most `limit`.
std::string render_task_list(const nlohmann::json& tasks, std::size_t limit);
// Appends `option` and the date (an alias resolved) when `value` is a non-blank text.
void maybe_push_journal_date_flag(std::vector<std::string>& args, std::string_view option,
                                  const nlohmann::json* value);
// "custom_" and the name with ASCII letters lower-cased, digits kept, all else "_".
std::string custom_tool_id(std::string_view name);

}  // namespace zentova::infra::tools::managed
