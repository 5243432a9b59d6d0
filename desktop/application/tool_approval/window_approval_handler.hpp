#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/tool_approval/approval_coordinator.hpp"
#include "desktop/application/tool_approval/approval_settings.hpp"
#include "desktop/platform/event_sink.hpp"
#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"
#include "modules/agent-core/src/tool_orchestrator.hpp"

// The approval handler of native agent runs: a preflight from the auto-allowlist and the run's
// pipeline, reports of the loop's own approvals, and explicit approvals through the coordinator
// (session cache, approver agent, prompt). Every decision is reported to the event handler as a
// tool approval attribution.
//
// Plugging it into a run (the execution service's approval slot):
//   auto settings = resolve_approval_settings(request_tools, request_rules, request_mode);
//   auto handler = make_window_approval_handler(
//       conversation_id,
//       build_tool_approval_pipeline(settings.approved_tools, settings.shell_approval,
//                                    settings.tool_approval_mode),
//       event_handler,                 // may be null: attributions are dropped
//       std::make_shared<WindowToolApprovalDispatcher>(app_or_window_sink),  // or the headless
//                                      // dispatcher of resolve_headless_tool_approval, or null
//       approver_agent_config,         // optional
//       std::nullopt,                  // prompt time-out: 300 s
//       /*source_scoped=*/false);
//   AgentBuilder(...).build(events, handler, stop);
namespace zentova::app::tool_approval {

inline constexpr std::chrono::seconds kDefaultPromptTimeout{300};

struct WindowApprovalHandlerOptions {
  agent::ToolApprovalPipeline pipeline;
  std::string conversation_id;
  std::optional<ToolApprovalAgentConfig> approver_agent;
  std::chrono::nanoseconds prompt_timeout = kDefaultPromptTimeout;
  std::shared_ptr<ChatEventHandler> event_handler;
  std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher;
  bool source_scoped = false;
};

class WindowApprovalHandler final : public agent::ApprovalHandler {
 public:
  explicit WindowApprovalHandler(WindowApprovalHandlerOptions options,
                                 ApprovalBrokerService& broker = approval_broker_service());

  agent::PreflightOutcome preflight_decision(const agent::ApprovalRequest& request) override;
  bool requires_explicit_approval(const agent::ApprovalRequest&) override { return false; }
  void on_auto_approval(const agent::ApprovalRequest& request,
                        agent::AutoApprovalReason reason) override;
  // Blocks the calling worker thread until the decision; Abort when `cancel` fires.
  ApprovalDecision request_approval(agent::ApprovalRequest request,
                                    const core::CancellationToken& cancel) override;

  std::string request_id(std::string_view tool_call_id) const;

 private:
  void report(const std::string& request_id, const std::string& tool_call_id, ToolApprovalMode mode,
              ToolApprovalApproverKind kind, std::string approver, std::string decision,
              std::string reason, std::uint64_t latency_ms,
              std::optional<nlohmann::json> runtime_config) const;

  WindowApprovalHandlerOptions options_;
  ApprovalBrokerService& broker_;
};

// The factory the runtime uses. A given time-out counts in whole seconds.
std::shared_ptr<agent::ApprovalHandler> make_window_approval_handler(
    std::string conversation_id, agent::ToolApprovalPipeline pipeline,
    std::shared_ptr<ChatEventHandler> event_handler,
    std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher,
    std::optional<ToolApprovalAgentConfig> approver_agent,
    std::optional<std::chrono::nanoseconds> prompt_timeout, bool source_scoped);

// Shows a request as the window event "tool-approval-request" on one sink (a window or the
// application handle); fails with the shell's text when the event cannot be emitted.
class WindowToolApprovalDispatcher final : public ToolApprovalPromptDispatcher {
 public:
  explicit WindowToolApprovalDispatcher(std::shared_ptr<platform::EventSink> sink)
      : sink_(std::move(sink)) {}
  Result<void, std::string> dispatch_tool_approval_request(
      const ToolApprovalRequestEvent& request) override;
  void on_request_terminated(const std::string&) override {}

 private:
  std::shared_ptr<platform::EventSink> sink_;
};

// The "tool-approval-attribution" payload: session_id, request_id, tool_call_id, mode,
// approverKind, approver, decision, reason, latencyMs, effectiveRuntimeConfig.
nlohmann::ordered_json tool_approval_attribution_json(const ToolApprovalAttributionEvent& event);

}  // namespace zentova::app::tool_approval
