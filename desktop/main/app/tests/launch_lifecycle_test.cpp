#include "desktop/main/app/launch_lifecycle.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/process/process.hpp"

namespace zentova::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LaunchStateTest, SerializesEveryKeyInOrderWithoutFinalNewline) {
  LaunchState state;
  state.schema_version = 1;
  state.last_started_version = "0.3.73";
  state.owner = LaunchOwner{42, "0.3.73", "/opt/zentova", 1700000000000};
  std::string text = serialize_launch_state(state);
  EXPECT_EQ(text,
            "{\n  \"schemaVersion\": 1,\n  \"lastStartedVersion\": \"0.3.73\",\n  \"owner\": {\n"
            "    \"pid\": 42,\n    \"appVersion\": \"0.3.73\",\n    \"executablePath\": "
            "\"/opt/zentova\",\n    \"startedAtEpochMs\": 1700000000000\n  },\n"
            "  \"lastVersionCleanup\": null\n}");
  EXPECT_EQ(parse_launch_state(text), state);
}

TEST(LaunchStateTest, ParsingIsStrict) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases = {
      {R"({"schemaVersion":1})", ""},
      {R"({"schemaVersion":1,"extra":true,"owner":null})", ""},
      {R"({})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1,"owner":{"appVersion":"1","executablePath":"","startedAtEpochMs":1}})",
       "missing field `pid`"},
      {R"({"schemaVersion":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":1,"lastVersionCleanup":{"toVersion":"1"}})",
       "missing field `cleanedAtEpochMs`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_launch_state(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  EXPECT_FALSE(parse_launch_state(R"({"schemaVersion":1,"schemaVersion":1})"));
  EXPECT_FALSE(parse_launch_state(R"({"schemaVersion":1} x)"));
}

