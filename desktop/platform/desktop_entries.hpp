#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Installed applications as XDG desktop entries (".desktop" files under the "applications"
// folders of XDG_DATA_HOME and XDG_DATA_DIRS).
namespace zentova::platform {

// XDG_DATA_HOME/applications (default ~/.local/share), then each of XDG_DATA_DIRS (default
// /usr/local/share:/usr/share), in order of precedence.
std::vector<std::filesystem::path> application_dirs();

// The application entry named `name`: by its desktop file id ("org.example.App" or
// "org.example.App.desktop"; a subfolder adds "folder-") or by its Name= key, ASCII case
// ignored. Hidden entries and entries of another Type are skipped; an id found in an earlier
// folder hides the same id later.
std::optional<std::filesystem::path> find_desktop_entry(
    std::string_view name, const std::vector<std::filesystem::path>& dirs = application_dirs());

}  // namespace zentova::platform
