#include "desktop/application/tool_approval/approval_broker.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zentova::app::tool_approval {
namespace {

using namespace std::chrono_literals;

// Records what it was shown and can answer or fail on the spot.
class ScriptedDispatcher final : public ToolApprovalPromptDispatcher {
 public:
  explicit ScriptedDispatcher(ApprovalBrokerService* broker = nullptr,
                              std::optional<ApprovalDecision> answer = std::nullopt,
                              std::optional<std::string> failure = std::nullopt)
      : broker_(broker), answer_(answer), failure_(std::move(failure)) {}

  Result<void, std::string> dispatch_tool_approval_request(
      const ToolApprovalRequestEvent& request) override {
    shown.push_back(request);
    if (failure_) return tl::unexpected(*failure_);
    if (broker_ && answer_) {
      EXPECT_TRUE(broker_->respond(request.request_id, *answer_));
    }
    return {};
  }
  void on_request_terminated(const std::string& id) override { terminated.push_back(id); }

  std::vector<ToolApprovalRequestEvent> shown;
  std::vector<std::string> terminated;

 private:
  ApprovalBrokerService* broker_;
  std::optional<ApprovalDecision> answer_;
  std::optional<std::string> failure_;
};

ToolApprovalRequestEvent request_for(std::string session, std::string tool_call,
                                     std::string tool = "bash") {
  ToolApprovalRequestEvent request;
  request.session_id = session;
  request.request_id = approval_request_id(session, tool_call);
  request.tool_call_id = tool_call;
  request.tool = tool;
  request.input = {{"command", "ls"}};
  return request;
}

TEST(ApprovalBrokerTest, DuplicateRegistrationKeepsTheFirstWaiter) {
  ApprovalBrokerService broker;
  auto first = broker.register_pending_request("next-gen:c1:a");
  ASSERT_TRUE(first);
  EXPECT_FALSE(broker.register_pending_request("next-gen:c1:a"));

  ScriptedDispatcher never;
  auto second = broker.request_tool_approval(never, request_for("c1", "a"), 10s);
  EXPECT_EQ(second, ApprovalDecision::Denied);
  EXPECT_TRUE(never.shown.empty());

  ASSERT_TRUE(broker.respond("next-gen:c1:a", ApprovalDecision::Approved));
  ApprovalDecision got = ApprovalDecision::Denied;
  EXPECT_EQ(first->wait(std::nullopt, {}, got), ReplyWait::Answered);
  EXPECT_EQ(got, ApprovalDecision::Approved);
}

TEST(ApprovalBrokerTest, AnswersAfterTheFirstAndForUnknownIdsAreNotFound) {
  ApprovalBrokerService broker;
  auto receiver = broker.register_pending_request("r");
  EXPECT_TRUE(broker.respond("r", ApprovalDecision::Denied));
  EXPECT_EQ(broker.respond("r", ApprovalDecision::Denied).error(),
            "No pending approval request with id: r");
  auto typed = broker.respond_typed("never", ApprovalDecision::Approved);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().code(), "not_found");

  // The waiter went away: the entry is gone either way.
  { auto gone = broker.register_pending_request("left"); }
  auto closed = broker.respond_typed("left", ApprovalDecision::Approved);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code(), "response_closed");
  EXPECT_EQ(closed.error().message(), "Failed to send approval response for id: left");
  EXPECT_TRUE(broker.pending_request_ids().empty());
}