TEST(ProcessPathTest, ReplacedBinaryStillNamesItsPath) {
  auto dir = fs::temp_directory_path() / ("zentova-exe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto copy = dir / "sleeper";
  fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
  core::ProcessSpec spec;
  spec.program = copy.string();
  spec.args = {"30"};
  auto child = core::ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  for (int i = 0; i < 100 && process_executable_path(child->pid()) != copy.string(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(process_executable_path(child->pid()), copy.string());
  fs::remove(copy);  // the running binary now reads "<path> (deleted)"
  EXPECT_EQ(process_executable_path(child->pid()), copy.string());
  EXPECT_TRUE(
      executable_path_matches(process_executable_path(child->pid()), " " + copy.string() + "\n"));
  EXPECT_FALSE(executable_path_matches(std::nullopt, ""));
  EXPECT_FALSE(executable_path_matches(std::string(""), ""));
  child->kill();
  EXPECT_FALSE(process_is_alive(child->pid()));
  fs::remove_all(dir);
}

class ReconcileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zentova-launch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    repo_ = std::make_unique<LaunchStateRepository>(dir_ / "runtime" / "launch_state.json");
    logger_ = std::make_unique<core::Logger>((dir_ / "log.txt").string());
    services_.orphan_cleanups.push_back(
        [this](std::string_view reason) { orphan_reasons_.emplace_back(reason); });
    services_.owned_runtime_stops.push_back([this](const core::Logger&) { ++runtime_stops_; });
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProcessFacts self() const { return {::getpid(), "/opt/zentova-new", 1000}; }
  void reconcile(std::string_view version = "2.0.0") {
    reconcile_launch_lifecycle(version, *repo_, services_, *logger_, self(),
                               {std::chrono::milliseconds(300), std::chrono::milliseconds(20)});
  }
  std::string log() const { return read_file(dir_ / "log.txt"); }
  void save(const LaunchState& state) { ASSERT_TRUE(repo_->save(state)); }

  // A child that ignores SIGTERM when asked to.
  core::ChildProcess start_child(bool ignore_term) {
    core::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", ignore_term ? "trap '' TERM; sleep 30 & wait; sleep 30" : "exec sleep 30"};
    auto child = core::ChildProcess::spawn(spec);
    EXPECT_TRUE(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::move(*child);
  }

  fs::path dir_;
  std::unique_ptr<LaunchStateRepository> repo_;
  std::unique_ptr<core::Logger> logger_;
  LaunchLifecycleServices services_;
  std::vector<std::string> orphan_reasons_;
  int runtime_stops_ = 0;
};

TEST_F(ReconcileTest, FirstStartWritesOwnerAndCleanupRecord) {
  reconcile();
  auto state = repo_->load();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->schema_version, 1u);
  EXPECT_EQ(state->last_started_version, "2.0.0");
  ASSERT_TRUE(state->owner);
  EXPECT_EQ(state->owner->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(state->owner->executable_path, "/opt/zentova-new");
  ASSERT_TRUE(state->last_version_cleanup);
  EXPECT_EQ(state->last_version_cleanup->from_version, std::nullopt);
  EXPECT_EQ(runtime_stops_, 1);
  EXPECT_EQ(orphan_reasons_, std::vector<std::string>{"launch lifecycle"});
  EXPECT_NE(log().find("running first-start resource cleanup"), std::string::npos);
  // Written whole and private, no temporary left beside it.
  EXPECT_EQ(fs::status(dir_ / "runtime").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(dir_ / "runtime" / "launch_state.json").permissions(), fs::perms(0600));
  for (const auto& entry : fs::directory_iterator(dir_ / "runtime")) {
    EXPECT_EQ(entry.path().filename(), "launch_state.json");
  }

  // A second start of the same version keeps the cleanup record and skips the wide clean-up.
  auto first_cleanup = state->last_version_cleanup;
  reconcile();
  EXPECT_EQ(repo_->load()->last_version_cleanup, first_cleanup);
  EXPECT_EQ(runtime_stops_, 1);
}

TEST_F(ReconcileTest, UnreadableStateChangesNothing) {
  fs::create_directories(dir_ / "runtime");
  std::ofstream(repo_->path()) << R"({"owner":null})";
  reconcile();
  EXPECT_EQ(read_file(repo_->path()), R"({"owner":null})");
  EXPECT_EQ(runtime_stops_, 0);
  EXPECT_TRUE(orphan_reasons_.empty());
  EXPECT_NE(log().find("[WARN] Launch lifecycle reconciliation failed: Failed to parse launch "
                       "state: missing field `schemaVersion`"),
            std::string::npos);
}

TEST_F(ReconcileTest, OwnerOfAnotherBuildIsReclaimedWithSigterm) {
  auto child = start_child(false);
  auto path = process_executable_path(child.pid());
  ASSERT_TRUE(path);
  save({1, "1.0.0", LaunchOwner{static_cast<std::uint32_t>(child.pid()), "1.0.0", *path, 5}, {}});
  std::thread reaper([&] { (void)child.wait(); });
  reconcile();
  reaper.join();
  EXPECT_NE(log().find("Launch lifecycle reclaiming previous Zentova owner pid=" +
                       std::to_string(child.pid()) + " version=1.0.0 path=" + *path),
            std::string::npos);
  EXPECT_EQ(log().find("SIGKILL"), std::string::npos);
  EXPECT_EQ(repo_->load()->owner->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(repo_->load()->last_version_cleanup->from_version, "1.0.0");
}

TEST_F(ReconcileTest, OwnerIgnoringSigtermGetsSigkillAfterTheDeadline) {
  auto child = start_child(true);
  auto path = process_executable_path(child.pid());
  ASSERT_TRUE(path);
  save({1, "1.0.0", LaunchOwner{static_cast<std::uint32_t>(child.pid()), "1.0.0", *path, 5}, {}});
  std::thread reaper([&] { (void)child.wait(); });
  reconcile();
  reaper.join();
  EXPECT_NE(log().find("[WARN] Previous Zentova owner pid " + std::to_string(child.pid()) +
                       " did not exit after SIGTERM; sending SIGKILL"),
            std::string::npos);
}

TEST_F(ReconcileTest, ReusedPidIsNeverSignalled) {
  auto child = start_child(false);
  save({1,
        "1.0.0",
        LaunchOwner{static_cast<std::uint32_t>(child.pid()), "1.0.0", "/opt/old-zentova", 5},
        {}});
  reconcile();
  EXPECT_TRUE(process_is_alive(child.pid()));
  EXPECT_NE(log().find("Launch lifecycle refused to terminate pid " + std::to_string(child.pid()) +
                       " because it no longer matches the recorded Zentova owner"),
            std::string::npos);
  EXPECT_EQ(orphan_reasons_.size(), 1u);
}

TEST_F(ReconcileTest, SameBuildStillRunningIsLeftAloneAndSkipsOrphanCleanup) {
  auto child = start_child(false);
  auto path = process_executable_path(child.pid());
  ASSERT_TRUE(path);
  ProcessFacts facts{::getpid(), *path, 1000};
  save({1, "2.0.0", LaunchOwner{static_cast<std::uint32_t>(child.pid()), "2.0.0", *path, 5}, {}});
  reconcile_launch_lifecycle("2.0.0", *repo_, services_, *logger_, facts);
  EXPECT_TRUE(process_is_alive(child.pid()));
  EXPECT_TRUE(orphan_reasons_.empty());
  EXPECT_EQ(repo_->load()->owner->pid, static_cast<std::uint32_t>(::getpid()));

  // With virtual display processes running the same build is reclaimed.
  services_.vispanels_are_running = [] { return true; };
  save({1, "2.0.0", LaunchOwner{static_cast<std::uint32_t>(child.pid()), "2.0.0", *path, 5}, {}});
  std::thread reaper([&] { (void)child.wait(); });
  reconcile_launch_lifecycle("2.0.0", *repo_, services_, *logger_, facts);
  reaper.join();
  EXPECT_FALSE(process_is_alive(child.pid()));
}

TEST_F(ReconcileTest, ReleaseRemovesOnlyOurOwnRecord) {
  save({1, "2.0.0", LaunchOwner{999999, "2.0.0", "/x", 5}, {}});
  release_launch_owner(*repo_, *logger_, ::getpid());
  EXPECT_TRUE(repo_->load()->owner);
  reconcile();
  release_launch_owner(*repo_, *logger_, ::getpid());
  auto state = repo_->load();
  EXPECT_FALSE(state->owner);
  EXPECT_EQ(state->last_started_version, "2.0.0");
}

}  // namespace
}  // namespace zentova::app
