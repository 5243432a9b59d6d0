#include "desktop/infrastructure/process_manager/process_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "core/process/process.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

using testing::HasSubstr;

core::ChildProcess start_sleeper() {
  core::ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  spec.stdin_mode = core::Stdio::Null;
  spec.die_with_parent = true;
  auto child = core::ChildProcess::spawn(spec);
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

struct LogFixture : testing::Test {
  testsupport::TempDir dir;
  std::string log_path = (dir.path() / "zentova.log").string();
  testsupport::ScopedEnv log_env{"ZENTOVA_LOG_PATH", log_path};
  std::string log() const { return testsupport::read_file(log_path); }
};

using ProcessManagerTest = LogFixture;

TEST_F(ProcessManagerTest, RegistryIdsIncreaseAndUnknownKillIsFalse) {
  ProcessManager manager;
  auto first = manager.register_pid(4242);
  auto second = manager.register_pid_for("c1", 4243);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(manager.get_process_count(), 2u);
  manager.unregister(first);
  manager.unregister(second);
  EXPECT_FALSE(manager.has_running_processes());
  EXPECT_FALSE(manager.kill(99));
  EXPECT_THAT(log(), HasSubstr("Registering process: id=1, pid=4242"));
  EXPECT_THAT(log(), HasSubstr("Unregistering process: id=2, pid=4243"));
  EXPECT_THAT(log(), testing::Not(HasSubstr("Killing process: id=99")));
}

TEST_F(ProcessManagerTest, StopForConversationKillsOnlyItsChildrenUntilReset) {
  ProcessManager manager;
  auto mine = start_sleeper();
  auto other = start_sleeper();
  manager.register_pid_for("c1", static_cast<std::uint32_t>(mine.pid()));
  manager.register_pid_for("c2", static_cast<std::uint32_t>(other.pid()));
  auto check = manager.make_stop_check(std::string("c1"));
  EXPECT_FALSE(check());

  manager.signal_stop_for("c1");
  EXPECT_TRUE(check());
  EXPECT_TRUE(manager.should_stop_for("c1"));
  EXPECT_FALSE(manager.should_stop_for("c2"));
  EXPECT_FALSE(manager.should_stop_for("c1 "));
  auto status = mine.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signal.has_value());
  EXPECT_FALSE(other.try_wait().has_value());
  EXPECT_EQ(manager.get_process_count(), 1u);
  EXPECT_THAT(log(), HasSubstr("Signal stop for conversation c1"));

  manager.reset_for("c1");
  EXPECT_FALSE(manager.should_stop_for("c1"));
  manager.kill_all();
  EXPECT_TRUE(other.wait()->signal.has_value());
  EXPECT_EQ(manager.get_process_count(), 0u);
}

TEST_F(ProcessManagerTest, GlobalFlagReachesCommandChecksUntilReset) {
  ProcessManager manager;
  auto with_id = manager.make_stop_check(std::string("c1"));
  auto without_id = manager.make_stop_check(std::nullopt);
  manager.signal_stop();
  EXPECT_TRUE(with_id());
  EXPECT_TRUE(without_id());
  EXPECT_TRUE(manager.should_stop_for("anything"));
  EXPECT_THAT(log(), HasSubstr("Signal stop received - stopping all processes"));
  manager.reset();
  EXPECT_FALSE(without_id());
  EXPECT_FALSE(manager.should_stop_for("anything"));
}

// A global stop ends the turns running at that moment, but the flag, which only command runners
// clear, must not end every later turn at once.
TEST_F(ProcessManagerTest, TurnChecksSeeOnlyGlobalStopsSignalledAfterThem) {
  ProcessManager manager;
  auto turn_a = manager.make_turn_stop_check("a");
  auto turn_b = manager.make_turn_stop_check("b");
  EXPECT_FALSE(turn_a());
  manager.signal_stop();
  EXPECT_TRUE(turn_a());
  EXPECT_TRUE(turn_b());
  EXPECT_TRUE(manager.global_stop_flag());

  auto later = manager.make_turn_stop_check("a");
  EXPECT_FALSE(later());
  manager.signal_stop_for("a");
  EXPECT_TRUE(later());
  manager.reset_for("a");
  EXPECT_FALSE(later());
}

}  // namespace
}  // namespace zentova::infra
