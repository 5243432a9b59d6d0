#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/tools/operations.hpp"

namespace zentova::infra::tools::process_operations {
namespace {

constexpr std::size_t kMaxCommandOutputBytes = 20000;
constexpr std::string_view kBlocked =
    "This command is blocked for safety reasons. Destructive commands like rm -rf, shutdown, etc. "
    "are not allowed.";
constexpr std::string_view kCancelled = "Command cancelled: stop signal received";

// The levels a parameter is looked for on, in order: the input, its "input", its "arguments",
// and "arguments" inside "input". Missing or non-object wrappers are skipped.
std::vector<const nlohmann::json*> levels(const nlohmann::json& input, bool nested) {
  std::vector<const nlohmann::json*> out;
  if (!input.is_object()) return out;
  out.push_back(&input);
  auto object_at = [](const nlohmann::json& parent, std::string_view key) -> const nlohmann::json* {
    auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
  };
  const nlohmann::json* inner = object_at(input, "input");
  if (inner) out.push_back(inner);
  if (!nested) return out;
  if (const auto* arguments = object_at(input, "arguments")) out.push_back(arguments);
  if (inner) {
    if (const auto* arguments = object_at(*inner, "arguments")) out.push_back(arguments);
  }
  return out;
}

// At one level only the first key present counts: a value of another type hides the later keys.
const nlohmann::json* find_param(const nlohmann::json& input,
                                 std::initializer_list<std::string_view> keys, bool nested,
                                 bool (nlohmann::json::*wanted)() const noexcept) {
  for (const nlohmann::json* level : levels(input, nested)) {
    for (std::string_view key : keys) {
      auto it = level->find(key);
      if (it == level->end()) continue;
      if (((*it).*wanted)()) return &*it;
      break;
    }
  }
  return nullptr;
}

std::optional<std::string> find_string(const nlohmann::json& input,
                                       std::initializer_list<std::string_view> keys, bool nested) {
  const auto* value = find_param(input, keys, nested, &nlohmann::json::is_string);
  if (!value) return std::nullopt;
  return value->get<std::string>();
}

std::string render(const ProcessRunOutput& run) {
  std::string text = run.stdout_text;
  if (!run.stderr_text.empty()) {
    if (!text.empty()) text += "\n--- stderr ---\n";
    text += run.stderr_text;
  }
  return text;
}

}  // namespace

std::optional<std::string> resolve_working_dir(const nlohmann::json& input,
                                               const std::optional<std::string>& default_dir) {
  auto found = find_string(input, {"working_dir", "workingDir", "cwd"}, true);
  if (!found) found = default_dir;
  if (!found) return std::nullopt;
  std::string trimmed = core::trim(*found);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<std::pair<std::string, std::string>> extract_env_vars(const nlohmann::json& input) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* env = find_param(input, {"env", "environment"}, false, &nlohmann::json::is_object);
  if (!env) return out;
  for (const auto& [name, value] : env->items()) {
    if (value.is_string()) {
      out.emplace_back(name, value.get<std::string>());
    } else if (value.is_boolean() || value.is_number()) {
      out.emplace_back(name, core::dump_json(value));
    }
  }
  return out;
}

ToolOutput run_command_for_conversation(const nlohmann::json& input,
                                        const std::optional<std::string>& working_dir,
                                        const std::optional<std::string>& conversation_id) {
  ProcessManager& manager = process_manager();
  // Only a stop-all signalled while this call runs counts against it.
  const std::uint64_t global_stops = manager.global_stop_count();
  auto stopped = [&](bool after_run) {
    if (conversation_id && manager.is_conversation_stopped(*conversation_id)) return true;
    return after_run && manager.global_stop_count() != global_stops;
  };

  const std::string command = core::trim(find_string(input, {"command", "cmd"}, true).value_or(""));
  const auto dir = resolve_working_dir(input, working_dir);
  ProcessRunOptions options;
  options.stdin_text = find_string(input, {"stdin", "stdinText", "input_text"}, false);
  options.env = extract_env_vars(input);
  options.conversation_id = conversation_id;

  if (command.empty()) return ToolOutput::error("Missing required parameter: command");
  if (AgentTools::is_command_blocked(command)) return ToolOutput::error(std::string(kBlocked));
  if (stopped(false)) return ToolOutput::error(std::string(kCancelled));

  auto run = manager.run_blocking_with_options(command, dir, options);
  if (!run) return ToolOutput::error("Error executing command: " + run.error());
  if (stopped(true)) return ToolOutput::error(std::string(kCancelled));

  std::string text = render(*run);
  if (text.empty()) {
    if (run->exit_code == 0)
      return ToolOutput::success("Command executed successfully (no output)");
    return ToolOutput::error("Command exited with code " + std::to_string(run->exit_code));
  }
  if (text.size() > kMaxCommandOutputBytes) {
    text = "Output (truncated):\n" + truncate_output_to_utf8_boundary(text, kMaxCommandOutputBytes);
  }
  return run->exit_code == 0 ? ToolOutput::success(std::move(text))
                             : ToolOutput::error(std::move(text));
}

}  // namespace zentova::infra::tools::process_operations
