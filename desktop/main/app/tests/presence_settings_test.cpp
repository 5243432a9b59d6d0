#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/main/app/entry.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app {
namespace {

struct PresenceCase {
  const char* settings;  // nullptr: no settings file
  bool show_in_dock;
  bool show_in_menu_bar;
};

TEST(PresenceSettingsTest, OnlyJsonBooleansCount) {
  const PresenceCase cases[] = {
      {nullptr, false, true},
      {R"({})", false, true},
      {R"({"showInDock":true,"showInMenuBar":false})", true, false},
      {R"({"showInDock":"true","showInMenuBar":"false"})", false, true},
      {R"({"showInDock":1,"showInMenuBar":0})", false, true},
      {R"({"showInDock":null,"showInMenuBar":null})", false, true},
      {R"({"showInMenuBar":false})", false, false},
      {R"([true])", false, true},
  };
  for (const auto& c : cases) {
    std::optional<core::Json> stored;
    if (c.settings) stored = core::Json::parse(c.settings);
    PresenceSettings presence = presence_from_settings(stored);
    EXPECT_EQ(presence.show_in_dock, c.show_in_dock) << (c.settings ? c.settings : "none");
    EXPECT_EQ(presence.show_in_menu_bar, c.show_in_menu_bar) << (c.settings ? c.settings : "none");
  }
}

TEST(PresenceSettingsTest, StartUpReadsTheSavedSettingsFile) {
  testsupport::TempHome home;
  PresenceSettings none = read_presence_settings();
  EXPECT_FALSE(none.show_in_dock);
  EXPECT_TRUE(none.show_in_menu_bar);

  const auto dir = home.data_dir() / "v1";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "app_settings.json") << R"({"showInDock":true,"showInMenuBar":false})";
  PresenceSettings saved = read_presence_settings();
  EXPECT_TRUE(saved.show_in_dock);
  EXPECT_FALSE(saved.show_in_menu_bar);

  // A file that cannot be read as settings gives the defaults.
  std::ofstream(dir / "app_settings.json", std::ios::trunc) << "{not json";
  PresenceSettings broken = read_presence_settings();
  EXPECT_FALSE(broken.show_in_dock);
  EXPECT_TRUE(broken.show_in_menu_bar);
}

}  // namespace
}  // namespace zentova::app
