#pragma once

#include <atomic>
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
#include "desktop/application/agent_execution/neighbours.hpp"
#include "modules/agent-core/src/agent/agent_interfaces.hpp"

namespace zentova::platform {
class Window;
}

// Children that run on an outside coding agent over ACP: their routes, their launch, the session
// runtime they run on and the watcher that carries a parent's stop over to them.
namespace zentova::infra::agent_next_gen {

// 32 lower-case hexadecimal digits of a fresh random version 4 UUID.
std::string random_uuid_simple();

// ---- routes ----

// Adds the route unless its provider or model id is blank after trimming or the exact
// (provider, model) pair is already listed. Values are stored as given.
void push_subagent_route(std::vector<agent::SubAgentModelRoute>& routes,
                         agent::SubAgentModelRoute route);

// The preset of an "acp:<preset>" provider id (prefix in any case, blanks around and after the
// colon allowed, the preset's case kept); none for anything else.
std::optional<std::string> classify_subagent_route(std::string_view provider_id);

// Whether a command name resolves to an executable file over PATH.
using AcpAvailabilityTest = std::function<bool(std::string_view command)>;
bool acp_runtime_binary_available(std::string_view command);

// The routes of every managed ACP runtime whose launch command is available, in the order
// claude, kiro, opencode, codex.
void append_acp_subagent_routes(std::vector<agent::SubAgentModelRoute>& routes,
                                const AcpAvailabilityTest& available);

// ---- launch ----

struct AcpSubAgentParentContext {
  std::string parent_conversation_id;
  std::optional<app::agent_execution::ToolApprovalAgentConfig> approval_agent_config;
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
  std::shared_ptr<app::agent_execution::ToolApprovalPromptDispatcher> approval_dispatcher;
  bool source_scoped_approvals = false;
  bool show_thinking = false;
};

struct AcpSubAgentLaunchContext {
  std::string child_session_id;  // parent conversation id + ":subagent:" + parent tool call id
  app::agent_execution::AcpRunOptions options;
};

AcpSubAgentLaunchContext build_acp_subagent_launch(const agent::SubAgentRequest& request,
                                                   std::string_view preset,
                                                   std::string_view model_id,
                                                   const AcpSubAgentParentContext& parent);

// The display name of the managed runtime whose id equals the preset ignoring ASCII case.
std::optional<std::string> managed_acp_subagent_label(std::string_view preset);

// ---- the ACP session runtime ----

inline constexpr const char* kAcpSessionRuntimeNotAvailable =
    "The ACP session runtime is not available yet in this build.";

struct AcpPrompt {
  std::shared_ptr<platform::Window> window;  // absent in command-line mode
  app::agent_execution::AcpRunOptions options;
  std::string conversation_id;
  std::string prompt;
  std::vector<app::ChatMessage> history;
  std::optional<std::string> agent_name;
  std::optional<std::string> system_prompt;
  std::optional<std::string> working_dir;
};

// Runs prompts on live ACP tab sessions keyed by conversation id. A run watches the process
// manager's stop mark of its conversation id and ends soon once it is set.
class AcpSessionRuntime {
 public:
  virtual ~AcpSessionRuntime() = default;
  virtual Result<std::string, std::string> run_acp_prompt(
      AcpPrompt prompt, const core::CancellationToken& cancel) = 0;
  // Closes the live session of the conversation, if any; blank ids do nothing. Never fails.
  virtual void close_acp_tab_session(std::string_view conversation_id) = 0;
};

// Installed by the ACP session runtime. The stand-in answers kAcpSessionRuntimeNotAvailable and
// closes nothing. An empty pointer restores the stand-in.
void set_acp_session_runtime(std::shared_ptr<AcpSessionRuntime> runtime);
std::shared_ptr<AcpSessionRuntime> acp_session_runtime();

// ---- stop watcher ----

// Watches the parent conversation's stop mark while an ACP child runs and stops the child's
// session once it is set. Released without finish() (its owner was abandoned), it stops the
// child at its next tick.
class AcpSubAgentStopWatcher {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{250};

  static AcpSubAgentStopWatcher spawn(std::string parent_conversation_id,
                                      std::string child_session_id,
                                      std::chrono::milliseconds period = kDefaultPeriod);
  AcpSubAgentStopWatcher(AcpSubAgentStopWatcher&&) noexcept;
  AcpSubAgentStopWatcher& operator=(AcpSubAgentStopWatcher&&) = delete;
  ~AcpSubAgentStopWatcher();

  // Ends the watching without any stop.
  void finish() &&;

  // Marks the child session stopped in the process manager and closes its tab session.
  static void propagate_stop(std::string_view child_session_id, std::string_view reason);

  struct State;

 private:
  explicit AcpSubAgentStopWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zentova::infra::agent_next_gen
