#include "desktop/platform/headless_shell.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace zentova::platform {
namespace {

TEST(HeadlessShellTest, LoopRunsSetupThenTasksAndReportsExitLast) {
  std::vector<std::string> seen;
  ShellConfig config;
  config.windows = default_window_configs();
  config.setup = [&](AppHandle& app) -> Result<void, std::string> {
    seen.push_back("setup");
    EXPECT_TRUE(app.get_window("main"));
    EXPECT_TRUE(app.get_window("zentova"));
    (void)app.run_on_main_thread([&app, &seen] {
      seen.push_back("task");
      app.exit(3);
    });
    return {};
  };
  auto shell = HeadlessShell::build(std::move(config), {.handle_signals = false});
  ASSERT_TRUE(shell);
  int code = (*shell)->run([&](AppHandle&, const RunEvent& event) {
    seen.push_back(event.kind == RunEventKind::Ready           ? "ready"
                   : event.kind == RunEventKind::ExitRequested ? "exit-requested"
                   : event.kind == RunEventKind::Exit          ? "exit"
                                                               : "reopen");
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"setup", "ready", "task", "exit-requested", "exit"}));
}

TEST(HeadlessShellTest, FailedSetupEndsTheLoopWithoutRunEvents) {
  ShellConfig config;
  config.setup = [](AppHandle&) -> Result<void, std::string> {
    return tl::unexpected(std::string("no main window"));
  };
  auto shell = HeadlessShell::build(std::move(config), {.handle_signals = false});
  int events = 0;
  EXPECT_EQ((*shell)->run([&](AppHandle&, const RunEvent&) { ++events; }), 1);
  EXPECT_EQ(events, 0);
}

TEST(HeadlessShellTest, TerminationSignalEndsTheLoopInOrder) {
  auto shell = HeadlessShell::build({});
  ASSERT_TRUE(shell);
  std::vector<RunEventKind> kinds;
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(::getpid(), SIGTERM);
  });
  int code = (*shell)->run([&](AppHandle&, const RunEvent& event) { kinds.push_back(event.kind); });
  sender.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kinds, (std::vector<RunEventKind>{RunEventKind::Ready, RunEventKind::ExitRequested,
                                              RunEventKind::Exit}));
}

TEST(HeadlessShellTest, UnknownCallsAreRejectedAndFacilitiesAreRecorded) {
  ShellConfig config;
  config.windows = default_window_configs();
  config.invoke = [](AppHandle&, IpcRequest request) {
    if (request.command != "known_command") return false;
    request.respond(std::string("1"));
    return true;
  };
  auto shell = HeadlessShell::build(std::move(config), {.handle_signals = false});
  std::vector<IpcReply> replies;
  (*shell)->invoke({"known_command", nlohmann::json::object(), "main",
                    [&](IpcReply r) { replies.push_back(r); }});
  (*shell)->invoke(
      {"nope", nlohmann::json::object(), "main", [&](IpcReply r) { replies.push_back(r); }});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(*replies[0], "1");
  EXPECT_EQ(replies[1].error(), nlohmann::json("Command nope not found"));

  AppHandle& app = (*shell)->app();
  int pressed = 0;
  ASSERT_TRUE(app.global_shortcuts().register_shortcut("CmdOrCtrl+Shift+K",
                                                       [&](std::string_view, ShortcutState state) {
                                                         if (state == ShortcutState::Pressed)
                                                           ++pressed;
                                                       }));
  EXPECT_FALSE(app.global_shortcuts().register_shortcut("CmdOrCtrl+Shift+K", nullptr));
  EXPECT_TRUE((*shell)->press_shortcut("CmdOrCtrl+Shift+K"));
  EXPECT_FALSE((*shell)->press_shortcut("CmdOrCtrl+Shift+B"));
  EXPECT_EQ(pressed, 1);

  std::vector<std::string> urls;
  app.on_open_url([&](const std::vector<std::string>& got) { urls = got; });
  (*shell)->open_urls({"zentova://install"});
  EXPECT_EQ(urls, std::vector<std::string>{"zentova://install"});

  app.emit("window-shown", nullptr);
  EXPECT_EQ((*shell)->events().events().size(), 1u);
  auto main = app.get_window("main");
  main->emit("deeplink:install_request", {{"id", 1}});
  EXPECT_EQ(headless_window_record(*main)->events.size(), 1u);
  ASSERT_TRUE(main->close());
  EXPECT_EQ(app.get_window("main"), nullptr);
  EXPECT_FALSE(app.create_window({"zentova"}));
}

}  // namespace
}  // namespace zentova::platform
