#include "desktop/application/agent_execution/runtime_approval.hpp"

namespace zentova::app::agent_execution {

std::shared_ptr<agent::ApprovalHandler> default_next_gen_approval_handler_factory(
    std::string_view conversation_id, const agent::ToolApprovalPipeline& pipeline,
    std::shared_ptr<ChatEventHandler> event_handler,
    std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher,
    std::optional<ToolApprovalAgentConfig> approval_agent,
    std::optional<std::chrono::duration<double>> wait_limit, bool source_scoped) {
  WindowApprovalHandlerArgs args;
  args.conversation_id = std::string(conversation_id);
  args.wait_limit = wait_limit ? std::chrono::duration_cast<std::chrono::seconds>(*wait_limit)
                               : std::chrono::seconds(300);
  args.pipeline = pipeline;
  args.approval_agent = std::move(approval_agent);
  args.event_handler = std::move(event_handler);
  args.dispatcher = std::move(dispatcher);
  args.source_scoped = source_scoped;
  return build_window_approval_handler(std::move(args));
}

RuntimeEventApprovalHandler::RuntimeEventApprovalHandler(
    std::string conversation_id, std::string provider_id, std::string model_id,
    std::optional<AgentRuntimeEventBus> bus, std::shared_ptr<agent::ApprovalHandler> inner)
    : conversation_id_(std::move(conversation_id)),
      provider_id_(std::move(provider_id)),
      model_id_(std::move(model_id)),
      bus_(std::move(bus)),
      inner_(std::move(inner)) {}

agent::PreflightOutcome RuntimeEventApprovalHandler::preflight_decision(
    const agent::ApprovalRequest& request) {
  return inner_->preflight_decision(request);
}

bool RuntimeEventApprovalHandler::requires_explicit_approval(
    const agent::ApprovalRequest& request) {
  return inner_->requires_explicit_approval(request);
}

void RuntimeEventApprovalHandler::on_auto_approval(const agent::ApprovalRequest& request,
                                                   agent::AutoApprovalReason reason) {
  inner_->on_auto_approval(request, reason);
}

agent::ApprovalDecision RuntimeEventApprovalHandler::request_approval(
    agent::ApprovalRequest request, const core::CancellationToken& cancel) {
  if (bus_) {
    bus_->publish(runtime_event::PermissionRequested{conversation_id_, provider_id_, model_id_,
                                                     request.tool_call_id, request.tool_name,
                                                     request.input, request.is_mutating});
  }
  return inner_->request_approval(std::move(request), cancel);
}

}  // namespace zentova::app::agent_execution
