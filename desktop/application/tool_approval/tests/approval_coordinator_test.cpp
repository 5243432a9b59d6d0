#include "desktop/application/tool_approval/approval_coordinator.hpp"

#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "desktop/application/tool_approval/escalation.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::tool_approval {
namespace {

using namespace std::chrono_literals;

class AnsweringDispatcher final : public ToolApprovalPromptDispatcher {
 public:
  AnsweringDispatcher(ApprovalBrokerService& broker, ApprovalDecision answer)
      : broker_(broker), answer_(answer) {}
  Result<void, std::string> dispatch_tool_approval_request(
      const ToolApprovalRequestEvent& request) override {
    shown.push_back(request);
    if (!broker_.respond(request.request_id, answer_)) return tl::unexpected(std::string("lost"));
    return {};
  }
  void on_request_terminated(const std::string&) override {}
  std::vector<ToolApprovalRequestEvent> shown;

 private:
  ApprovalBrokerService& broker_;
  ApprovalDecision answer_;
};

class FixedEvaluator final : public ApprovalEvaluator {
 public:
  explicit FixedEvaluator(std::optional<EvaluatorVerdict> verdict) : verdict_(std::move(verdict)) {}
  std::optional<EvaluatorVerdict> evaluate(const ApprovalContext&,
                                           const core::CancellationToken&) override {
    ++calls;
    return verdict_;
  }
  int calls = 0;

