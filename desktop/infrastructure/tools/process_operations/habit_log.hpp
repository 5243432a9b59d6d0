#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/tools/tool_definition.hpp"
#include "desktop/infrastructure/tools/process_operations/habit_files.hpp"

// The habits tool: a list of tracked habits and a log of daily check-ins in
// ~/.zentova/user_data/habits, read and written under one lock shared by every process.
namespace zentova::infra::tools::managed {

struct HabitLogEntry {
  std::string date;
  std::string habit;
  HabitStatus status;
};

// Entries in file order; an invalid status fails the whole read with its line number.
Result<std::vector<HabitLogEntry>, std::string> read_habit_log_entries(
    const std::filesystem::path& path);
// One line per name dated today, appended in one write.
Result<void, std::string> append_habit_log_entries(const std::filesystem::path& log,
                                                   const std::vector<std::string>& names,
                                                   HabitStatus status);
// The tracked names with no check-in dated today.
std::vector<std::string> pending_habits_today(const std::filesystem::path& log,
                                              const std::vector<std::string>& tracked);
// "date  habit  word" lines, newest first, filtered by `query` when given.
std::string format_habit_history(const std::filesystem::path& log,
                                 const std::optional<std::string>& query);

}  // namespace zentova::infra::tools::managed
