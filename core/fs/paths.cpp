#include "core/fs/paths.hpp"

#include <cstdlib>
#include <string>

#include "core/text/text.hpp"

namespace zentova::core {

std::optional<std::filesystem::path> home_dir_from_env() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return std::nullopt;
  return std::filesystem::path(home);
}

std::filesystem::path home_dir() {
  return home_dir_from_env().value_or(std::filesystem::path("."));
}

std::filesystem::path zentova_data_dir() { return home_dir() / ".zentova"; }

std::optional<std::filesystem::path> expand_user_path(std::string_view text) {
  const std::string_view trimmed = trim_view(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed == "~") return home_dir();
  if (trimmed.substr(0, 2) == "~/") return home_dir() / std::string(trimmed.substr(2));
  return std::filesystem::path(std::string(trimmed));
}

}  // namespace zentova::core
