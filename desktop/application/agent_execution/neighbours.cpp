#include "desktop/application/agent_execution/neighbours.hpp"

#include <mutex>

#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/application/agent_execution/service_slot.hpp"
#include "desktop/application/tool_approval/window_approval_handler.hpp"

namespace zentova::app::agent_execution {
namespace {

template <class T>
ServiceSlot<T>& slot() {
  static auto* instance = new ServiceSlot<T>();
  return *instance;
}

// Forwards the stop command's calls to the process-wide broker of pending requests.
class ProcessApprovalBroker final : public ApprovalBroker {
 public:
  void cancel_session(const std::string& conversation_id) override {
    tool_approval::approval_broker_service().cancel_session(conversation_id);
  }
  void clear_session_tool_approvals(const std::string& conversation_id) override {
    tool_approval::approval_broker_service().clear_session_tool_approvals(conversation_id);
  }
  void cancel_all() override { tool_approval::approval_broker_service().cancel_all(); }
  void clear_all_session_tool_approvals() override {
    tool_approval::approval_broker_service().clear_all_session_tool_approvals();
  }
};

class NoOpApprovalBroker final : public ApprovalBroker {
 public:
  void cancel_session(const std::string&) override {}
  void clear_session_tool_approvals(const std::string&) override {}
  void cancel_all() override {}
  void clear_all_session_tool_approvals() override {}
};

struct BrokerHolder {
  std::shared_ptr<ApprovalBroker> broker;
};

}  // namespace

void set_approval_broker(std::shared_ptr<ApprovalBroker> broker) {
  slot<BrokerHolder>().set(broker ? std::make_shared<const BrokerHolder>(BrokerHolder{broker})
                                  : nullptr);
}

std::shared_ptr<ApprovalBroker> approval_broker() {
  if (auto holder = slot<BrokerHolder>().get()) return holder->broker;
  static const auto stand_in = std::make_shared<NoOpApprovalBroker>();
  return stand_in;
}

void set_window_approval_handler_builder(WindowApprovalHandlerBuilder builder) {
  slot<WindowApprovalHandlerBuilder>().set(
      builder ? std::make_shared<const WindowApprovalHandlerBuilder>(std::move(builder)) : nullptr);
}

std::shared_ptr<agent::ApprovalHandler> build_window_approval_handler(
    WindowApprovalHandlerArgs args) {
  if (auto builder = slot<WindowApprovalHandlerBuilder>().get()) return (*builder)(std::move(args));
  return std::make_shared<DenyingApprovalHandler>(std::move(args.conversation_id));
}

void install_tool_approval_services() {
  set_approval_broker(std::make_shared<ProcessApprovalBroker>());
  set_window_approval_handler_builder([](WindowApprovalHandlerArgs args) {
    return tool_approval::make_window_approval_handler(
        std::move(args.conversation_id), std::move(args.pipeline), std::move(args.event_handler),
        std::move(args.dispatcher), std::move(args.approval_agent),
        std::chrono::duration_cast<std::chrono::nanoseconds>(args.wait_limit), args.source_scoped);
  });
}

DenyingApprovalHandler::DenyingApprovalHandler(std::string conversation_id)
    : conversation_id_(std::move(conversation_id)) {}

agent::PreflightOutcome DenyingApprovalHandler::preflight_decision(const agent::ApprovalRequest&) {
  return agent::PreflightOutcome::NoOpinion;
}

bool DenyingApprovalHandler::requires_explicit_approval(const agent::ApprovalRequest&) {
  return false;
}

void DenyingApprovalHandler::on_auto_approval(const agent::ApprovalRequest&,
                                              agent::AutoApprovalReason) {}

agent::ApprovalDecision DenyingApprovalHandler::request_approval(agent::ApprovalRequest request,
                                                                 const core::CancellationToken&) {
  core::Logger().record("WARN", "Tool approval is not available yet in this build; denied tool '" +
                                    request.tool_name + "' (call " + request.tool_call_id +
                                    ") for conversation " + conversation_id_);
  return agent::ApprovalDecision::Denied;
}

HeadlessToolApproval resolve_headless_tool_approval(
    bool auto_approve, std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher) {
  HeadlessToolApproval out;
  if (auto_approve) {
    out.approve_all = true;
    out.run_mode = ToolApprovalRunMode::Yolo;
    return out;
  }
  out.dispatcher = std::move(dispatcher);
  return out;
}

bool is_acp_provider_id(std::string_view provider_id) {
  const std::string id = core::ascii_lower(core::trim_view(provider_id));
  return id == "acp" || id == "codex-agent" || id.rfind("acp:", 0) == 0;
}

void set_acp_prompt_runner(AcpPromptRunner runner) {
  slot<AcpPromptRunner>().set(runner ? std::make_shared<const AcpPromptRunner>(std::move(runner))
                                     : nullptr);
}

Result<std::string, std::string> run_acp_prompt(AcpPromptRequest request,
                                                const core::CancellationToken& cancel) {
  if (auto runner = slot<AcpPromptRunner>().get()) return (*runner)(std::move(request), cancel);
  return tl::unexpected(std::string(kAcpRuntimeNotAvailable));
}

}  // namespace zentova::app::agent_execution