TEST(ApprovalBrokerTest, CancelSessionMatchesOnlyThatConversationsPrefixes) {
  ApprovalBrokerService broker;
  std::vector<std::pair<std::string, bool>> cases = {{"next-gen:c1:a", true},
                                                     {"acp:c1:b", true},
                                                     {"next-gen:c10:a", false},
                                                     {"next-gen:c2:a", false}};
  std::vector<ApprovalReplyReceiver> receivers;
  for (const auto& [id, cancelled] : cases)
    receivers.push_back(*broker.register_pending_request(id));
  broker.cancel_session("c1");
  EXPECT_EQ(broker.pending_request_ids(),
            (std::vector<std::string>{"next-gen:c10:a", "next-gen:c2:a"}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ApprovalDecision got = ApprovalDecision::Approved;
    const auto state = receivers[i].wait(std::chrono::steady_clock::now(), {}, got);
    if (cases[i].second) {
      EXPECT_EQ(state, ReplyWait::Answered) << cases[i].first;
      EXPECT_EQ(got, ApprovalDecision::Denied);
    } else {
      EXPECT_EQ(state, ReplyWait::TimedOut) << cases[i].first;
    }
  }
  broker.cancel_all();
  EXPECT_TRUE(broker.pending_request_ids().empty());
}

TEST(ApprovalBrokerTest, SessionApprovalsAreKeyedByTrimmedConversationAndCanonicalTool) {
  ApprovalBrokerService broker;
  EXPECT_EQ(session_tool_key(" Conv-A ", "Bash"), "conv-a::run_command");
  broker.promote_session_approval_if_needed("Chat-1", "bash", ApprovalDecision::ApprovedForSession);
  EXPECT_TRUE(broker.is_session_tool_preapproved("chat-1", "run_command"));
  EXPECT_TRUE(broker.is_session_tool_preapproved("chat-1", "shell_command"));
  EXPECT_FALSE(broker.is_session_tool_preapproved("chat-2", "run_command"));
  broker.clear_session_tool_approvals("  CHAT-1 ");
  EXPECT_FALSE(broker.is_session_tool_preapproved("chat-1", "run_command"));

  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    broker.promote_session_approval_if_needed(blank, "bash", ApprovalDecision::ApprovedForSession);
    EXPECT_FALSE(broker.is_session_tool_preapproved(blank, "bash"));
  }
  broker.promote_session_approval_if_needed("c", "bash", ApprovalDecision::Approved);
  EXPECT_EQ(broker.session_approval_count(), 0u);
}

TEST(ApprovalBrokerTest, TheCacheEvictsTheOldestKeyFirst) {
  ApprovalBrokerService broker;
  for (std::size_t i = 0; i < kSessionApprovalCapacity; ++i) {
    broker.promote_session_approval_if_needed("c" + std::to_string(i), "tool",
                                              ApprovalDecision::ApprovedForSession);
  }
  // Approving the first again does not refresh it.
  broker.promote_session_approval_if_needed("c0", "tool", ApprovalDecision::ApprovedForSession);
  broker.promote_session_approval_if_needed("new", "tool", ApprovalDecision::ApprovedForSession);
  EXPECT_EQ(broker.session_approval_count(), kSessionApprovalCapacity);
  EXPECT_FALSE(broker.is_session_tool_preapproved("c0", "tool"));
  EXPECT_TRUE(broker.is_session_tool_preapproved("c1", "tool"));
  EXPECT_TRUE(broker.is_session_tool_preapproved("new", "tool"));
}

TEST(ApprovalBrokerTest, PromptAndWaitOutcomes) {
  ApprovalBrokerService broker;
  // A dispatcher that answers before it returns wins even with a zero time-out.
  ScriptedDispatcher answering(&broker, ApprovalDecision::ApprovedForSession);
  EXPECT_EQ(broker.request_tool_approval(answering, request_for("s", "1"), 0s),
            ApprovalDecision::ApprovedForSession);
  EXPECT_EQ(answering.terminated, std::vector<std::string>{"next-gen:s:1"});
  // ... and the session approval then skips the prompt.
  ScriptedDispatcher silent;
  EXPECT_EQ(broker.request_tool_approval(silent, request_for("s", "2"), 0s),
            ApprovalDecision::ApprovedForSession);
  EXPECT_TRUE(silent.shown.empty());

  // No answer in time: Denied, nothing left pending.
  EXPECT_EQ(broker.request_tool_approval(silent, request_for("s", "3", "write_file"), 0s),
            ApprovalDecision::Denied);
  EXPECT_TRUE(broker.pending_request_ids().empty());

  // A dispatcher that cannot deliver: its text, nothing pending, no termination call.
  ScriptedDispatcher failing(nullptr, std::nullopt, "window gone");
  EXPECT_EQ(broker.request_tool_approval(failing, request_for("s", "4", "write_file"), 10s).error(),
            "window gone");
  EXPECT_TRUE(failing.terminated.empty());
  EXPECT_TRUE(broker.pending_request_ids().empty());
}

