#include <system_error>

#include "core/fs/atomic_write.hpp"
#include "core/fs/private_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/store_lock.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/process_operations/habit_files.hpp"
#include "desktop/infrastructure/tools/process_operations/habit_log.hpp"
#include "desktop/infrastructure/tools/process_operations/local_clock.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"
#include "desktop/infrastructure/tools/process_operations/user_data_git.hpp"

namespace zentova::infra::tools::managed {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogHeader = "date,habit,status\n";

std::string_view history_word(HabitStatus status) {
  switch (status) {
    case HabitStatus::Done:
      return "done";
    case HabitStatus::Missed:
      return "missed";
    case HabitStatus::Skipped:
      return "skipped";
  }
  return "done";
}

std::string_view checkin_word(HabitStatus status) {
  switch (status) {
    case HabitStatus::Done:
      return "completed";
    case HabitStatus::Missed:
      return "marked as not done";
    case HabitStatus::Skipped:
      return "marked as skipped";
  }
  return "completed";
}

std::string log_line(const HabitLogEntry& entry) {
  return csv_escape(entry.date) + "," + csv_escape(entry.habit) + "," +
         std::string(1, habit_status_letter(entry.status)) + "\n";
}

bool same_entry(const HabitLogEntry& a, const HabitLogEntry& b) {
  return a.date == b.date && a.habit == b.habit && a.status == b.status;
}

std::optional<std::string> string_at(const nlohmann::json& input, std::string_view key) {
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Steps that run before every action: the folder, both files, the import of older lists.
Result<std::vector<std::string>, std::string> prepare(const fs::path& dir) {
  const fs::path list = dir / "habits.csv";
  const fs::path log = dir / "log.csv";
  if (auto made = core::create_private_dirs(dir, app_root_dir()); !made) {
    return tl::unexpected("Failed to create habit data directory " + path_text(dir) + ": " +
                          made.error());
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(list, ec))) {
    if (auto made = ensure_text_file(list, "habit\n"); !made) return tl::unexpected(made.error());
  }
  if (auto made = ensure_text_file(log, kLogHeader); !made) return tl::unexpected(made.error());

  auto names = read_habit_list(list);
  if (!names) return names;
  const fs::path legacy_home = managed_tool_root("habitctl") / "home";
  if (names->empty()) {
    std::vector<std::string> collected;
    for (const char* relative : {".habitctl/habits", ".habits", ".habitcl/habits"}) {
      const fs::path path = legacy_home / relative;
      if (!fs::exists(path, ec)) continue;
      auto legacy = read_habit_list(path);
      if (!legacy) return legacy;
      for (auto& name : *legacy) {
        const bool present = std::any_of(collected.begin(), collected.end(), [&](const auto& n) {
          return core::ascii_iequals(n, name);
        });
        if (!present) collected.push_back(std::move(name));
      }
    }
    if (!collected.empty()) {
      if (auto written = write_habit_list(list, collected); !written) {
        return tl::unexpected(written.error());
      }
    }
  }
  auto entries = read_habit_log_entries(log);
  if (!entries) return tl::unexpected(entries.error());
  if (entries->empty()) {
    std::vector<HabitLogEntry> collected;
    for (const char* relative : {".habitctl/log", ".habitcl/log"}) {
      const fs::path path = legacy_home / relative;
      if (!fs::exists(path, ec)) continue;
      auto legacy = read_habit_log_entries(path);
      if (!legacy) return tl::unexpected(legacy.error());
      for (auto& entry : *legacy) {
        const bool present = std::any_of(collected.begin(), collected.end(),
                                         [&](const auto& e) { return same_entry(e, entry); });
        if (!present) collected.push_back(std::move(entry));
      }
    }
    if (!collected.empty()) {
      std::string content(kLogHeader);
      for (const auto& entry : collected) content += log_line(entry);
      if (auto written = core::atomic_write(log, content, 0600); !written) {
        return tl::unexpected("Failed to update " + path_text(log) + ": " +
                              written.error().detail());
      }
    }
  }
  return read_habit_list(list);
}

ToolOutput run_habits(const nlohmann::json& input, const fs::path& dir, std::string& git_label) {
  const fs::path list_path = dir / "habits.csv";
  const fs::path log_path = dir / "log.csv";
  const std::string action = tool_action(input, "list");
  auto tracked = prepare(dir);
  if (!tracked) return ToolOutput::error(tracked.error());

  if (action == "add" || action == "remove") {
    auto it = input.find("habit");
    if (it == input.end()) it = input.find("name");
    const std::string name = it == input.end() ? "" : core::trim(value_to_string(*it));
    if (name.empty()) {
      return ToolOutput::error(
          "Missing required parameter: habit (or name) for habits add/remove action");
    }
    auto same = [&](const std::string& n) { return core::ascii_iequals(n, name); };
    if (action == "add") {
      if (std::any_of(tracked->begin(), tracked->end(), same)) {
        return ToolOutput::success("Habit already tracked: " + name);
      }
      tracked->push_back(name);
      if (auto written = write_habit_list(list_path, *tracked); !written) {
        return ToolOutput::error(written.error());
      }
      git_label = "habits add";
      return ToolOutput::success("Added habit: " + name);
    }
    const auto before = tracked->size();
    tracked->erase(std::remove_if(tracked->begin(), tracked->end(), same), tracked->end());
    if (tracked->size() == before) return ToolOutput::success("Habit not found: " + name);
    if (auto written = write_habit_list(list_path, *tracked); !written) {
      return ToolOutput::error(written.error());
    }
    git_label = "habits remove";
    return ToolOutput::success("Removed habit: " + name);
  }

  const std::optional<std::string> query = nonblank_text(input, "query");
  const bool needs_habits = action == "list" || action == "update" || action == "checkin";
  if (needs_habits && tracked->empty()) {
    return ToolOutput::success(
        "No habits tracked yet. Tell me the habit names you want, and I will set them up.");
  }
  if (action == "list") {
    const auto pending = pending_habits_today(log_path, *tracked);
    if (pending.empty()) {
      return ToolOutput::success(
          "Here are your habits.\nAll tracked habits are checked in for today.");
    }
    return ToolOutput::success("Here are your habits.\n" + core::join(pending, "\n"));
  }
  if (action == "checkin" || action == "update") {
    std::vector<std::string> names;
    std::optional<std::string> single =
        input.contains("habit") ? string_at(input, "habit") : string_at(input, "name");
    if (single && !core::trim(*single).empty()) names.push_back(core::trim(*single));
    if (auto it = input.find("habits"); it != input.end() && it->is_array()) {
      for (const auto& element : *it) {
        if (!element.is_string()) continue;
        std::string trimmed = core::trim(element.get<std::string>());
        if (!trimmed.empty()) names.push_back(std::move(trimmed));
      }
    }
    names = sort_and_dedup_habit_names(std::move(names));
    if (names.empty()) {
      const auto pending = pending_habits_today(log_path, *tracked);
      return ToolOutput::success(
          "Specify which habit you completed using habits action=checkin with `habit` (or "
          "`habits` array). Pending today:\n" +
          (pending.empty() ? std::string("None") : core::join(pending, "\n")));
    }
    std::vector<std::string> untracked;
    for (const auto& name : names) {
      if (std::none_of(tracked->begin(), tracked->end(),
                       [&](const auto& t) { return core::ascii_iequals(t, name); })) {
        untracked.push_back(name);
      }
    }
    if (!untracked.empty()) {
      return ToolOutput::error("These habits are not tracked yet: " + core::join(untracked, ", ") +
                               ". Add them first with habits action=add.");
    }
    auto status = parse_habit_status(input);
    if (!status) return ToolOutput::error(status.error());
    if (auto appended = append_habit_log_entries(log_path, names, *status); !appended) {
      return ToolOutput::error(appended.error());
    }
    git_label = "habits checkin";
    return ToolOutput::success("Habit check-in saved (" + std::string(checkin_word(*status)) +
                               "): " + core::join(names, ", "));
  }
  if (action == "history" || action == "log") {
    const std::string lines = format_habit_history(log_path, std::nullopt);
    return ToolOutput::success("Habit history.\n" +
                               (lines.empty() ? std::string("No check-ins recorded yet.") : lines));
  }
  if (action == "search") {
    if (!query) return ToolOutput::error("Missing required parameter: query for action 'search'");
    const std::string lines = format_habit_history(log_path, query);
    if (lines.empty()) {
      return ToolOutput::success("Searched habit history: no entries matched '" + *query + "'.");
    }
    return ToolOutput::success("Habit history search for '" + *query + "'.\n" + lines);
  }
  if (action == "edit" || action == "edith" || action == "edit_history") {
    return ToolOutput::success(
        "Habit setup is managed automatically. Use habits actions like add, remove, list, "
        "update, history, or search.");
  }
  return ToolOutput::error("Unsupported habits action '" + action +
                           "'. Use one of: list, add, remove, update, history, search.");
}

}  // namespace

