#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zentova::core {

// The value of HOME when it is set and valid UTF-8, else nothing.
std::optional<std::filesystem::path> home_dir_from_env();

// The home folder: HOME, or "." (the current folder) when HOME is unset or not valid UTF-8.
std::filesystem::path home_dir();

// The data folder: the home folder joined with ".zentova".
std::filesystem::path zentova_data_dir();

// Trims white space; blank gives nothing. "~" is the home folder, "~/rest" is the home folder
// joined with rest; anything else (including "~user") is the trimmed text unchanged.
std::optional<std::filesystem::path> expand_user_path(std::string_view text);

}  // namespace zentova::core
