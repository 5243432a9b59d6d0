#include <system_error>

#include "core/fs/atomic_write.hpp"
#include "core/fs/private_paths.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/process_operations/argument_screen.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"

namespace zentova::infra::tools::managed {
namespace {

namespace fs = std::filesystem;

std::size_t limit_or(const nlohmann::json& input, std::size_t fallback) {
  return static_cast<std::size_t>(non_negative_integer(input, "limit").value_or(fallback));
}

// The JSON array inside an export's output, if it parses as one.
std::optional<nlohmann::json> export_array(std::string_view text) {
  const std::string_view trimmed = core::trim_view(text);
  std::string_view slice;
  if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
    slice = trimmed;
  } else {
    const std::size_t first = text.find('[');
    const std::size_t last = text.rfind(']');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
      return std::nullopt;
    }
    slice = text.substr(first, last - first + 1);
  }
  auto parsed = core::parse_json(slice, core::JsonMode::Value);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::string render_task_list(const nlohmann::json& tasks, std::size_t limit) {
  std::string lines;
  std::size_t count = 0;
  for (const auto& task : tasks) {
    if (count == limit) break;
    std::string line = "[";
    auto id = task.is_object() ? task.find("id") : task.end();
    if (task.is_object() && id != task.end() &&
        (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0))) {
      line += std::to_string(id->get<std::uint64_t>());
    } else {
      line += "?";
    }
    line += "] ";
    auto description = task.is_object() ? task.find("description") : task.end();
    line += task.is_object() && description != task.end() && description->is_string()
                ? description->get<std::string>()
                : "untitled task";
    if (auto due = task.is_object() ? task.find("due") : task.end();
        task.is_object() && due != task.end() && due->is_string()) {
      line += " due " + due->get<std::string>();
    }
    if (count) lines += '\n';
    lines += line;
    ++count;
  }
  return "Found " + std::to_string(count) + " task(s):\n" + lines;
}

std::vector<std::string> reorder_export(std::vector<std::string> args) {
  if (args.size() < 2) return args;
  auto it = std::find(args.begin(), args.end(), "export");
  if (it == args.end() || it + 1 == args.end()) return args;
  const bool colon_after = std::any_of(
      it + 1, args.end(), [](const std::string& a) { return a.find(':') != std::string::npos; });
  if (!colon_after) return args;
  args.erase(it);
  args.emplace_back("export");
  return args;
}

namespace {

ToolOutput run_taskwarrior(const nlohmann::json& input, const WorkingDir& working_dir,
                           std::string* full_stdout) {
  auto parsed = parse_args_array(input, "task");
  if (!parsed) return ToolOutput::error(parsed.error());
  std::vector<std::string> args = reorder_export(std::move(*parsed));
  if (auto refused = screen_task_args(args)) return ToolOutput::error(*refused);
  auto paths = ensure_managed_tool_paths("taskwarrior");
  if (!paths) return ToolOutput::error(paths.error());
  const fs::path data = paths->root / "taskdata";
  const fs::path taskrc = paths->root / "taskrc";
  if (auto made = core::create_private_dirs(data, app_root_dir()); !made) {
    return ToolOutput::error("Failed to create task data directory: " + made.error());
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(taskrc, ec))) {
    if (auto written = core::atomic_write(taskrc, "data.location=" + path_text(data) + "\n", 0600);
        !written) {
      return ToolOutput::error("Failed to write Taskwarrior config " + path_text(taskrc) + ": " +
                               written.error().detail());
    }
  }
  return execute_managed_cli(
      taskwarrior_spec(), args, process_operations::resolve_working_dir(input, working_dir),
      {{"TASKDATA", path_text(data)}, {"TASKRC", path_text(taskrc)}}, full_stdout);
}

}  // namespace

ToolOutput taskwarrior_command(const nlohmann::json& input, const WorkingDir& working_dir) {
  return run_taskwarrior(input, working_dir, nullptr);
}

ToolOutput todos(const nlohmann::json& input, const std::optional<std::string>& working_dir) {
  const nlohmann::json object = input.is_object() ? input : nlohmann::json::object();
  const std::string action = tool_action(object, "list");
  const auto dir = process_operations::resolve_working_dir(object, working_dir);
  std::string full_stdout;
  auto call = [&](std::vector<std::string> args) {
    ToolOutput result =
        run_taskwarrior(nlohmann::json{{"args", std::move(args)}}, dir, &full_stdout);
    if (result.is_error) return normalize_managed_cli_error("Tasks", std::move(result));
    return result;
  };
  if (action == "add") {
    auto description = nonblank_text(object, "description");
    if (!description)
      return ToolOutput::error("Missing required parameter: description for todos add");
    std::vector<std::string> args{"add", *description};
    if (auto project = nonblank_text(object, "project")) args.push_back("project:" + *project);
    if (auto priority = nonblank_text(object, "priority")) {
      args.push_back("priority:" + core::ascii_upper(*priority));
    }
    if (auto due = nonblank_text(object, "due")) args.push_back("due:" + *due);
    ToolOutput result = call(std::move(args));
    if (result.is_error) return result;
    return ToolOutput::success("Task added: " + *description);
  }
  if (action == "done" || action == "stop" || action == "start" || action == "delete") {
    auto it = object.find("task");
    const std::string task = it == object.end() ? "" : core::trim(value_to_string(*it));
    if (task.empty()) {
      return ToolOutput::error(
          "Missing required parameter: task (task id or UUID) for todos action");
    }
    std::vector<std::string> args{task, action};
    if (action == "delete") args.emplace_back("rc.confirmation=no");
    ToolOutput result = call(std::move(args));
    if (result.is_error) return result;
    return ToolOutput::success("Task " + action + ": " + task);
  }
  if (action == "list" || action == "search") {
    std::vector<std::string> args;
    auto filter_it = object.find("filter");
    if (filter_it != object.end() && filter_it->is_string()) {
      std::string filter = core::trim(filter_it->get<std::string>());
      if (!filter.empty()) args.push_back(std::move(filter));
    } else if (action == "list") {
      args.emplace_back("status:pending");
    }
    args.emplace_back("export");
    ToolOutput result = call(std::move(args));
    if (result.is_error) return result;
    // Parsed whole before anything is cut, so a long list still renders.
    auto tasks = export_array(full_stdout);
    if (!tasks) return ToolOutput::success("Task results:\n" + clean_text_output(result.output));
    if (tasks->empty()) return ToolOutput::success("No matching tasks right now.");
    auto format = object.find("format");
    if (format != object.end() && format->is_string() &&
        core::ascii_iequals(format->get<std::string>(), "json")) {
      const std::size_t limit = std::min(limit_or(object, 50), tasks->size());
      nlohmann::ordered_json out;
      out["count"] = limit;
      out["tasks"] = nlohmann::ordered_json::array();
      for (std::size_t i = 0; i < limit; ++i)
        out["tasks"].push_back(core::to_ordered_json((*tasks)[i]));
      return ToolOutput::success(core::dump_json(out));
    }
    return ToolOutput::success(render_task_list(*tasks, limit_or(object, 12)));
  }
  return ToolOutput::error("Unsupported todos action '" + action +
                           "'. Use one of: list, add, done, delete, start, stop, search.");
}

}  // namespace zentova::infra::tools::managed
