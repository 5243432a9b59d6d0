#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/application/tool_approval/approval_coordinator.hpp"
#include "desktop/application/tool_approval/approval_settings.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"

// Prepares, approves and runs one shell command for callers that are not the agent's own tool
// loop (workflow nodes, memory source collection, project scripts, the command line): the
// danger screen, the working folder, the approval pipeline (and a person when it asks, in the
// interactive form), then a run through the process manager.
namespace zentova::app {

using tool_approval::ShellCommandApprovalSettings;

struct ShellCommandRunRequest {
  std::string command;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> working_dir;  // "~" forms allowed
  std::optional<std::string> stdin_text;
  std::optional<std::string> session_id;  // the conversation or session, for approvals
};

struct PreparedShellCommand {
  std::string command;      // trimmed
  std::string working_dir;  // resolved
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> stdin_text;
  std::optional<std::string> session_id;  // trimmed; absent when blank
};

enum class ShellCommandApprovalKind : std::uint8_t {
  PolicyAllow = 0,
  UserPrompt = 1,
  SessionCache = 2,
  Yolo = 3,
};
// "policy_allow", "user_prompt", "session_cache", "yolo".
std::string_view shell_command_approval_kind_name(ShellCommandApprovalKind kind);

struct ShellCommandApprovalSummary {
  ShellCommandApprovalKind kind = ShellCommandApprovalKind::PolicyAllow;
  std::string tool = "run_command";
};

struct ShellCommandRunResult {
  std::string stdout_text;
  std::string stderr_text;
  int exit_code = -1;
  std::string working_dir;
  ShellCommandApprovalSummary approval;

  // stdout (then "\n--- stderr ---\n" and stderr when both exist), else stderr, else
  // "Command exited with code {code}" or "Command executed successfully (no output)".
  std::string combined_output() const;
};
// {"approval":{"kind":..,"tool":..},"exitCode":..,"stderr":..,"stdout":..,"workingDir":..}
nlohmann::json to_json(const ShellCommandRunResult& result);

// The runner interface the callers hold, so that another runner can stand in.
class ShellCommandRunner {
 public:
  virtual ~ShellCommandRunner() = default;
  // Never asks anybody: a command the pipeline sends to a person is refused.
  virtual Result<ShellCommandRunResult, std::string> run_unattended(
      const ShellCommandRunRequest& request, const ShellCommandApprovalSettings& settings) = 0;
  // May show a prompt through the dispatcher and wait for the answer; blocks the calling worker
  // thread (never an event-loop thread).
  virtual Result<ShellCommandRunResult, std::string> run_interactive(
      const ShellCommandRunRequest& request, const ShellCommandApprovalSettings& settings,
      const std::shared_ptr<tool_approval::ToolApprovalPromptDispatcher>& dispatcher) = 0;
};

// The trimmed command screened by the built-in danger policy, the working folder resolved as the
// process manager does, the session id trimmed.
Result<PreparedShellCommand, std::string> prepare_shell_command(
    const ShellCommandRunRequest& request);

class ShellCommandService final : public ShellCommandRunner {
 public:
  struct Options {
    std::chrono::nanoseconds approval_timeout = std::chrono::seconds(300);
  };

  ShellCommandService(infra::ProcessManager& manager, tool_approval::ApprovalBrokerService& broker,
                      Options options);
  ShellCommandService(infra::ProcessManager& manager, tool_approval::ApprovalBrokerService& broker)
      : ShellCommandService(manager, broker, Options{}) {}

  Result<ShellCommandRunResult, std::string> run_unattended(
      const ShellCommandRunRequest& request, const ShellCommandApprovalSettings& settings) override;
  Result<ShellCommandRunResult, std::string> run_interactive(
      const ShellCommandRunRequest& request, const ShellCommandApprovalSettings& settings,
      const std::shared_ptr<tool_approval::ToolApprovalPromptDispatcher>& dispatcher) override;
  // The same, reporting one attribution per approval outcome to `on_attribution`.
  Result<ShellCommandRunResult, std::string> run_interactive_with_attribution(
      const ShellCommandRunRequest& request, const ShellCommandApprovalSettings& settings,
      const std::shared_ptr<tool_approval::ToolApprovalPromptDispatcher>& dispatcher,
      const tool_approval::ApprovalAttributionCallback& on_attribution);

  // Runs the prepared command without a conversation. A stop of everything signalled while it
  // runs ends it with "Command cancelled: stop signal received"; an older one does not.
  Result<ShellCommandRunResult, std::string> execute_prepared(const PreparedShellCommand& prepared,
                                                              ShellCommandApprovalSummary approval);

 private:
  infra::ProcessManager& manager_;
  tool_approval::ApprovalBrokerService& broker_;
  Options options_;
};

// The process-wide service over the process-wide manager and broker.
ShellCommandService& shell_command_service();

}  // namespace zentova::app
