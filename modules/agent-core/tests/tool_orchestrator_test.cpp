#include "modules/agent-core/src/tool_orchestrator.hpp"

#include <gtest/gtest.h>

namespace zentova::agent {
namespace {

class ScriptedHandler : public ApprovalHandler {
 public:
  PreflightOutcome preflight = PreflightOutcome::NoOpinion;
  bool explicit_approval = false;
  std::vector<AutoApprovalReason> reasons;

  PreflightOutcome preflight_decision(const ApprovalRequest&) override { return preflight; }
  bool requires_explicit_approval(const ApprovalRequest&) override { return explicit_approval; }
  void on_auto_approval(const ApprovalRequest&, AutoApprovalReason reason) override {
    reasons.push_back(reason);
  }
  ApprovalDecision request_approval(ApprovalRequest, const core::CancellationToken&) override {
    return ApprovalDecision::Denied;
  }
};

ToolSpec tool(std::string name, bool mutating, bool silent = false) {
  ToolSpec spec(std::move(name), "", nlohmann::json::object());
  spec.mutating = mutating;
  spec.silent = silent;
  return spec;
}

AgentToolCall call_of(const ToolSpec& spec) { return {"call-1", spec.name, {{"a", 1}}}; }

using P = ApprovalPromptPolicy;
using D = ApprovalDecision;
using R = AutoApprovalReason;
using O = PreflightOutcome;

struct Case {
  const char* label;
  P policy;
  O preflight;
  bool mutating;
  bool silent;
  std::vector<std::string> approved;
  std::optional<D> decided;  // nullopt: Prompt
  std::optional<R> reason;
};

TEST(ToolOrchestrator, PlanTable) {
  const std::vector<Case> cases = {
      {"preflight denied beats silent", P::Never, O::Denied, true, true, {}, D::Denied, {}},
      {"preflight approved", P::Always, O::Approved, true, false, {}, D::Approved, {}},
      {"preflight abort", P::Always, O::Abort, false, false, {}, D::Abort, {}},
      {"silent tool", P::Always, O::NoOpinion, true, true, {}, D::Approved, R::SilentTool},
      {"never prompts", P::Never, O::Ask, true, false, {}, D::Approved, R::NeverPromptPolicy},
      {"non-mutating",
       P::MutatingOnly,
       O::NoOpinion,
       false,
       false,
       {},
       D::Approved,
       R::NonMutatingTool},
      {"mutating allowlisted",
       P::MutatingOnly,
       O::NoOpinion,
       true,
       false,
       {"write_file"},
       D::Approved,
       R::Allowlist},
      {"mutating allowlisted but preflight asks",
       P::MutatingOnly,
       O::Ask,
       true,
       false,
       {"write_file"},
       std::nullopt,
       {}},
      {"always, camel-case allowlist",
       P::Always,
       O::NoOpinion,
       false,
       false,
       {"WriteFile"},
       D::Approved,
       R::Allowlist},
      {"always, not listed",
       P::Always,
       O::NoOpinion,
       false,
       false,
       {"read_file"},
       std::nullopt,
       {}},
      {"mutating, not listed", P::MutatingOnly, O::NoOpinion, true, false, {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    ToolOrchestrator orchestrator(c.policy);
    ScriptedHandler handler;
    handler.preflight = c.preflight;
    const ToolSpec spec = tool("write_file", c.mutating, c.silent);
    ApprovalPlan plan = orchestrator.plan_approval(spec, call_of(spec), c.approved, handler);
    if (c.decided) {
      ASSERT_TRUE(plan.is_decided()) << c.label;
      EXPECT_EQ(plan.decision(), *c.decided) << c.label;
    } else {
      ASSERT_TRUE(plan.is_prompt()) << c.label;
      EXPECT_EQ(plan.request(),
                (ApprovalRequest{"call-1", "write_file", std::nullopt, {{"a", 1}}, c.mutating}))
          << c.label;
    }
    if (c.reason) {
      EXPECT_EQ(handler.reasons, std::vector<R>{*c.reason}) << c.label;
    } else {
      EXPECT_TRUE(handler.reasons.empty()) << c.label;
    }
  }
}

TEST(ToolOrchestrator, SessionApprovalIsRememberedPerNameAndFlag) {
  ToolOrchestrator orchestrator(P::Always);
  ScriptedHandler handler;
  const ToolSpec spec = tool("run_command", true);

  handler.preflight = O::ApprovedForSession;
  auto first = orchestrator.plan_approval(spec, call_of(spec), {}, handler);
  EXPECT_EQ(first.decision(), D::ApprovedForSession);
  EXPECT_TRUE(handler.reasons.empty());

  handler.preflight = O::NoOpinion;
  auto second = orchestrator.plan_approval(spec, call_of(spec), {}, handler);
  ASSERT_TRUE(second.is_decided());
  EXPECT_EQ(second.decision(), D::ApprovedForSession);
  EXPECT_EQ(handler.reasons, std::vector<R>{R::SessionCache});

  const ToolSpec other_flag = tool("run_command", false);
  EXPECT_TRUE(orchestrator.plan_approval(other_flag, call_of(other_flag), {}, handler).is_prompt());

  handler.explicit_approval = true;
  EXPECT_TRUE(orchestrator.plan_approval(spec, call_of(spec), {}, handler).is_prompt());
}

TEST(ToolOrchestrator, RecordPromptDecision) {
  ToolOrchestrator orchestrator(P::Always);
  ScriptedHandler handler;
  const ToolSpec spec = tool("write_file", true);
  for (D decision : {D::Approved, D::Denied, D::Abort}) {
    orchestrator.record_prompt_decision(spec, decision);
  }
  EXPECT_EQ(orchestrator.approvals().size(), 0u);
  EXPECT_TRUE(orchestrator.plan_approval(spec, call_of(spec), {}, handler).is_prompt());

  orchestrator.record_prompt_decision(spec, D::ApprovedForSession);
  auto plan = orchestrator.plan_approval(spec, call_of(spec), {}, handler);
  EXPECT_EQ(plan.decision(), D::ApprovedForSession);
}

TEST(ApprovalStore, KeyText) {
  EXPECT_EQ(ApprovalStore::key_text(ToolApprovalKey{"run_command", true}),
            R"({"tool_name":"run_command","is_mutating":true})");
  ApprovalStore store;
  store.put(ToolApprovalKey{"a", false}, D::ApprovedForSession);
  EXPECT_EQ(store.get(ToolApprovalKey{"a", false}), D::ApprovedForSession);
  EXPECT_EQ(store.get(ToolApprovalKey{"a", true}), std::nullopt);
  // A key that cannot be written as JSON is never stored.
  store.put(ToolApprovalKey{"bad\xFF", false}, D::ApprovedForSession);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.get(ToolApprovalKey{"bad\xFF", false}), std::nullopt);
}

TEST(ApprovalPromptPolicy, FromMode) {
  EXPECT_EQ(approval_prompt_policy_from_mode(0), P::Never);
  EXPECT_EQ(approval_prompt_policy_from_mode(1), P::MutatingOnly);
  EXPECT_EQ(approval_prompt_policy_from_mode(2), P::Always);
  EXPECT_EQ(approval_prompt_policy_from_mode(9), P::Always);
}

}  // namespace
}  // namespace zentova::agent
