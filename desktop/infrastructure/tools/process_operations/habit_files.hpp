#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

// The habit list (habits.csv) and check-in log (log.csv) files, with the CSV field rules and the
// small text-file helpers the finance and journal tools share.
namespace zentova::infra::tools::managed {

enum class HabitStatus { Done, Missed, Skipped };

// "y", "n" or "s".
char habit_status_letter(HabitStatus status);

std::string csv_escape(std::string_view field);
std::vector<std::string> parse_csv_line(std::string_view line);

// The names of a list file in file order ("Failed to read habits file {path}: {error}").
Result<std::vector<std::string>, std::string> read_habit_list(const std::filesystem::path& path);
// Sorted by lower-case form, ASCII-case duplicates dropped, written whole (atomically).
Result<void, std::string> write_habit_list(const std::filesystem::path& path,
                                           const std::vector<std::string>& names);
// Stable sort by full Unicode lower-case form, then drops each name equal to its kept
// predecessor ignoring ASCII case.
std::vector<std::string> sort_and_dedup_habit_names(std::vector<std::string> names);

// "completed" (boolean) wins, else "status" text, else done.
Result<HabitStatus, std::string> parse_habit_status(const nlohmann::json& input);

// Writes `default_text` when the file is missing or blank. A file that exists but is not UTF-8
// text is never overwritten: its read failure is reported.
Result<void, std::string> ensure_text_file(const std::filesystem::path& path,
                                           std::string_view default_text);
// Appends `text` (private file, created when missing; the folder must exist).
Result<void, std::string> append_to_file(const std::filesystem::path& path, std::string_view text);

}  // namespace zentova::infra::tools::managed
