#include "desktop/commands/approvals/approval_commands.hpp"

#include <gtest/gtest.h>

#include "desktop/commands/catalog/command_catalog.hpp"
#include "desktop/platform/headless_shell.hpp"

namespace zentova::commands {
namespace {

namespace ta = app::tool_approval;

TEST(ApproveToolUseTest, DecisionWordsAnswerTheRequestAndEmitTheDecision) {
  const std::vector<std::tuple<std::string, ta::ApprovalDecision, std::string, std::string>> cases =
      {{" Approve ", ta::ApprovalDecision::Approved, "allow",
        "Approved via window approval command."},
       {"maybe", ta::ApprovalDecision::Denied, "deny", "Denied via window approval command."},
       {"Always", ta::ApprovalDecision::ApprovedForSession, "allow_for_session",
        "Approved for session via window approval command."},
       {"stop", ta::ApprovalDecision::Abort, "abort", "Aborted via window approval command."}};
  for (const auto& [word, decision, label, reason] : cases) {
    ta::ApprovalBrokerService broker;
    platform::RecordingEventSink windows;
    auto receiver = broker.register_pending_request("next-gen:c1:tool-7");
    auto out = approve_tool_use(broker, &windows, "main", "next-gen:c1:tool-7", word);
    ASSERT_TRUE(out) << word;
    ta::ApprovalDecision got = ta::ApprovalDecision::Denied;
    EXPECT_EQ(receiver->wait(std::nullopt, {}, got), ta::ReplyWait::Answered);
    EXPECT_EQ(got, decision) << word;
    const auto events = windows.payloads_of("tool-approval-decision");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (nlohmann::json{{"session_id", "c1"},
                                         {"request_id", "next-gen:c1:tool-7"},
                                         {"tool_call_id", "tool-7"},
                                         {"mode", nullptr},
                                         {"approverKind", nullptr},
                                         {"approver", "main"},
                                         {"decision", label},
                                         {"reason", reason},
                                         {"latencyMs", nullptr},
                                         {"agent_id", "main"},
                                         {"agent_name", "main"}}))
        << word;
  }
}

TEST(ApproveToolUseTest, UnknownOrFinishedIdsAreNotFoundThroughTheTable) {
  auto shell = platform::HeadlessShell::build({}, {false});
  ASSERT_TRUE(shell);
  auto& app = (*shell)->app();
  auto reply = invoke_and_wait(program_command_table(), app, "approve_tool_use",
                               nlohmann::json{{"requestId", "abc"}, {"decision", "yes"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            (nlohmann::json{{"code", "not_found"},
                            {"message", "No pending approval request with id: abc"}}));
  EXPECT_TRUE((*shell)->events().payloads_of("tool-approval-decision").empty());

  auto receiver = ta::approval_broker_service().register_pending_request("abc");
  auto ok = invoke_and_wait(program_command_table(), app, "approve_tool_use",
                            nlohmann::json{{"requestId", "abc"}, {"decision", "no"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "null");
  const auto events = (*shell)->events().payloads_of("tool-approval-decision");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0]["session_id"].is_null());
  EXPECT_EQ(events[0]["tool_call_id"], "abc");

  auto missing = invoke_and_wait(program_command_table(), app, "approve_tool_use",
                                 nlohmann::json{{"requestId", "abc"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_string());
}

}  // namespace
}  // namespace zentova::commands
