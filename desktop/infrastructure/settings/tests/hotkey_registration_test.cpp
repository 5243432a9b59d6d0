#include "desktop/infrastructure/settings/hotkey_registration.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "desktop/platform/headless_shell.hpp"
#include "desktop/platform/hotkeys/shortcut_book.hpp"

namespace zentova::infra {
namespace {

using core::Json;

// Records every call; refuses the accelerators it is told to.
class FakeRegistrar final : public ConfigurableHotkeyRegistrar {
 public:
  std::set<std::string> registered;
  std::set<std::string> refused;
  std::vector<std::string> log;

  Result<void, std::string> register_action(std::size_t action,
                                            std::string_view accelerator) override {
    log.push_back("+" + std::string(accelerator));
    if (refused.count(std::string(accelerator))) {
      return tl::unexpected("Failed to register " + std::string(hotkey_action_label(action)) +
                            " shortcut " + std::string(accelerator) + ": refused");
    }
    registered.insert(std::string(accelerator));
    return {};
  }
  Result<void, std::string> unregister(std::string_view accelerator) override {
    log.push_back("-" + std::string(accelerator));
    registered.erase(std::string(accelerator));
    return {};
  }
  bool is_registered(std::string_view accelerator) const override {
    return registered.count(std::string(accelerator)) > 0;
  }
};

Json with_toggle(const char* accelerator) {
  return Json{{"hotkeys", {{"toggleApp", accelerator}}}};
}

class HotkeySyncTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_configurable_hotkey_runtime_state(); }
  void TearDown() override { reset_configurable_hotkey_runtime_state(); }
  FakeRegistrar registrar;
};

TEST_F(HotkeySyncTest, FirstSyncRegistersDefaultsAndRepeatsDoNothing) {
  sync_configurable_global_hotkeys_with_registrar(registrar, std::nullopt, Json::object());
  EXPECT_EQ(registrar.registered,
            (std::set<std::string>{"CmdOrCtrl+Shift+A", "CmdOrCtrl+Shift+D", "CmdOrCtrl+Shift+T",
                                   "CmdOrCtrl+Shift+J"}));
  registrar.log.clear();
  sync_configurable_global_hotkeys_with_registrar(registrar, std::nullopt, Json::object());
  EXPECT_TRUE(registrar.log.empty());
}

TEST_F(HotkeySyncTest, ChangedBindingMovesAlone) {
  sync_configurable_global_hotkeys_with_registrar(registrar, std::nullopt, Json::object());
  registrar.log.clear();
  sync_configurable_global_hotkeys_with_registrar(registrar, Json::object(),
                                                  with_toggle("CmdOrCtrl+Shift+Q"));
  EXPECT_EQ(registrar.log, (std::vector<std::string>{"-CmdOrCtrl+Shift+A", "+CmdOrCtrl+Shift+Q"}));
}

TEST_F(HotkeySyncTest, RefusedChangeRollsBackAndIsNotRetried) {
  sync_configurable_global_hotkeys_with_registrar(registrar, std::nullopt, Json::object());
  registrar.refused.insert("CmdOrCtrl+Shift+Q");
  sync_configurable_global_hotkeys_with_registrar(registrar, Json::object(),
                                                  with_toggle("CmdOrCtrl+Shift+Q"));
  EXPECT_TRUE(registrar.is_registered("CmdOrCtrl+Shift+A"));
  EXPECT_FALSE(registrar.is_registered("CmdOrCtrl+Shift+Q"));
  auto state = configurable_hotkey_runtime_state();
  ASSERT_TRUE(state.failed);
  EXPECT_EQ(state.failed->accelerators[0], "CmdOrCtrl+Shift+Q");
  EXPECT_EQ(state.applied->accelerators[0], "CmdOrCtrl+Shift+A");
  registrar.log.clear();
  sync_configurable_global_hotkeys_with_registrar(registrar, std::nullopt,
                                                  with_toggle("CmdOrCtrl+Shift+Q"));
  EXPECT_TRUE(registrar.log.empty());
}

TEST_F(HotkeySyncTest, MissingRegistrationIsRestored) {
  sync_configurable_global_hotkeys_with_registrar(registrar, std::nullopt, Json::object());
  registrar.registered.erase("CmdOrCtrl+Shift+T");
  registrar.log.clear();
  sync_configurable_global_hotkeys_with_registrar(registrar, std::nullopt, Json::object());
  EXPECT_EQ(registrar.log, std::vector<std::string>{"+CmdOrCtrl+Shift+T"});
}

TEST_F(HotkeySyncTest, HeadlessShellRunsTheActionOfThePressedShortcut) {
  platform::ShellConfig config;
  config.windows = platform::default_window_configs();
  auto shell = platform::HeadlessShell::build(std::move(config), {.handle_signals = false});
  ASSERT_TRUE(shell);
  std::vector<std::string> ran;
  set_hotkey_action_handler(1, [&](platform::Window& window) { ran.push_back(window.label()); });
  sync_configurable_global_hotkeys((*shell)->app(), std::nullopt, Json::object());
  EXPECT_TRUE((*shell)->press_shortcut("CmdOrCtrl+Shift+D"));
  EXPECT_EQ(ran, std::vector<std::string>{"main"});
  // The same key combination under another spelling clashes with the registration.
  auto clash = platform::CheckedShortcuts::for_app((*shell)->app())
                   ->register_shortcut("Ctrl+Shift+D", [](auto, auto) {});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(),
            "shortcut Ctrl+Shift+D clashes with registered shortcut CmdOrCtrl+Shift+D");
  set_hotkey_action_handler(1, nullptr);
}

}  // namespace
}  // namespace zentova::infra
