#include "modules/agent-core/src/tool_orchestrator.hpp"

#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"

namespace zentova::agent {
namespace {

ToolApprovalKey key_of(const ToolSpec& spec) { return ToolApprovalKey{spec.name, spec.mutating}; }

}  // namespace

std::string_view approval_decision_name(ApprovalDecision decision) {
  switch (decision) {
    case ApprovalDecision::Approved:
      return "Approved";
    case ApprovalDecision::ApprovedForSession:
      return "ApprovedForSession";
    case ApprovalDecision::Denied:
      return "Denied";
    case ApprovalDecision::Abort:
      return "Abort";
  }
  return "Denied";
}

void to_json(nlohmann::ordered_json& out, const ToolApprovalKey& key) {
  out = nlohmann::ordered_json::object();
  out["tool_name"] = key.tool_name;
  out["is_mutating"] = key.is_mutating;
}

void to_json(nlohmann::json& out, const ToolApprovalKey& key) {
  out = {{"tool_name", key.tool_name}, {"is_mutating", key.is_mutating}};
}

ApprovalPromptPolicy approval_prompt_policy_from_mode(std::uint8_t mode) {
  switch (mode) {
    case 0:
      return ApprovalPromptPolicy::Never;
    case 1:
      return ApprovalPromptPolicy::MutatingOnly;
    default:
      return ApprovalPromptPolicy::Always;
  }
}

// The four final preflight outcomes are the decisions, in the same order.
static_assert(static_cast<int>(PreflightOutcome::Approved) ==
                  static_cast<int>(ApprovalDecision::Approved) &&
              static_cast<int>(PreflightOutcome::Abort) ==
                  static_cast<int>(ApprovalDecision::Abort));

PreflightOutcome preflight_from_decision(ApprovalDecision decision) {
  return static_cast<PreflightOutcome>(decision);
}

ApprovalPlan ToolOrchestrator::plan_approval(const ToolSpec& spec, const AgentToolCall& call,
                                             const std::vector<std::string>& approved_tools,
                                             ApprovalHandler& handler) {
  ApprovalRequest request{call.id, spec.name, std::nullopt, call.input, spec.mutating};
  const ToolApprovalKey key = key_of(spec);

  const PreflightOutcome preflight = handler.preflight_decision(request);
  switch (preflight) {
    case PreflightOutcome::ApprovedForSession:
      approvals_.put(key, ApprovalDecision::ApprovedForSession);
      return ApprovalPlan::decided(ApprovalDecision::ApprovedForSession);
    case PreflightOutcome::Approved:
      return ApprovalPlan::decided(ApprovalDecision::Approved);
    case PreflightOutcome::Denied:
      return ApprovalPlan::decided(ApprovalDecision::Denied);
    case PreflightOutcome::Abort:
      return ApprovalPlan::decided(ApprovalDecision::Abort);
    case PreflightOutcome::Ask:
    case PreflightOutcome::NoOpinion:
      break;
  }

  if (handler.requires_explicit_approval(request)) return ApprovalPlan::prompt(std::move(request));

  auto auto_approve = [&](AutoApprovalReason reason, ApprovalDecision decision) {
    handler.on_auto_approval(request, reason);
    return ApprovalPlan::decided(decision);
  };

  if (approvals_.get(key) == ApprovalDecision::ApprovedForSession) {
    return auto_approve(AutoApprovalReason::SessionCache, ApprovalDecision::ApprovedForSession);
  }
  if (spec.silent) return auto_approve(AutoApprovalReason::SilentTool, ApprovalDecision::Approved);
  if (prompt_policy_ == ApprovalPromptPolicy::Never) {
    return auto_approve(AutoApprovalReason::NeverPromptPolicy, ApprovalDecision::Approved);
  }
  if (prompt_policy_ == ApprovalPromptPolicy::MutatingOnly && !spec.mutating) {
    return auto_approve(AutoApprovalReason::NonMutatingTool, ApprovalDecision::Approved);
  }

  if (preflight == PreflightOutcome::Ask) return ApprovalPlan::prompt(std::move(request));

  for (const auto& approved : approved_tools) {
    if (matches_approved_tool_name(approved, spec.name)) {
      return auto_approve(AutoApprovalReason::Allowlist, ApprovalDecision::Approved);
    }
  }
  return ApprovalPlan::prompt(std::move(request));
}

void ToolOrchestrator::record_prompt_decision(const ToolSpec& spec, ApprovalDecision decision) {
  if (decision == ApprovalDecision::ApprovedForSession) {
    approvals_.put(key_of(spec), ApprovalDecision::ApprovedForSession);
  }
}

}  // namespace zentova::agent