Result<std::vector<HabitLogEntry>, std::string> read_habit_log_entries(const fs::path& path) {
  auto text = core::read_utf8_file(path);
  if (!text) {
    return tl::unexpected("Failed to read habit log " + path_text(path) + ": " + text.error());
  }
  std::vector<HabitLogEntry> entries;
  std::string_view rest = *text;
  std::size_t number = 0;
  while (!rest.empty()) {
    ++number;
    std::size_t end = rest.find('\n');
    std::string_view raw = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string_view line = core::trim_view(raw);
    if (line.empty() || line.front() == '#') continue;
    if (number == 1 && core::ascii_iequals(line, "date,habit,status")) continue;
    std::vector<std::string> fields;
    if (line.find('\t') != std::string_view::npos) {
      std::size_t start = 0;
      while (true) {
        std::size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
      }
    } else {
      fields = parse_csv_line(line);
    }
    if (fields.size() < 2) continue;
    const std::string status = fields.size() > 2 ? core::trim(fields[2]) : "y";
    HabitStatus parsed;
    if (status == "y") {
      parsed = HabitStatus::Done;
    } else if (status == "n") {
      parsed = HabitStatus::Missed;
    } else if (status == "s") {
      parsed = HabitStatus::Skipped;
    } else {
      return tl::unexpected("Invalid habit status '" + status + "' in " + path_text(path) +
                            " at line " + std::to_string(number) + ". Use one of: y, n, s.");
    }
    entries.push_back({std::move(fields[0]), std::move(fields[1]), parsed});
  }
  return entries;
}

