#include <system_error>

#include "core/fs/read_file.hpp"
#include "core/fs/store_lock.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/process_operations/argument_screen.hpp"
#include "desktop/infrastructure/tools/process_operations/habit_files.hpp"
#include "desktop/infrastructure/tools/process_operations/local_clock.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"

namespace zentova::infra::tools::managed {
namespace {

namespace fs = std::filesystem;

std::string yaml_single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string limit_or(const nlohmann::json& input, std::uint64_t fallback) {
  return std::to_string(non_negative_integer(input, "limit").value_or(fallback));
}

ToolOutput run_jrnl_locked(const nlohmann::json& input, const std::vector<std::string>& args,
                           const std::optional<std::string>& working_dir,
                           std::string* full_stdout) {
  auto paths = ensure_managed_tool_paths("jrnl");
  if (!paths) return ToolOutput::error(paths.error());
  const fs::path journal = paths->data / "journal.txt";
  if (auto made = ensure_file_exists(journal); !made) return ToolOutput::error(made.error());
  const std::string generated =
      "journals:\n  default:\n    journal: " + yaml_single_quoted(path_text(journal)) + "\n";
  const fs::path locations[] = {paths->config / "jrnl" / "jrnl.yaml",
                                paths->home / ".config" / "jrnl" / "jrnl.yaml",
                                paths->home / ".jrnl_config", paths->root / "jrnl.yaml"};
  std::string chosen = generated;
  for (const auto& location : locations) {
    auto text = core::read_utf8_file(location);
    if (text && !core::is_blank(*text)) {
      chosen = core::trim(*text);
      break;
    }
  }
  for (const auto& location : locations) {
    if (auto made = ensure_text_file(location, chosen); !made) {
      return ToolOutput::error(made.error());
    }
  }
  return execute_managed_cli(jrnl_spec(), args,
                             process_operations::resolve_working_dir(input, working_dir), {},
                             full_stdout);
}

ToolOutput run_jrnl(const nlohmann::json& input, const std::optional<std::string>& working_dir,
                    std::string* full_stdout) {
  auto args = parse_args_array(input, "jrnl");
  if (!args) return ToolOutput::error(args.error());
  if (auto refused = screen_jrnl_args(*args)) return ToolOutput::error(*refused);
  auto result = core::with_store_lock(app_root_dir() / "user_data-jrnl", [&] {
    return run_jrnl_locked(input, *args, working_dir, full_stdout);
  });
  if (!result) return ToolOutput::error(result.error().to_string());
  return *result;
}

}  // namespace

std::optional<std::string> maybe_journal_date(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string trimmed = core::trim(value->get<std::string>());
  if (trimmed.empty()) return std::nullopt;
  return process_operations::resolve_relative_calendar_date_alias(trimmed).value_or(trimmed);
}

void maybe_push_journal_date_flag(std::vector<std::string>& args, std::string_view option,
                                  const nlohmann::json* value) {
  if (auto date = maybe_journal_date(value)) {
    args.emplace_back(option);
    args.push_back(std::move(*date));
  }
}

ToolOutput jrnl_command(const nlohmann::json& input,
                        const std::optional<std::string>& working_dir) {
  return run_jrnl(input, working_dir, nullptr);
}

ToolOutput run_journal_query(std::vector<std::string> args,
                             const std::optional<std::string>& working_dir,
                             std::string_view label) {
  // The entries are what jrnl prints on standard output, read whole before any cut.
  std::string entries;
  ToolOutput result = run_jrnl(nlohmann::json{{"args", std::move(args)}}, working_dir, &entries);
  return query_answer("Journal", std::move(result), entries, label);
}

ToolOutput journal(const nlohmann::json& input, const std::optional<std::string>& working_dir) {
  const nlohmann::json object = input.is_object() ? input : nlohmann::json::object();
  const std::string action = tool_action(object, "list");
  const auto dir = process_operations::resolve_working_dir(object, working_dir);
  auto at = [&](std::string_view key) -> const nlohmann::json* {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  auto push_ranges = [&](std::vector<std::string>& args) {
    maybe_push_journal_date_flag(args, "-on", at("date"));
    maybe_push_journal_date_flag(args, "-from", at("from"));
    maybe_push_journal_date_flag(args, "-to", at("to"));
  };
  if (action == "add") {
    const nlohmann::json* value = object.contains("entry") ? at("entry") : at("text");
    const std::string entry =
        value && value->is_string() ? core::trim(value->get<std::string>()) : "";
    if (entry.empty()) {
      return ToolOutput::error("Missing required parameter: entry (or text) for journal add");
    }
    std::vector<std::string> args;
    maybe_push_journal_date_flag(args, "-on", at("date"));
    args.push_back(entry);
    ToolOutput result = jrnl_command(nlohmann::json{{"args", args}}, dir);
    if (result.is_error) return normalize_managed_cli_error("Journal", std::move(result));
    return ToolOutput::success("Journal entry added: " + entry);
  }
  if (action == "list") {
    std::vector<std::string> args{"-n", limit_or(object, 10)};
    push_ranges(args);
    if (auto query = nonblank_text(object, "query")) {
      args.insert(args.end(), {"-contains", *query});
    }
    return run_journal_query(std::move(args), dir, "Journal entries");
  }
  if (action == "search") {
    auto query = nonblank_text(object, "query");
    if (!query) return ToolOutput::error("Missing required parameter: query for journal search");
    std::vector<std::string> args{"-contains", *query, "-n", limit_or(object, 15)};
    push_ranges(args);
    return run_journal_query(std::move(args), dir, "Journal search results for '" + *query + "'");
  }
  if (action == "today") {
    const std::string today = process_operations::local_today();
    return run_journal_query({"-on", today, "-n", limit_or(object, 20)}, dir,
                             "Journal entries for " + today);
  }
  return ToolOutput::error("Unsupported journal action '" + action +
                           "'. Use one of: add, list, search, today.");
}

ToolOutput icalbuddy_command(const nlohmann::json& input,
                             const std::optional<std::string>& working_dir) {
  auto args = parse_optional_args_array(input);
  if (!args) return ToolOutput::error(args.error());
  // The calendars it reads exist only on macOS: without a copy of our own, nothing to install.
  if (!resolve_binary_path(icalbuddy_spec().program)) {
    return ToolOutput::error(
        "icalBuddy (macOS Calendar and Reminders) is not available on this platform.");
  }
  return execute_managed_cli(icalbuddy_spec(), *args,
                             process_operations::resolve_working_dir(input, working_dir), {});
}

ToolOutput kalker_calculate(const nlohmann::json& input) {
  auto it = input.is_object() ? input.find("expression") : input.end();
  const std::string expression = input.is_object() && it != input.end() && it->is_string()
                                     ? core::trim(it->get<std::string>())
                                     : "";
  if (expression.empty()) return ToolOutput::error("Missing required parameter: expression");
  return execute_managed_cli(kalker_spec(), {expression}, std::nullopt, {});
}

ToolOutput math(const nlohmann::json& input) {
  ToolOutput result = kalker_calculate(input);
  if (result.is_error) {
    if (result.output == "Missing required parameter: expression") return result;
    return normalize_managed_cli_error("Math", std::move(result));
  }
  return ToolOutput::success("Calculated result: " + clean_text_output(result.output));
}

}  // namespace zentova::infra::tools::managed
