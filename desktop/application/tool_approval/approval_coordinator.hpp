#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/runtime/cancellation.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/application/tool_approval/tool_approval_agent.hpp"

// Decides one tool call that needs a decision, in a fixed order: the session approval cache,
// the optional evaluator (the approver agent), then a person through a prompt dispatcher with a
// time-out. Also the pieces that let runs without a window get approvals (escalation) or fail
// closed.
//
// Plugging into a headless run (scheduled tasks, background runs):
//   auto headless = resolve_headless_tool_approval(prompts_disabled, /*dispatcher=*/nullptr);
//   // headless.dispatcher: the escalation manager when a messaging channel can carry the
//   // request, else null; hand it to make_window_approval_handler (window_approval_handler.hpp)
//   // as its dispatcher. Null denies every call that needs a person.
namespace zentova::app::tool_approval {

struct ApprovalContext {
  std::string session_id;
  std::string tool_call_id;
  std::string tool_name;
  std::chrono::nanoseconds timeout = std::chrono::seconds(300);
  nlohmann::json input;
  bool is_mutating = false;
  bool session_approvals_disabled = false;
  bool check_session_cache_first = true;
  bool is_acp = false;

  std::string request_id() const { return approval_request_id(session_id, tool_call_id, is_acp); }
};

struct EvaluatorVerdict {
  ToolApprovalAgentDecision decision = ToolApprovalAgentDecision::Ask;
  std::optional<nlohmann::json> runtime_config;
  std::string approver;
  std::string reason;
};

// An automatic evaluator. No verdict means no opinion: the person is asked. Blocks the calling
// worker thread; `cancel` ends it early.
class ApprovalEvaluator {
 public:
  virtual ~ApprovalEvaluator() = default;
  virtual std::optional<EvaluatorVerdict> evaluate(const ApprovalContext& context,
                                                   const core::CancellationToken& cancel) = 0;
};

// The approver agent as an evaluator; a failure is logged and counts as no opinion.
class AgentApprovalEvaluator final : public ApprovalEvaluator {
 public:
  explicit AgentApprovalEvaluator(ToolApprovalAgentConfig config) : config_(std::move(config)) {}
  std::optional<EvaluatorVerdict> evaluate(const ApprovalContext& context,
                                           const core::CancellationToken& cancel) override;

 private:
  ToolApprovalAgentConfig config_;
};

struct ApprovalAttribution {
  std::string request_id;
  std::string tool_call_id;
  std::string approver;
  std::string decision;
  std::string reason;
  std::optional<nlohmann::json> runtime_config;
  std::uint64_t latency_ms = 0;
  ToolApprovalApproverKind approver_kind = ToolApprovalApproverKind::User;
  ToolApprovalMode mode = ToolApprovalMode::UserPrompt;
  // The session the request was made for, where the reporter knows it.
  std::optional<std::string> session_id;
};
using ApprovalAttributionCallback = std::function<void(const ApprovalAttribution&)>;
// For callers with nothing to report.
inline void no_evaluator_ask(const ApprovalAttribution&) {}

enum class ApprovalResolution : std::uint8_t {
  SessionCache = 0,
  EvaluatorAllowed = 1,
  EvaluatorDenied = 2,
  PersonAnswered = 3,
  NotDelivered = 4
};

struct ToolApprovalOutcome {
  std::string approver;
  std::string reason;
  std::string request_id;
  std::optional<nlohmann::json> runtime_config;
  std::string decision_label;
  std::uint64_t latency_ms = 0;
  ApprovalDecision decision = ApprovalDecision::Denied;
  ApprovalResolution resolution = ApprovalResolution::PersonAnswered;
  ToolApprovalApproverKind approver_kind = ToolApprovalApproverKind::User;
  ToolApprovalMode mode = ToolApprovalMode::UserPrompt;
};

// Dispatch always fails with "no approval dispatcher available".
class UnavailableToolApprovalDispatcher final : public ToolApprovalPromptDispatcher {
 public:
  Result<void, std::string> dispatch_tool_approval_request(
      const ToolApprovalRequestEvent&) override;
  void on_request_terminated(const std::string&) override {}
};

// Never fails: every failure is a "deny" outcome. Blocks the calling worker thread.
ToolApprovalOutcome coordinate_tool_approval(
    ApprovalEvaluator* evaluator, ToolApprovalPromptDispatcher& dispatcher,
    const ApprovalAttributionCallback& on_attribution, const ApprovalContext& context,
    const core::CancellationToken& cancel = core::CancellationToken(),
    ApprovalBrokerService& broker = approval_broker_service());

struct HeadlessToolApproval {
  std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher;
  bool prompts_disabled = false;
};

// The process-wide escalation manager when it has an available channel, else null.
std::shared_ptr<ToolApprovalPromptDispatcher> headless_escalation_dispatcher();
HeadlessToolApproval resolve_headless_tool_approval(
    bool prompts_disabled, std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher);

}  // namespace zentova::app::tool_approval