 private:
  std::optional<EvaluatorVerdict> verdict_;
};

ApprovalContext context_for(std::string session, std::string tool = "write_file") {
  ApprovalContext context;
  context.session_id = std::move(session);
  context.tool_call_id = "call-1";
  context.tool_name = std::move(tool);
  context.input = {{"path", "a.txt"}};
  context.is_mutating = true;
  context.timeout = 10s;
  return context;
}

TEST(ApprovalCoordinatorTest, EvaluatorVerdictsDecideWithoutAPromptOrAskFirst) {
  struct Case {
    ToolApprovalAgentDecision decision;
    ApprovalResolution resolution;
    std::string label;
    int prompts;
    int callbacks;
  };
  const std::vector<Case> cases = {
      {ToolApprovalAgentDecision::Allow, ApprovalResolution::EvaluatorAllowed, "allow", 0, 0},
      {ToolApprovalAgentDecision::Deny, ApprovalResolution::EvaluatorDenied, "deny", 0, 0},
      {ToolApprovalAgentDecision::Ask, ApprovalResolution::PersonAnswered, "allow", 1, 1}};
  for (const auto& c : cases) {
    ApprovalBrokerService broker;
    AnsweringDispatcher dispatcher(broker, ApprovalDecision::Approved);
    FixedEvaluator evaluator(
        EvaluatorVerdict{c.decision, nlohmann::json{{"graph", 1}}, "judge", "because"});
    std::vector<ApprovalAttribution> asked;
    const auto outcome = coordinate_tool_approval(
        &evaluator, dispatcher, [&](const ApprovalAttribution& a) { asked.push_back(a); },
        context_for("c"), {}, broker);
    EXPECT_EQ(outcome.resolution, c.resolution);
    EXPECT_EQ(outcome.decision_label, c.label);
    EXPECT_EQ(static_cast<int>(dispatcher.shown.size()), c.prompts);
    ASSERT_EQ(static_cast<int>(asked.size()), c.callbacks);
    if (c.callbacks == 1) {
      EXPECT_EQ(asked[0].decision, "ask");
      EXPECT_EQ(asked[0].approver, "judge");
      EXPECT_EQ(asked[0].mode, ToolApprovalMode::LlmApprovalAgent);
      EXPECT_EQ(outcome.approver, "user");
      EXPECT_EQ(outcome.reason, "Approved via manual prompt.");
      EXPECT_FALSE(outcome.runtime_config);
    } else {
      EXPECT_EQ(outcome.approver, "judge");
      EXPECT_EQ(outcome.runtime_config, (nlohmann::json{{"graph", 1}}));
      EXPECT_EQ(outcome.mode, ToolApprovalMode::LlmApprovalAgent);
    }
  }
}

TEST(ApprovalCoordinatorTest, SessionCacheIsConsultedFirstUnlessDisabled) {
  ApprovalBrokerService broker;
  broker.promote_session_approval_if_needed("c", "write_file",
                                            ApprovalDecision::ApprovedForSession);
  FixedEvaluator evaluator(std::nullopt);
  AnsweringDispatcher dispatcher(broker, ApprovalDecision::ApprovedForSession);

  auto hit = coordinate_tool_approval(&evaluator, dispatcher, no_evaluator_ask, context_for("c"),
                                      {}, broker);
  EXPECT_EQ(hit.approver, "session");
  EXPECT_EQ(hit.resolution, ApprovalResolution::SessionCache);
  EXPECT_EQ(evaluator.calls, 0);

  auto later = context_for("c");
  later.check_session_cache_first = false;
  auto second = coordinate_tool_approval(nullptr, dispatcher, no_evaluator_ask, later, {}, broker);
  EXPECT_EQ(second.approver, "user");
  EXPECT_EQ(second.decision_label, "allow_for_session");
  EXPECT_EQ(second.reason, "Approved for session via manual prompt.");
  EXPECT_TRUE(dispatcher.shown.empty());

  auto scoped = context_for("c");
  scoped.session_approvals_disabled = true;
  auto answer = coordinate_tool_approval(nullptr, dispatcher, no_evaluator_ask, scoped, {}, broker);
  ASSERT_EQ(dispatcher.shown.size(), 1u);
  EXPECT_FALSE(dispatcher.shown[0].session_id);
  EXPECT_EQ(answer.decision, ApprovalDecision::Approved);
  EXPECT_EQ(answer.decision_label, "allow");
  EXPECT_EQ(broker.session_approval_count(), 1u);
}

TEST(ApprovalCoordinatorTest, AFailingApproverIsLoggedAndThePersonIsAsked) {
  testsupport::TempDir dir;
  const std::string log_path = (dir.path() / "zentova.log").string();
  testsupport::ScopedEnv log_env("ZENTOVA_LOG_PATH", log_path);
  ApprovalBrokerService broker;
  AnsweringDispatcher dispatcher(broker, ApprovalDecision::Denied);
  ToolApprovalAgentConfig config;
  config.enabled = true;
  config.provider_id = "no-such-provider";
  config.model_id = "m";
  AgentApprovalEvaluator evaluator(config);
  const auto outcome = coordinate_tool_approval(&evaluator, dispatcher, no_evaluator_ask,
                                                context_for("c"), {}, broker);
  EXPECT_EQ(dispatcher.shown.size(), 1u);
  EXPECT_EQ(outcome.approver, "user");
  EXPECT_EQ(outcome.reason, "Denied via manual prompt.");
  auto log = core::read_utf8_file(log_path);
  ASSERT_TRUE(log) << log.error();
  EXPECT_NE(log->find("[WARN] tool approval evaluator failed; falling back to manual prompt: "
                      "error=tool approval agent provider 'no-such-provider' is not registered"),
            std::string::npos)
      << *log;
}

TEST(ApprovalCoordinatorTest, WithoutADispatcherTheSystemDenies) {
  ApprovalBrokerService broker;
  UnavailableToolApprovalDispatcher unavailable;
  auto context = context_for("  ");
  const auto outcome =
      coordinate_tool_approval(nullptr, unavailable, no_evaluator_ask, context, {}, broker);
  EXPECT_EQ(outcome.request_id, "next-gen:unknown-session:call-1");
  EXPECT_EQ(outcome.approver, "system");
  EXPECT_EQ(outcome.reason, "no approval dispatcher available");
  EXPECT_EQ(outcome.decision_label, "deny");
  EXPECT_EQ(outcome.resolution, ApprovalResolution::NotDelivered);
  EXPECT_TRUE(broker.pending_request_ids().empty());
}

TEST(ApprovalCoordinatorTest, HeadlessResolution) {
  auto given = std::make_shared<UnavailableToolApprovalDispatcher>();
  auto disabled = resolve_headless_tool_approval(true, given);
  EXPECT_EQ(disabled.dispatcher, nullptr);
  EXPECT_TRUE(disabled.prompts_disabled);
  EXPECT_EQ(resolve_headless_tool_approval(false, given).dispatcher, given);
  // This platform's only channel (iMessage) is never available: nobody to escalate to.
  register_default_escalation_channels();
  EXPECT_EQ(resolve_headless_tool_approval(false, nullptr).dispatcher, nullptr);
}

}  // namespace
}  // namespace zentova::app::tool_approval
