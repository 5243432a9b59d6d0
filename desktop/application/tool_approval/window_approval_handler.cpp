#include "desktop/application/tool_approval/window_approval_handler.hpp"

#include "core/log/logger.hpp"

namespace zentova::app::tool_approval {
namespace {

void log_line(std::string_view level, const std::string& message) {
  core::Logger().record(level, message);
}

nlohmann::ordered_json ordered(const nlohmann::json& value) {
  return nlohmann::ordered_json::parse(
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

WindowApprovalHandler::WindowApprovalHandler(WindowApprovalHandlerOptions options,
                                             ApprovalBrokerService& broker)
    : options_(std::move(options)), broker_(broker) {}

std::string WindowApprovalHandler::request_id(std::string_view tool_call_id) const {
  return approval_request_id(options_.conversation_id, tool_call_id);
}

void WindowApprovalHandler::report(const std::string& request_id, const std::string& tool_call_id,
                                   ToolApprovalMode mode, ToolApprovalApproverKind kind,
                                   std::string approver, std::string decision, std::string reason,
                                   std::uint64_t latency_ms,
                                   std::optional<nlohmann::json> runtime_config) const {
  if (!options_.event_handler) return;
  ToolApprovalAttributionEvent event;
  event.session_id = options_.conversation_id;
  event.request_id = request_id;
  event.tool_call_id = tool_call_id;
  event.mode = mode;
  event.approver_kind = kind;
  event.approver = std::move(approver);
  event.decision = std::move(decision);
  event.reason = std::move(reason);
  event.latency_ms = latency_ms;
  event.effective_runtime_config = std::move(runtime_config);
  options_.event_handler->on_tool_approval_attribution(std::move(event));
}

agent::PreflightOutcome WindowApprovalHandler::preflight_decision(
    const agent::ApprovalRequest& request) {
  const std::string id = request_id(request.tool_call_id);
  if (should_auto_approve_tool_request(request.tool_name, request.input)) {
    report(id, request.tool_call_id, ToolApprovalMode::BypassedAutoApprove,
           ToolApprovalApproverKind::Allowlist, "allowlist", "allow",
           "Approved by built-in auto-allowlist.", 0, std::nullopt);
    return agent::PreflightOutcome::Approved;
  }
  switch (options_.pipeline.decide(request.tool_name, request.input)) {
    case agent::ToolApprovalVerdict::Allow:
      report(id, request.tool_call_id, ToolApprovalMode::BypassedPolicyAllow,
             ToolApprovalApproverKind::Allowlist, "allowlist", "allow",
             "Approved by configured tool approval policy.", 0, std::nullopt);
      return agent::PreflightOutcome::Approved;
    case agent::ToolApprovalVerdict::Deny:
      report(id, request.tool_call_id, ToolApprovalMode::InferredDenied,
             ToolApprovalApproverKind::Policy, "policy", "deny",
             "Denied by configured tool approval policy.", 0, std::nullopt);
      return agent::PreflightOutcome::Denied;
    case agent::ToolApprovalVerdict::Ask:
      break;
  }
  return agent::PreflightOutcome::NoOpinion;
}

void WindowApprovalHandler::on_auto_approval(const agent::ApprovalRequest& request,
                                             agent::AutoApprovalReason reason) {
  struct Row {
    ToolApprovalMode mode;
    ToolApprovalApproverKind kind;
    const char* approver;
    const char* decision;
    const char* reason;
  };
  using M = ToolApprovalMode;
  using K = ToolApprovalApproverKind;
  static constexpr Row rows[] = {
      {M::BypassedSession, K::Session, "session", "allow_for_session",
       "Approved from session approval cache."},
      {M::BypassedAutoApprove, K::System, "policy", "allow",
       "Approved because the tool is marked silent."},
      {M::BypassedPolicyAllow, K::Policy, "policy", "allow",
       "Approved because approval policy is set to never prompt."},
      {M::BypassedPolicyAllow, K::Policy, "policy", "allow",
       "Approved because policy only prompts for mutating tools."},
      {M::BypassedPolicyAllow, K::Allowlist, "allowlist", "allow",
       "Approved by configured trusted-tools allowlist."},
  };
  const auto index = static_cast<std::size_t>(reason);
  if (index >= std::size(rows)) return;
  const Row& row = rows[index];
  report(request_id(request.tool_call_id), request.tool_call_id, row.mode, row.kind, row.approver,
         row.decision, row.reason, 0, std::nullopt);
}

ApprovalDecision WindowApprovalHandler::request_approval(agent::ApprovalRequest request,
                                                         const core::CancellationToken& cancel) {
  log_line("INFO", "Approval requested: tool=" + request.tool_name +
                       ", tool_call_id=" + request.tool_call_id +
                       ", mutating=" + (request.is_mutating ? "true" : "false"));
  const std::string id = request_id(request.tool_call_id);
  log_line("INFO", "Approval request id: " + id);
  if (!options_.approver_agent) {
    log_line("INFO", "Approval evaluator skipped: tool=" + request.tool_name +
                         ", request_id=" + id + ", reason=tool approval agent not configured");
  }
  ApprovalContext context;
  context.session_id = options_.conversation_id;
  context.tool_call_id = request.tool_call_id;
  context.tool_name = request.tool_name;
  context.timeout = options_.prompt_timeout;
  context.input = request.input;
  context.is_mutating = request.is_mutating;
  context.session_approvals_disabled = options_.source_scoped;
  context.check_session_cache_first = true;

  std::optional<AgentApprovalEvaluator> evaluator;
  if (options_.approver_agent) evaluator.emplace(*options_.approver_agent);
  UnavailableToolApprovalDispatcher unavailable;
  ToolApprovalPromptDispatcher& dispatcher =
      options_.dispatcher ? *options_.dispatcher
                          : static_cast<ToolApprovalPromptDispatcher&>(unavailable);
  auto on_ask = [&](const ApprovalAttribution& attribution) {
    report(attribution.request_id, attribution.tool_call_id, attribution.mode,
           attribution.approver_kind, attribution.approver, attribution.decision,
           attribution.reason, attribution.latency_ms, attribution.runtime_config);
    log_line("INFO", "Approval evaluator requested user escalation: tool=" + request.tool_name +
                         ", request_id=" + id);
  };
  const ToolApprovalOutcome outcome = coordinate_tool_approval(
      evaluator ? &*evaluator : nullptr, dispatcher, on_ask, context, cancel, broker_);
  if (cancel.is_cancelled()) return ApprovalDecision::Abort;

  if (outcome.resolution == ApprovalResolution::NotDelivered) {
    const bool has_dispatcher = options_.dispatcher != nullptr;
    if (has_dispatcher) {
      log_line("ERROR", "Failed to deliver approval prompt: tool=" + request.tool_name +
                            ", request_id=" + id + ", error=" + outcome.reason);
    } else {
      log_line("WARN", "Manual approval prompt unavailable: tool=" + request.tool_name +
                           ", request_id=" + id + ", reason=no approval dispatcher configured");
    }
    std::string reason;
    if (!options_.source_scoped) {
      reason = has_dispatcher
                   ? "Denied: approval prompt could not be delivered."
                   : "Denied: approval prompt could not be delivered (no approval dispatcher).";
    } else {
      reason = has_dispatcher
                   ? "Denied because the source-scoped approval prompt could not be delivered."
                   : "Denied because no source-scoped approval dispatcher is available.";
    }
    report(id, request.tool_call_id, ToolApprovalMode::InferredDenied,
           ToolApprovalApproverKind::System, "system", "deny", std::move(reason),
           outcome.latency_ms, std::nullopt);
    return ApprovalDecision::Denied;
  }

  report(outcome.request_id, request.tool_call_id, outcome.mode, outcome.approver_kind,
         outcome.approver, outcome.decision_label, outcome.reason, outcome.latency_ms,
         outcome.runtime_config);
  switch (outcome.resolution) {
    case ApprovalResolution::SessionCache:
      log_line("INFO", "Approval decision reused from session cache: tool=" + request.tool_name +
                           ", request_id=" + id + ", decision=approved_for_session");
      break;
    case ApprovalResolution::EvaluatorAllowed:
    case ApprovalResolution::EvaluatorDenied:
      log_line("INFO", "Approval evaluator decision: tool=" + request.tool_name +
                           ", request_id=" + id + ", decision=" +
                           (outcome.resolution == ApprovalResolution::EvaluatorAllowed ? "approved"
                                                                                       : "denied"));
      break;
    default: {
      const char* word = outcome.decision == ApprovalDecision::Approved ? "approved"
                         : outcome.decision == ApprovalDecision::ApprovedForSession
                             ? "approved_for_session"
                         : outcome.decision == ApprovalDecision::Abort ? "abort"
                                                                       : "denied";
      log_line("INFO", "Approval decision: tool=" + request.tool_name + ", request_id=" + id +
                           ", decision=" + word);
    }
  }
  return outcome.decision;
}

std::shared_ptr<agent::ApprovalHandler> make_window_approval_handler(
    std::string conversation_id, agent::ToolApprovalPipeline pipeline,
    std::shared_ptr<ChatEventHandler> event_handler,
    std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher,
    std::optional<ToolApprovalAgentConfig> approver_agent,
    std::optional<std::chrono::nanoseconds> prompt_timeout, bool source_scoped) {
  WindowApprovalHandlerOptions options;
  options.pipeline = std::move(pipeline);
  options.conversation_id = std::move(conversation_id);
  options.approver_agent = std::move(approver_agent);
  options.prompt_timeout =
      prompt_timeout ? std::chrono::nanoseconds(
                           std::chrono::duration_cast<std::chrono::seconds>(*prompt_timeout))
                     : std::chrono::nanoseconds(kDefaultPromptTimeout);
  options.event_handler = std::move(event_handler);
  options.dispatcher = std::move(dispatcher);
  options.source_scoped = source_scoped;
  return std::make_shared<WindowApprovalHandler>(std::move(options));
}

Result<void, std::string> WindowToolApprovalDispatcher::dispatch_tool_approval_request(
    const ToolApprovalRequestEvent& request) {
  if (!sink_) return tl::unexpected(std::string("no window to show the approval prompt"));
  const auto payload = to_ordered_json(request);
  if (auto failure =
          sink_->try_emit("tool-approval-request", nlohmann::json::parse(payload.dump()))) {
    return tl::unexpected(std::move(*failure));
  }
  return {};
}

nlohmann::ordered_json tool_approval_attribution_json(const ToolApprovalAttributionEvent& event) {
  nlohmann::ordered_json out;
  out["session_id"] = event.session_id;
  out["request_id"] = event.request_id;
  out["tool_call_id"] = event.tool_call_id;
  out["mode"] = event.mode ? nlohmann::ordered_json(tool_approval_mode_text(*event.mode)) : nullptr;
  out["approverKind"] =
      event.approver_kind
          ? nlohmann::ordered_json(tool_approval_approver_kind_text(*event.approver_kind))
          : nullptr;
  out["approver"] = event.approver;
  out["decision"] = event.decision;
  out["reason"] = event.reason;
  out["latencyMs"] = event.latency_ms;
  out["effectiveRuntimeConfig"] =
      event.effective_runtime_config ? ordered(*event.effective_runtime_config) : nullptr;
  return out;
}

}  // namespace zentova::app::tool_approval
