#include "desktop/platform/desktop_entries.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/temp_home.hpp"

namespace zentova::platform {
namespace {

namespace fs = std::filesystem;

void write_entry(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << body;
}

TEST(DesktopEntries, FoundByFileIdOrNameAsciiCaseIgnored) {
  testsupport::TempDir dir;
  const fs::path user = dir.path() / "user";
  const fs::path system = dir.path() / "system";
  write_entry(user / "org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=true\n");
  write_entry(user / "vendor/tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\n");
  write_entry(user / "hidden.desktop",
              "[Desktop Entry]\nType=Application\nName=Ghost\nHidden=true\n");
  write_entry(user / "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\n");
  // The same id in a later folder is hidden by the earlier one.
  write_entry(system / "org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Other Editor\n");
  write_entry(system / "calc.desktop",
              "[Desktop Entry]\nName=Wrong group\n[Desktop Action x]\nName=Calculator\n"
              "[Desktop Entry]\nType=Application\nName = Calculator \n");
  const std::vector<fs::path> dirs{user, system};

  struct Case {
    const char* name;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"text editor", user / "org.example.Editor.desktop"},
      {"ORG.EXAMPLE.EDITOR", user / "org.example.Editor.desktop"},
      {"org.example.Editor.desktop", user / "org.example.Editor.desktop"},
      {"vendor-tool", user / "vendor/tool.desktop"},
      {"Tool", user / "vendor/tool.desktop"},
      {"calculator", system / "calc.desktop"},
      {"Other Editor", std::nullopt},
      {"Ghost", std::nullopt},
      {"Site", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_desktop_entry(c.name, dirs), c.found) << c.name;
}

TEST(DesktopEntries, FoldersFollowTheXdgVariables) {
  testsupport::ScopedEnv data_home("XDG_DATA_HOME", "/data/home");
  testsupport::ScopedEnv data_dirs("XDG_DATA_DIRS", "/a::relative:/b");
  EXPECT_EQ(application_dirs(), (std::vector<fs::path>{"/data/home/applications", "/a/applications",
                                                       "/b/applications"}));
  testsupport::ScopedEnv no_home("XDG_DATA_HOME", std::nullopt);
  testsupport::ScopedEnv no_dirs("XDG_DATA_DIRS", std::nullopt);
  testsupport::ScopedEnv home("HOME", "/h");
  EXPECT_EQ(application_dirs(),
            (std::vector<fs::path>{"/h/.local/share/applications", "/usr/local/share/applications",
                                   "/usr/share/applications"}));
}

}  // namespace
}  // namespace zentova::platform
