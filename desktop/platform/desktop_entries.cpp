#include "desktop/platform/desktop_entries.hpp"

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "core/text/text.hpp"

namespace zentova::platform {
namespace {

namespace fs = std::filesystem;

struct EntryKeys {
  std::string name;
  std::string type;
  bool hidden = false;
};

// The keys of the [Desktop Entry] group that matter here (localised names are not read).
EntryKeys read_entry(const fs::path& path) {
  EntryKeys keys;
  std::ifstream in(path);
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    std::string_view text = core::trim_view(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      in_main_group = text == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = core::trim_view(text.substr(0, eq));
    std::string_view value = core::trim_view(text.substr(eq + 1));
    if (key == "Name") keys.name = value;
    if (key == "Type") keys.type = value;
    if (key == "Hidden") keys.hidden = value == "true";
  }
  return keys;
}

std::string file_id(const fs::path& dir, const fs::path& file) {
  std::string id = fs::relative(file, dir).generic_string();
  for (char& c : id) {
    if (c == '/') c = '-';
  }
  return id;
}

}  // namespace

std::vector<fs::path> application_dirs() {
  std::vector<fs::path> out;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && *data_home == '/') {
    out.push_back(fs::path(data_home) / "applications");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    out.push_back(fs::path(home) / ".local/share/applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs =
      data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view one = dirs.substr(0, colon);
    if (!one.empty() && one.front() == '/') out.push_back(fs::path(one) / "applications");
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

std::optional<fs::path> find_desktop_entry(std::string_view name,
                                           const std::vector<fs::path>& dirs) {
  if (name.empty()) return std::nullopt;
  std::set<std::string> seen_ids;
  std::optional<fs::path> by_name;
  for (const auto& dir : dirs) {
    std::error_code error;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
    if (error) continue;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path& file = it->path();
      if (file.extension() != ".desktop" || !it->is_regular_file(error)) continue;
      const std::string id = file_id(dir, file);
      if (!seen_ids.insert(id).second) continue;
      const bool id_match =
          core::ascii_iequals(id, name) || core::ascii_iequals(id.substr(0, id.size() - 8), name);
      if (!id_match && by_name) continue;
      const EntryKeys keys = read_entry(file);
      if (keys.hidden || keys.type != "Application") continue;
      if (id_match) return file;
      if (core::ascii_iequals(keys.name, name)) by_name = file;
    }
  }
  return by_name;
}

}  // namespace zentova::platform
