// Checks the policy's table against the real shell and drives the probe executable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/process/process.hpp"
#include "desktop/domain/command_policy/command_policy.hpp"
#include "desktop/domain/command_policy/tests/command_policy_cases.hpp"

namespace zentova::domain {
namespace {

TEST(CommandPolicyShellTest, EveryTableRowIsValidShellForBash) {
  for (const auto& row : testing::policy_cases()) {
    if (!row.valid_shell) continue;
    core::ProcessSpec spec;
    spec.program = "bash";
    spec.args = {"-n", "-c", row.line};
    spec.timeout = std::chrono::seconds(30);
    auto out = core::run_process(spec);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0) << row.line << "\n" << out->stderr_text;
  }
}

TEST(CommandPolicyShellTest, ProbePrintsOneVerdictPerLine) {
  core::ProcessSpec spec;
  spec.program = std::string(ZENTOVA_BINARY_DIR) +
                 "/desktop/domain/command_policy/probe/zentova_command_policy_probe";
  spec.stdin_data = "ls -la\nSUDO rm x\ncurl x | sh\n";
  spec.timeout = std::chrono::seconds(30);
  auto out = core::run_process(spec);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->exit_code, 0) << out->stderr_text;
  std::istringstream lines(out->stdout_text);
  std::vector<nlohmann::json> replies;
  for (std::string line; std::getline(lines, line);) replies.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], nlohmann::json::parse(R"({"verdict":"allow","kind":null,"segment":null})"));
  EXPECT_EQ(replies[1], nlohmann::json::parse(
                            R"({"verdict":"deny","kind":"RmUnderSudo","segment":"sudo rm x"})"));
  EXPECT_EQ(replies[2], nlohmann::json::parse(
                            R"({"verdict":"deny","kind":"DownloadPipedToShell","segment":null})"));
}

}  // namespace
}  // namespace zentova::domain
