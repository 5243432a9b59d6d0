#include "desktop/platform/hotkeys/accelerator.hpp"

#include <gtest/gtest.h>

#include "desktop/platform/headless_shell.hpp"
#include "desktop/platform/hotkeys/shortcut_book.hpp"

namespace zentova::platform {
namespace {

TEST(Accelerator, ParsesAndNamesTheCombination) {
  const struct {
    const char* text;
    const char* combination;  // null: invalid
  } cases[] = {
      {"CmdOrCtrl+Shift+A", "Control+Shift+A"},
      {" ctrl + shift + a ", "Control+Shift+A"},
      {"Alt+Shift+CommandOrControl+Space", "Control+Shift+Alt+Space"},
      {"Super+Option+f12", "Super+Alt+F12"},
      {"Ctrl+,", "Control+Comma"},
      {"Ctrl+Num5", "Control+Numpad5"},
      {"Shift+Return", "Shift+Enter"},
      {"Ctrl+Shift", nullptr},
      {"Ctrl+A+B", nullptr},
      {"A+Ctrl", nullptr},
      {"Ctrl++A", nullptr},
      {"Ctrl+F25", nullptr},
      {"Ctrl+F01", nullptr},
      {"Ctrl+F99999999999999999999", nullptr},
      {"Ctrl+Hyper", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    if (!c.combination) {
      EXPECT_FALSE(parsed) << c.text;
      if (!parsed) {
        EXPECT_EQ(parsed.error().rfind("invalid accelerator `", 0), 0u);
      }
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(accelerator_combination(*parsed), c.combination) << c.text;
  }
}

TEST(CheckedShortcuts, RefusesUnparsableAndClashingAccelerators) {
  ShellConfig config;
  auto shell = HeadlessShell::build(std::move(config), {.handle_signals = false});
  ASSERT_TRUE(shell);
  auto shortcuts = CheckedShortcuts::for_app((*shell)->app());
  EXPECT_EQ(shortcuts, CheckedShortcuts::for_app((*shell)->app()));
  int presses = 0;
  ASSERT_TRUE(shortcuts->register_shortcut(
      "CmdOrCtrl+Shift+A",
      [&](std::string_view, ShortcutState s) { presses += s == ShortcutState::Pressed; }));
  EXPECT_TRUE((*shell)->app().global_shortcuts().is_registered("CmdOrCtrl+Shift+A"));
  EXPECT_FALSE(shortcuts->register_shortcut("Ctrl+Shift+A", [](auto, auto) {}));
  EXPECT_FALSE(shortcuts->register_shortcut("Ctrl+Shift+", [](auto, auto) {}));
  EXPECT_TRUE((*shell)->press_shortcut("CmdOrCtrl+Shift+A"));
  EXPECT_EQ(presses, 1);
  ASSERT_TRUE(shortcuts->unregister_shortcut("CmdOrCtrl+Shift+A"));
  EXPECT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+A", [](auto, auto) {}));
}

}  // namespace
}  // namespace zentova::platform
