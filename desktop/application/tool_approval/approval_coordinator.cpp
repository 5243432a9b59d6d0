#include "desktop/application/tool_approval/approval_coordinator.hpp"

#include "core/log/logger.hpp"
#include "desktop/application/tool_approval/escalation.hpp"

namespace zentova::app::tool_approval {
namespace {

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

const char* person_reason(ApprovalDecision decision) {
  switch (decision) {
    case ApprovalDecision::Approved:
      return "Approved via manual prompt.";
    case ApprovalDecision::ApprovedForSession:
      return "Approved for session via manual prompt.";
    case ApprovalDecision::Denied:
      return "Denied via manual prompt.";
    case ApprovalDecision::Abort:
      return "Manual approval was aborted.";
  }
  return "Denied via manual prompt.";
}

}  // namespace

std::optional<EvaluatorVerdict> AgentApprovalEvaluator::evaluate(
    const ApprovalContext& context, const core::CancellationToken& cancel) {
  ToolApprovalAgentService service(config_);
  auto outcome = service.evaluate(context.session_id, context.tool_call_id, context.tool_name,
                                  context.input, cancel);
  if (!outcome) {
    core::Logger().record("WARN",
                          "tool approval evaluator failed; falling back to manual prompt: error=" +
                              outcome.error().message() + ", tool=" + context.tool_name);
    return std::nullopt;
  }
  return EvaluatorVerdict{outcome->decision, std::move(outcome->runtime_config),
                          std::move(outcome->approver_label), std::move(outcome->reason)};
}

Result<void, std::string> UnavailableToolApprovalDispatcher::dispatch_tool_approval_request(
    const ToolApprovalRequestEvent&) {
  return tl::unexpected(std::string("no approval dispatcher available"));
}

ToolApprovalOutcome coordinate_tool_approval(ApprovalEvaluator* evaluator,
                                             ToolApprovalPromptDispatcher& dispatcher,
                                             const ApprovalAttributionCallback& on_attribution,
                                             const ApprovalContext& context,
                                             const core::CancellationToken& cancel,
                                             ApprovalBrokerService& broker) {
  const auto start = std::chrono::steady_clock::now();
  ToolApprovalOutcome out;
  out.request_id = context.request_id();

  if (context.check_session_cache_first && !context.session_approvals_disabled &&
      broker.is_session_tool_preapproved(context.session_id, context.tool_name)) {
    out.approver = "session";
    out.reason = "Approved for session cache hit.";
    out.decision_label = "allow_for_session";
    out.decision = ApprovalDecision::ApprovedForSession;
    out.resolution = ApprovalResolution::SessionCache;
    out.approver_kind = ToolApprovalApproverKind::Session;
    out.mode = ToolApprovalMode::BypassedSession;
    out.latency_ms = millis_since(start);
    return out;
  }

  if (evaluator != nullptr) {
    if (auto verdict = evaluator->evaluate(context, cancel)) {
      if (verdict->decision != ToolApprovalAgentDecision::Ask) {
        const bool allow = verdict->decision == ToolApprovalAgentDecision::Allow;
        out.approver = verdict->approver;
        out.reason = verdict->reason;
        out.runtime_config = verdict->runtime_config;
        out.decision_label = allow ? "allow" : "deny";
        out.decision = allow ? ApprovalDecision::Approved : ApprovalDecision::Denied;
        out.resolution =
            allow ? ApprovalResolution::EvaluatorAllowed : ApprovalResolution::EvaluatorDenied;
        out.approver_kind = ToolApprovalApproverKind::LlmApprovalAgent;
        out.mode = ToolApprovalMode::LlmApprovalAgent;
        out.latency_ms = millis_since(start);
        return out;
      }
      if (on_attribution) {
        on_attribution(ApprovalAttribution{
            out.request_id, context.tool_call_id, verdict->approver, "ask", verdict->reason,
            verdict->runtime_config, millis_since(start),
            ToolApprovalApproverKind::LlmApprovalAgent, ToolApprovalMode::LlmApprovalAgent});
      }
    }
  }

  ToolApprovalRequestEvent request;
  request.request_id = out.request_id;
  request.tool_call_id = context.tool_call_id;
  request.tool = context.tool_name;
  if (!context.session_approvals_disabled) request.session_id = context.session_id;
  request.input = context.input;
  request.is_mutating = context.is_mutating;
  const auto prompt_start = std::chrono::steady_clock::now();
  auto answer = broker.request_tool_approval(dispatcher, request, context.timeout, cancel);
  out.latency_ms = millis_since(prompt_start);
  if (!answer) {
    out.approver = "system";
    out.reason = answer.error();
    out.decision_label = "deny";
    out.decision = ApprovalDecision::Denied;
    out.resolution = ApprovalResolution::NotDelivered;
    out.approver_kind = ToolApprovalApproverKind::System;
    out.mode = ToolApprovalMode::InferredDenied;
    return out;
  }
  ApprovalDecision decision = *answer;
  if (context.session_approvals_disabled && decision == ApprovalDecision::ApprovedForSession) {
    decision = ApprovalDecision::Approved;
  }
  out.approver = "user";
  out.reason = person_reason(decision);
  out.decision_label = std::string(approval_decision_label(decision));
  out.decision = decision;
  out.resolution = ApprovalResolution::PersonAnswered;
  out.approver_kind = ToolApprovalApproverKind::User;
  out.mode = ToolApprovalMode::UserPrompt;
  return out;
}

std::shared_ptr<ToolApprovalPromptDispatcher> headless_escalation_dispatcher() {
  auto manager = escalation_manager();
  if (manager->has_available_channel()) return manager;
  return nullptr;
}

HeadlessToolApproval resolve_headless_tool_approval(
    bool prompts_disabled, std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher) {
  if (prompts_disabled) return {nullptr, true};
  if (dispatcher) return {std::move(dispatcher), false};
  return {headless_escalation_dispatcher(), false};
}

}  // namespace zentova::app::tool_approval
