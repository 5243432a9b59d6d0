#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/application/agent_execution/agent_runtime_event_bus.hpp"
#include "desktop/application/agent_execution/neighbours.hpp"
#include "modules/agent-core/src/tool_orchestrator.hpp"

// The two layers of a native run's approval handler: the factory's handler that decides, and the
// wrapper that first announces every approval request on the run's event bus.
namespace zentova::app::agent_execution {

// Builds the deciding approval handler of one run from, in this order: the conversation id, the
// tool approval pipeline, the chat event handler, the prompt dispatcher, the approver agent
// settings, the approval wait limit and the source-scoped flag.
using NextGenApprovalHandlerFactory = std::function<std::shared_ptr<agent::ApprovalHandler>(
    std::string_view conversation_id, const agent::ToolApprovalPipeline& pipeline,
    std::shared_ptr<ChatEventHandler> event_handler,
    std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher,
    std::optional<ToolApprovalAgentConfig> approval_agent,
    std::optional<std::chrono::duration<double>> wait_limit, bool source_scoped)>;

// The window approval handler with the wait limit in whole seconds (300 when none is given; a
// fraction of a second is dropped). Cannot fail.
std::shared_ptr<agent::ApprovalHandler> default_next_gen_approval_handler_factory(
    std::string_view conversation_id, const agent::ToolApprovalPipeline& pipeline,
    std::shared_ptr<ChatEventHandler> event_handler,
    std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher,
    std::optional<ToolApprovalAgentConfig> approval_agent,
    std::optional<std::chrono::duration<double>> wait_limit, bool source_scoped);

// Announces each approval request as PermissionRequested (waiting for the bus) and then lets the
// inner handler decide. The announcement never changes the decision.
class RuntimeEventApprovalHandler final : public agent::ApprovalHandler {
 public:
  RuntimeEventApprovalHandler(std::string conversation_id, std::string provider_id,
                              std::string model_id, std::optional<AgentRuntimeEventBus> bus,
                              std::shared_ptr<agent::ApprovalHandler> inner);

  agent::PreflightOutcome preflight_decision(const agent::ApprovalRequest& request) override;
  bool requires_explicit_approval(const agent::ApprovalRequest& request) override;
  void on_auto_approval(const agent::ApprovalRequest& request,
                        agent::AutoApprovalReason reason) override;
  agent::ApprovalDecision request_approval(agent::ApprovalRequest request,
                                           const core::CancellationToken& cancel) override;

 private:
  std::string conversation_id_;
  std::string provider_id_;
  std::string model_id_;
  std::optional<AgentRuntimeEventBus> bus_;
  std::shared_ptr<agent::ApprovalHandler> inner_;
};

}  // namespace zentova::app::agent_execution