TEST(ApprovalBrokerTest, CancellingTheRunDeniesAndLeavesNothingPending) {
  ApprovalBrokerService broker;
  ScriptedDispatcher silent;
  core::CancellationToken run;
  std::thread stopper([&] {
    while (broker.pending_request_ids().empty()) std::this_thread::sleep_for(1ms);
    run.cancel();
  });
  EXPECT_EQ(broker.request_tool_approval(silent, request_for("s", "x", "write_file"), 3600s, run),
            ApprovalDecision::Denied);
  stopper.join();
  EXPECT_TRUE(broker.pending_request_ids().empty());
  EXPECT_EQ(broker.respond("next-gen:s:x", ApprovalDecision::Approved).error(),
            "No pending approval request with id: next-gen:s:x");
}

TEST(ApprovalBrokerTest, ManyWaitersGetTheirOwnAnswers) {
  ApprovalBrokerService broker;
  constexpr int kWaiters = 32;
  std::vector<std::thread> threads;
  std::vector<ApprovalDecision> results(kWaiters, ApprovalDecision::Abort);
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      ScriptedDispatcher own;
      auto out =
          broker.request_tool_approval(own, request_for("m", std::to_string(i), "edit"), 60s);
      results[i] = out.value_or(ApprovalDecision::Abort);
    });
  }
  while (broker.pending_request_ids().size() < kWaiters) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < kWaiters; ++i) {
    ASSERT_TRUE(broker.respond(approval_request_id("m", std::to_string(i)),
                               i % 2 ? ApprovalDecision::Approved : ApprovalDecision::Denied));
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kWaiters; ++i) {
    EXPECT_EQ(results[i], i % 2 ? ApprovalDecision::Approved : ApprovalDecision::Denied);
  }
}

TEST(ApprovalBrokerTest, DecisionWords) {
  const std::vector<std::pair<std::string, ApprovalDecision>> cases = {
      {" Approve ", ApprovalDecision::Approved},
      {"Y", ApprovalDecision::Approved},
      {"approved", ApprovalDecision::Approved},
      {"Always", ApprovalDecision::ApprovedForSession},
      {"approve_for_session", ApprovalDecision::ApprovedForSession},
      {"session", ApprovalDecision::ApprovedForSession},
      {"stop", ApprovalDecision::Abort},
      {"ABORT", ApprovalDecision::Abort},
      {"no", ApprovalDecision::Denied},
      {"maybe", ApprovalDecision::Denied},
      {"", ApprovalDecision::Denied}};
  for (const auto& [word, decision] : cases) {
    EXPECT_EQ(parse_approval_decision(word), decision) << "'" << word << "'";
  }
}

TEST(ApprovalBrokerTest, RequestIdsAreBuiltAndSplit) {
  EXPECT_EQ(approval_request_id("  ", ""), "next-gen:unknown-session:missing-tool-call-id");
  EXPECT_EQ(approval_request_id(" c1 ", " t ", true), "acp:c1:t");
  struct Case {
    std::string id;
    std::optional<std::string> session;
    std::string tool_call;
  };
  const std::vector<Case> cases = {{"next-gen:c1:tool-7", "c1", "tool-7"},
                                   {"abc", std::nullopt, "abc"},
                                   {"next-gen:a:b:c", "a:b", "c"},
                                   {"next-gen: :t", std::nullopt, "t"},
                                   {"next-gen:c1: ", std::nullopt, "next-gen:c1: "}};
  for (const auto& c : cases) {
    const auto parts = request_id_session_and_tool_call(c.id);
    EXPECT_EQ(parts.session_id, c.session) << c.id;
    EXPECT_EQ(parts.tool_call_id, c.tool_call) << c.id;
  }
}

}  // namespace
}  // namespace zentova::app::tool_approval