Result<void, std::string> append_habit_log_entries(const fs::path& log,
                                                   const std::vector<std::string>& names,
                                                   HabitStatus status) {
  if (auto made = ensure_text_file(log, kLogHeader); !made) return made;
  const std::string today = process_operations::local_today();
  std::string lines;
  for (const auto& name : names) lines += log_line({today, name, status});
  return append_to_file(log, lines);
}

std::vector<std::string> pending_habits_today(const fs::path& log,
                                              const std::vector<std::string>& tracked) {
  const std::string today = process_operations::local_today();
  std::vector<std::string> done_today;
  if (auto entries = read_habit_log_entries(log)) {
    for (const auto& entry : *entries) {
      if (entry.date == today) done_today.push_back(core::unicode_lower(entry.habit));
    }
  }
  std::vector<std::string> pending;
  for (const auto& name : tracked) {
    const std::string lower = core::unicode_lower(name);
    if (std::find(done_today.begin(), done_today.end(), lower) == done_today.end()) {
      pending.push_back(name);
    }
  }
  return pending;
}

std::string format_habit_history(const fs::path& log, const std::optional<std::string>& query) {
  auto entries = read_habit_log_entries(log);
  if (!entries) return "";
  const std::string needle = query ? core::unicode_lower(*query) : "";
  std::string out;
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    const std::string_view word = history_word(it->status);
    if (query && core::unicode_lower(it->date).find(needle) == std::string::npos &&
        core::unicode_lower(it->habit).find(needle) == std::string::npos &&
        std::string(word).find(needle) == std::string::npos) {
      continue;
    }
    if (!out.empty()) out += '\n';
    out += it->date;
    out += "  ";
    out += it->habit;
    out += "  ";
    out += word;
  }
  return out;
}

ToolOutput habits(const nlohmann::json& input) {
  const fs::path dir = managed_tool_root("habits");
  const nlohmann::json object = input.is_object() ? input : nlohmann::json::object();
  std::string git_label;
  auto result = core::with_store_lock(app_root_dir() / "user_data-habits", [&] {
    return with_user_data_lock([&] { return run_habits(object, dir, git_label); });
  });
  if (!result) return ToolOutput::error(result.error().to_string());
  const ToolOutput output = *result;
  // The history is recorded after the habit files are released.
  if (!git_label.empty()) maybe_track_user_data_git(git_label);
  return output;
}

}  // namespace zentova::infra::tools::managed
