#include "desktop/infrastructure/tools/process_operations/habit_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/fs/atomic_write.hpp"
#include "core/fs/io_error.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"

namespace zentova::infra::tools::managed {
namespace {

namespace fs = std::filesystem;

// An unsigned decimal number that fits 32 bits, with an optional leading "+".
bool is_u32_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoull(std::string(text)) <= 4294967295ULL;
}

}  // namespace

char habit_status_letter(HabitStatus status) {
  switch (status) {
    case HabitStatus::Done:
      return 'y';
    case HabitStatus::Missed:
      return 'n';
    case HabitStatus::Skipped:
      return 's';
  }
  return 'y';
}

std::string csv_escape(std::string_view field) {
  if (field.find_first_of(",\"\n") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> parse_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.push_back(core::trim(field));
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(core::trim(field));
  return fields;
}

Result<std::vector<std::string>, std::string> read_habit_list(const fs::path& path) {
  auto text = core::read_utf8_file(path);
  if (!text) {
    return tl::unexpected("Failed to read habits file " + path_text(path) + ": " + text.error());
  }
  std::vector<std::string> names;
  const auto lines = core::split_lines(*text);
  for (std::size_t number = 0; number < lines.size(); ++number) {
    std::string line = core::trim(lines[number]);
    if (line.empty() || line.front() == '#') continue;
    if (number == 0 && core::ascii_iequals(line, "habit")) continue;
    if (line.rfind("- ", 0) == 0 || line.rfind("* ", 0) == 0) line = core::trim(line.substr(2));
    const auto fields = parse_csv_line(line);
    std::string candidate = fields.front().empty() ? line : fields.front();
    // Older lists put a number (a frequency) before the name.
    for (std::size_t pos = 0; pos < candidate.size();) {
      std::size_t at = pos;
      const char32_t c = core::decode_utf8_at(candidate, pos);
      if (!core::is_unicode_white_space(c)) continue;
      if (is_u32_number(std::string_view(candidate).substr(0, at))) {
        candidate = core::trim(std::string_view(candidate).substr(pos));
      }
      break;
    }
    if (!candidate.empty()) names.push_back(std::move(candidate));
  }
  return names;
}

std::vector<std::string> sort_and_dedup_habit_names(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& name : names) keyed.emplace_back(core::unicode_lower(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [key, name] : keyed) {
    if (!out.empty() && core::ascii_iequals(out.back(), name)) continue;
    out.push_back(std::move(name));
  }
  return out;
}

Result<void, std::string> write_habit_list(const fs::path& path,
                                           const std::vector<std::string>& names) {
  std::string content = "habit\n";
  for (const auto& name : sort_and_dedup_habit_names(names)) {
    content += csv_escape(name);
    content += '\n';
  }
  if (auto written = core::atomic_write(path, content, 0600); !written) {
    return tl::unexpected("Failed to update " + path_text(path) + ": " + written.error().detail());
  }
  return {};
}

Result<HabitStatus, std::string> parse_habit_status(const nlohmann::json& input) {
  if (!input.is_object()) return HabitStatus::Done;
  if (auto it = input.find("completed"); it != input.end() && it->is_boolean()) {
    return it->get<bool>() ? HabitStatus::Done : HabitStatus::Missed;
  }
  auto it = input.find("status");
  if (it == input.end() || !it->is_string()) return HabitStatus::Done;
  const std::string trimmed = core::trim(it->get<std::string>());
  const std::string word = core::unicode_lower(trimmed);
  for (std::string_view done : {"y", "yes", "done", "complete", "completed"}) {
    if (word == done) return HabitStatus::Done;
  }
  for (std::string_view missed : {"n", "no", "missed", "not_done"}) {
    if (word == missed) return HabitStatus::Missed;
  }
  for (std::string_view skipped : {"s", "skip", "skipped"}) {
    if (word == skipped) return HabitStatus::Skipped;
  }
  return tl::unexpected("Invalid habit status '" + trimmed +
                        "'. Use one of: done, missed, skipped.");
}

Result<void, std::string> ensure_text_file(const fs::path& path, std::string_view default_text) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    auto text = core::read_utf8_file(path);
    // Another encoding, or a file that cannot be read: never replaced.
    if (!text) return tl::unexpected("Failed to read " + path_text(path) + ": " + text.error());
    if (!core::is_blank(*text)) return {};
  }
  if (auto made = create_parent_dirs(path); !made) return made;
  if (auto written = core::atomic_write(path, default_text, 0600); !written) {
    return tl::unexpected("Failed to write " + path_text(path) + ": " + written.error().detail());
  }
  return {};
}

Result<void, std::string> append_to_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return tl::unexpected("Failed to open " + path_text(path) + ": " + core::io_error_text(errno));
  }
  const bool ok = core::write_all_fd(fd, text);
  const int error = errno;
  ::close(fd);
  if (!ok) {
    return tl::unexpected("Failed to append " + path_text(path) + ": " +
                          core::io_error_text(error));
  }
  return {};
}

}  // namespace zentova::infra::tools::managed
