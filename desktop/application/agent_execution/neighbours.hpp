#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/application/tool_approval/tool_approval_agent.hpp"
#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"
#include "modules/agent-core/src/tool_orchestrator.hpp"

// What agent execution needs of subsystems built elsewhere: tool approval, the ACP session
// runtime and the extension and plugin hooks. Each is a small record or interface with a
// process-wide slot that the owning subsystem fills at start-up. Until then the stand-ins answer
// "not available yet" or the fallback the approval rules themselves describe (deny, fail closed),
// never an invented success.
namespace zentova::app::agent_execution {

// ---- tool approval ----

// The model-based approver's settings and whoever shows a pending request: the tool approval
// subsystem's own types.
using ToolApprovalAgentConfig = tool_approval::ToolApprovalAgentConfig;
using ToolApprovalPromptDispatcher = tool_approval::ToolApprovalPromptDispatcher;

// The pending-request broker, as the stop command uses it.
class ApprovalBroker {
 public:
  virtual ~ApprovalBroker() = default;
  virtual void cancel_session(const std::string& conversation_id) = 0;
  virtual void clear_session_tool_approvals(const std::string& conversation_id) = 0;
  virtual void cancel_all() = 0;
  virtual void clear_all_session_tool_approvals() = 0;
};

// The installed broker, or a stand-in whose calls do nothing (there is nothing pending).
void set_approval_broker(std::shared_ptr<ApprovalBroker> broker);
std::shared_ptr<ApprovalBroker> approval_broker();

// What the window approval handler is built from.
struct WindowApprovalHandlerArgs {
  agent::ToolApprovalPipeline pipeline;
  std::string conversation_id;
  std::optional<ToolApprovalAgentConfig> approval_agent;
  std::chrono::seconds wait_limit{300};
  std::shared_ptr<ChatEventHandler> event_handler;
  std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher;
  bool source_scoped = false;
};

using WindowApprovalHandlerBuilder =
    std::function<std::shared_ptr<agent::ApprovalHandler>(WindowApprovalHandlerArgs args)>;

// Installed by the tool approval subsystem. Without it the runtimes get a handler that denies
// every call put to it, with a WARN line: a run never proceeds unapproved.
void set_window_approval_handler_builder(WindowApprovalHandlerBuilder builder);
std::shared_ptr<agent::ApprovalHandler> build_window_approval_handler(
    WindowApprovalHandlerArgs args);

// Fills the two approval slots with the tool approval subsystem: the process-wide broker (so
// stopping a turn cancels its pending approvals) and the window approval handler (so a turn asks
// through its dispatcher and waits for approve_tool_use). Called at start-up.
void install_tool_approval_services();

// The stand-in handler: no opinion before the orchestrator's own rules, and a denial with a
// WARN log line for every call that reaches request_approval.
class DenyingApprovalHandler final : public agent::ApprovalHandler {
 public:
  explicit DenyingApprovalHandler(std::string conversation_id);
  agent::PreflightOutcome preflight_decision(const agent::ApprovalRequest& request) override;
  bool requires_explicit_approval(const agent::ApprovalRequest& request) override;
  void on_auto_approval(const agent::ApprovalRequest& request,
                        agent::AutoApprovalReason reason) override;
  agent::ApprovalDecision request_approval(agent::ApprovalRequest request,
                                           const core::CancellationToken& cancel) override;

 private:
  std::string conversation_id_;
};

using app::ToolApprovalRunMode;

// The approval routing of a run without a window.
struct HeadlessToolApproval {
  bool approve_all = false;
  std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher;
  ToolApprovalRunMode run_mode = ToolApprovalRunMode::Prompt;
};

// Approve everything when asked to, else the given dispatcher, else none (no escalation channel
// is available in this build); "yolo" goes with approving everything, "prompt" otherwise.
HeadlessToolApproval resolve_headless_tool_approval(
    bool auto_approve, std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher);

// ---- ACP session runtime ----

inline constexpr const char* kAcpRuntimeNotAvailable =
    "ACP agent runtimes are not available yet in this build.";

// Trimmed and ASCII lower-cased: "acp", "codex-agent" or beginning with "acp:".
bool is_acp_provider_id(std::string_view provider_id);

// The options of one ACP run.
struct AcpRunOptions {
  std::optional<std::string> model_id;
  std::vector<std::string> approved_tools;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::string> acp_agent_preset;
  std::optional<std::string> acp_command;
  std::optional<std::string> acp_thinking_effort;
  std::optional<std::string> acp_extra;
  std::optional<std::string> acp_tool_mode;
  std::optional<std::string> system_prompt;
  std::optional<std::string> agent_name;
  std::optional<std::string> working_dir;
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> claude_code_executable;
  std::optional<std::string> aws_profile;
  std::optional<std::string> bedrock_region;
  std::optional<std::string> restore_conversation_id;
  HeadlessToolApproval approval;
  bool source_scoped_tool_approval = false;
  std::optional<ToolApprovalAgentConfig> tool_approval_agent;
  bool live_tab_runtime = false;  // run through the live tab session of the conversation id
  bool show_thinking = false;
};

struct AcpPromptRequest {
  std::string conversation_id;
  AcpRunOptions options;
  std::string prompt;
  std::vector<ChatMessage> history;
  std::optional<std::string> agent_name;
  std::optional<std::string> system_prompt;
  std::optional<std::vector<ImageData>> images;
  std::optional<std::string> working_dir;
};

using AcpPromptRunner = std::function<Result<std::string, std::string>(
    AcpPromptRequest request, const core::CancellationToken& cancel)>;

// Installed by the ACP session runtime; without it every prompt answers kAcpRuntimeNotAvailable.
void set_acp_prompt_runner(AcpPromptRunner runner);
Result<std::string, std::string> run_acp_prompt(AcpPromptRequest request,
                                                const core::CancellationToken& cancel);

// ---- extension and plugin hooks ----

inline constexpr const char* kExtensionHooksNotAvailable =
    "Extension hooks are not available yet in this build.";

}  // namespace zentova::app::agent_execution
