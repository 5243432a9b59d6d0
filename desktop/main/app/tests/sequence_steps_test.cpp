// A step of the start-up or exit sequence that throws does not stop the steps after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "desktop/main/app/launch_lifecycle.hpp"
#include "desktop/main/app/run_events.hpp"
#include "desktop/main/app/setup_routine.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app {
namespace {

class SequenceStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = platform::HeadlessShell::build({}, {.handle_signals = false});
    ASSERT_TRUE(built);
    shell_ = std::move(*built);
  }
  std::string log() const { return testsupport::read_file(log_path_); }

  testsupport::TempHome home_;
  std::filesystem::path log_path_ = home_.path() / "zentova.log";
  testsupport::ScopedEnv log_env_{"ZENTOVA_LOG_PATH", log_path_.string()};
  std::unique_ptr<platform::HeadlessShell> shell_;
};

TEST_F(SequenceStepsTest, AThrowingStartStepIsRecordedAndStartUpGoesOn) {
  std::vector<std::string> ran;
  StartSteps steps;
  steps.add({StartSlot::ToolRelay, "tool relay", [&](SetupContext&) -> Result<void, std::string> {
               ran.push_back("relay");
               throw std::runtime_error("relay exploded");
             }});
  steps.add({StartSlot::HotKeys, "hot keys", [&](SetupContext&) -> Result<void, std::string> {
               ran.push_back("hotkeys");
               return {};
             }});
  EXPECT_TRUE(setup_app(shell_->app(), steps));
  EXPECT_EQ(ran, (std::vector<std::string>{"relay", "hotkeys"}));
  EXPECT_NE(log().find("[WARN] tool relay failed: relay exploded"), std::string::npos) << log();

  // A fatal step that throws ends the routine with its text.
  StartSteps fatal;
  fatal.add({StartSlot::MainWindow, "main window",
             [](SetupContext&) -> Result<void, std::string> { throw std::runtime_error("gone"); },
             /*fatal=*/true});
  fatal.add({StartSlot::HotKeys, "hot keys", [&](SetupContext&) -> Result<void, std::string> {
               ran.push_back("after fatal");
               return {};
             }});
  auto result = setup_app(shell_->app(), fatal);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "main window failed: gone");
  EXPECT_EQ(ran.back(), "hotkeys");
}

TEST_F(SequenceStepsTest, AThrowingExitStepStillLetsTheOwnershipBeReleased) {
  LaunchStateRepository repo;
  LaunchState state;
  state.schema_version = 1;
  state.last_started_version = "0.3.73";
  state.owner = LaunchOwner{static_cast<std::uint32_t>(::getpid()), "0.3.73", "/x", 1};
  ASSERT_TRUE(repo.save(state));

  bool later_step_ran = false;
  ShutdownSteps steps;
  steps.add({ShutdownSlot::TraceWorker, "trace drain",
             [](platform::AppHandle&) { throw std::runtime_error("drain exploded"); }});
  steps.add({ShutdownSlot::ToolRelay, "tool relay",
             [&](platform::AppHandle&) { later_step_ran = true; }});
  run_shutdown_sequence(shell_->app(), steps);

  EXPECT_TRUE(later_step_ran);
  auto after = repo.load();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->owner);
  EXPECT_NE(log().find("[ERROR] trace drain failed: drain exploded"), std::string::npos) << log();
}

TEST_F(SequenceStepsTest, AThrowingOwnedRuntimeStopDoesNotSkipTheNextOnes) {
  std::vector<int> stopped;
  LaunchLifecycleServices services;
  services.owned_runtime_stops.push_back([&](const core::Logger&) { stopped.push_back(1); });
  services.owned_runtime_stops.push_back(
      [](const core::Logger&) { throw std::runtime_error("mcp stop exploded"); });
  services.owned_runtime_stops.push_back([&](const core::Logger&) { stopped.push_back(3); });
  shutdown_all_live_runtime_resources(core::Logger(), services);
  EXPECT_EQ(stopped, (std::vector<int>{1, 3}));
  EXPECT_NE(log().find("[WARN] Owned runtime stop failed: mcp stop exploded"), std::string::npos);
}

}  // namespace
}  // namespace zentova::app
