// Runs `zentova --cli approvals ...` as separate processes over one temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;

class ApprovalsCliTest : public ::testing::Test {
 protected:
  testsupport::TempDir root;
  fs::path home = root.path() / "home";

  void SetUp() override { fs::create_directories(home); }

  core::ProcessOutput run(std::vector<std::string> args) const {
    core::ProcessSpec spec;
    spec.program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";
    spec.args = {"--cli", "approvals"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.env = std::map<std::string, std::string>{
        {"HOME", home.string()},
        {"PATH", "/usr/bin:/bin"},
        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
        {"ZENTOVA_LOG_PATH", (root.path() / "log").string()},
        {"APP_LOG_SQLITE_PATH", (root.path() / "logs.sqlite").string()}};
    spec.timeout = std::chrono::seconds(120);
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : core::ProcessOutput{};
  }
};

TEST_F(ApprovalsCliTest, TestRunsThePipelineWithoutRunningAnything) {
  const auto out =
      run({"test", "run_command", "--input", R"({"command":"ls; rm -rf /"})", "--json"});
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  const Json envelope = Json::parse(out.stdout_text);
  EXPECT_EQ(envelope["result"]["verdict"], "ask");
  EXPECT_TRUE(envelope["result"]["approvalDecision"].is_null());
  EXPECT_EQ(envelope["result"]["command"], "ls; rm -rf /");
  EXPECT_EQ(envelope["result"]["commandPolicyApplied"], true);

  const auto allowed = run({"test", "--tool", "read_file", "--json"});
  ASSERT_EQ(allowed.exit_code, 0) << allowed.stderr_text;
  EXPECT_EQ(Json::parse(allowed.stdout_text)["result"]["verdict"], "allow");

  const auto broken = run({"test", "run_command", "--input", "{nope", "--json"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.stdout_text.find("Failed to parse approval test input JSON"), std::string::npos);
}

TEST_F(ApprovalsCliTest, RespondAndTheTableOfPendingRequests) {
  const auto respond = run({"respond", "r1", "yes"});
  EXPECT_EQ(respond.exit_code, 1);
  EXPECT_NE(
      (respond.stdout_text + respond.stderr_text).find("No pending approval request with id: r1"),
      std::string::npos);
  const auto unknown = run({"respond", "r1", "perhaps", "--json"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(Json::parse(unknown.stdout_text)["message"],
            "Unknown approval decision 'perhaps'. Expected approve, approve-session, deny, or "
            "abort.");

  const Json pending = Json::parse(run({"pending", "--json"}).stdout_text);
  EXPECT_EQ(pending["result"], (Json{{"pendingCount", 0}, {"pendingRequestIds", Json::array()}}));
  const Json cleared = Json::parse(run({"clear-all", "--json"}).stdout_text);
  EXPECT_EQ(cleared["result"],
            (Json{{"clearedSessionApprovals", true}, {"cancelledPendingCount", 0}}));
  const Json shown = Json::parse(run({"--json"}).stdout_text);
  EXPECT_EQ(shown["result"]["toolApprovalMode"], "prompt");
  EXPECT_TRUE(shown["result"]["approvedTools"].is_array());
  const auto missing = run({"clear-session", "--json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(Json::parse(missing.stdout_text)["message"],
            "approvals clear-session requires a value as positional argument 1 or --session VALUE");
}

}  // namespace
}  // namespace zentova::cli
