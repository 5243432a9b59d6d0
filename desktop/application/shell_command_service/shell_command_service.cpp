#include "desktop/application/shell_command_service/shell_command_service.hpp"

#include "core/text/text.hpp"
#include "desktop/domain/command_policy/command_policy.hpp"

namespace zentova::app {
namespace {

namespace ta = tool_approval;

constexpr std::string_view kTool = "run_command";
constexpr std::string_view kDirectSession = "direct-shell-command";

struct AttributionRow {
  ToolApprovalMode mode;
  ToolApprovalApproverKind kind;
  std::string_view approver;
  std::string_view decision;
  std::string_view reason;
};

constexpr AttributionRow kPolicyAllow{ToolApprovalMode::BypassedPolicyAllow,
                                      ToolApprovalApproverKind::Allowlist, "allowlist", "allow",
                                      "Approved by configured shell approval policy."};
constexpr AttributionRow kYolo{ToolApprovalMode::BypassedAutoApprove,
                               ToolApprovalApproverKind::Allowlist, "allowlist", "allow",
                               "Approved by yolo mode (all tools auto-approved)."};
constexpr AttributionRow kPolicyDeny{ToolApprovalMode::InferredDenied,
                                     ToolApprovalApproverKind::Policy, "policy", "deny",
                                     "Shell command denied by configured approval policy."};

// The ids of one interactive run and how its attributions are reported.
struct Attribution {
  const ta::ApprovalAttributionCallback& callback;
  std::optional<std::string> session_id;
  std::string request_id;
  std::string tool_call_id;

  void emit(ToolApprovalMode mode, ToolApprovalApproverKind kind, std::string approver,
            std::string decision, std::string reason, std::uint64_t latency_ms) const {
    if (!callback) return;
    ta::ApprovalAttribution out;
    out.request_id = request_id;
    out.tool_call_id = tool_call_id;
    out.approver = std::move(approver);
    out.decision = std::move(decision);
    out.reason = std::move(reason);
    out.latency_ms = latency_ms;
    out.approver_kind = kind;
    out.mode = mode;
    out.session_id = session_id;
    callback(out);
  }
  void emit(const AttributionRow& row) const {
    emit(row.mode, row.kind, std::string(row.approver), std::string(row.decision),
         std::string(row.reason), 0);
  }
};

agent::ToolApprovalPipeline pipeline_for(const ShellCommandApprovalSettings& settings) {
  return ta::build_tool_approval_pipeline(settings.approved_tools, settings.shell_approval,
                                          settings.tool_approval_mode);
}

ShellCommandApprovalSummary allowed_summary(const ShellCommandApprovalSettings& settings) {
  return {settings.tool_approval_mode == ta::ToolApprovalRunMode::Yolo
              ? ShellCommandApprovalKind::Yolo
              : ShellCommandApprovalKind::PolicyAllow,
          std::string(kTool)};
}

// POSIX single quoting: 'it'\''s'.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// What the rules judge and a person is shown: the command with its environment additions in
// front, as a shell would read them, so that an allowed "ls *" never covers
// "LD_PRELOAD=... ls". The command itself still runs with the additions as its environment.
nlohmann::json pipeline_input(const PreparedShellCommand& prepared) {
  std::string line;
  for (const auto& [key, value] : prepared.env) {
    line += key + "=" + single_quoted(value) + " ";
  }
  line += prepared.command;
  return nlohmann::json{{"command", std::move(line)}};
}

}  // namespace

std::string_view shell_command_approval_kind_name(ShellCommandApprovalKind kind) {
  switch (kind) {
    case ShellCommandApprovalKind::PolicyAllow:
      return "policy_allow";
    case ShellCommandApprovalKind::UserPrompt:
      return "user_prompt";
    case ShellCommandApprovalKind::SessionCache:
      return "session_cache";
    case ShellCommandApprovalKind::Yolo:
      return "yolo";
  }
  return "policy_allow";
}

std::string ShellCommandRunResult::combined_output() const {
  if (!stdout_text.empty()) {
    return stderr_text.empty() ? stdout_text : stdout_text + "\n--- stderr ---\n" + stderr_text;
  }
  if (!stderr_text.empty()) return stderr_text;
  if (exit_code != 0) return "Command exited with code " + std::to_string(exit_code);
  return "Command executed successfully (no output)";
}

nlohmann::json to_json(const ShellCommandRunResult& result) {
  nlohmann::json out;
  out["stdout"] = result.stdout_text;
  out["stderr"] = result.stderr_text;
  out["exitCode"] = result.exit_code;
  out["workingDir"] = result.working_dir;
  out["approval"] = {{"kind", shell_command_approval_kind_name(result.approval.kind)},
                     {"tool", result.approval.tool}};
  return out;
}

Result<PreparedShellCommand, std::string> prepare_shell_command(
    const ShellCommandRunRequest& request) {
  PreparedShellCommand prepared;
  prepared.command = core::trim(request.command);
  if (prepared.command.empty()) return fail(std::string("Shell command cannot be empty."));
  if (domain::default_command_policy().evaluate_inner(prepared.command, 0)) {
    return fail(std::string(
        "This command is blocked for safety reasons. Destructive commands like rm -rf, shutdown, "
        "etc. are not allowed."));
  }
  auto dir = infra::ProcessManager::normalize_working_dir(request.working_dir);
  if (!dir) return fail(dir.error());
  prepared.working_dir = std::move(*dir);
  prepared.env = request.env;
  prepared.stdin_text = request.stdin_text;
  if (request.session_id) {
    std::string session = core::trim(*request.session_id);
    if (!session.empty()) prepared.session_id = std::move(session);
  }
  return prepared;
}

ShellCommandService::ShellCommandService(infra::ProcessManager& manager,
                                         ta::ApprovalBrokerService& broker, Options options)
    : manager_(manager), broker_(broker), options_(options) {}

Result<ShellCommandRunResult, std::string> ShellCommandService::run_unattended(
    const ShellCommandRunRequest& request, const ShellCommandApprovalSettings& settings) {
  auto prepared = prepare_shell_command(request);
  if (!prepared) return fail(prepared.error());
  switch (pipeline_for(settings).decide(kTool, pipeline_input(*prepared))) {
    case agent::ToolApprovalVerdict::Allow:
      return execute_prepared(*prepared, allowed_summary(settings));
    case agent::ToolApprovalVerdict::Ask:
      return fail(
          std::string("Shell command requires interactive approval and cannot run unattended."));
    case agent::ToolApprovalVerdict::Deny:
      break;
  }
  return fail(std::string("Shell command denied by configured approval policy."));
}

Result<ShellCommandRunResult, std::string> ShellCommandService::run_interactive(
    const ShellCommandRunRequest& request, const ShellCommandApprovalSettings& settings,
    const std::shared_ptr<ta::ToolApprovalPromptDispatcher>& dispatcher) {
  return run_interactive_with_attribution(request, settings, dispatcher, nullptr);
}

Result<ShellCommandRunResult, std::string> ShellCommandService::run_interactive_with_attribution(
    const ShellCommandRunRequest& request, const ShellCommandApprovalSettings& settings,
    const std::shared_ptr<ta::ToolApprovalPromptDispatcher>& dispatcher,
    const ta::ApprovalAttributionCallback& on_attribution) {
  auto prepared = prepare_shell_command(request);
  if (!prepared) return fail(prepared.error());
  const std::string session = prepared->session_id.value_or(std::string(kDirectSession));
  Attribution attribution{
      on_attribution, prepared->session_id, {}, "shell_command_" + ta::simple_uuid_v4()};
  attribution.request_id = ta::approval_request_id(session, attribution.tool_call_id);

  switch (pipeline_for(settings).decide(kTool, pipeline_input(*prepared))) {
    case agent::ToolApprovalVerdict::Allow: {
      const auto summary = allowed_summary(settings);
      attribution.emit(summary.kind == ShellCommandApprovalKind::Yolo ? kYolo : kPolicyAllow);
      return execute_prepared(*prepared, summary);
    }
    case agent::ToolApprovalVerdict::Deny:
      attribution.emit(kPolicyDeny);
      return fail(std::string("Shell command denied by configured approval policy."));
    case agent::ToolApprovalVerdict::Ask:
      break;
  }

  ta::ApprovalContext context;
  context.session_id = session;
  context.tool_call_id = attribution.tool_call_id;
  context.tool_name = std::string(kTool);
  context.input = pipeline_input(*prepared);
  context.timeout = options_.approval_timeout;
  context.is_mutating = true;
  context.check_session_cache_first = false;
  ta::UnavailableToolApprovalDispatcher unavailable;
  ta::ToolApprovalPromptDispatcher& target =
      dispatcher ? *dispatcher : static_cast<ta::ToolApprovalPromptDispatcher&>(unavailable);
  const auto outcome = ta::coordinate_tool_approval(nullptr, target, nullptr, context, {}, broker_);
  attribution.emit(outcome.mode, outcome.approver_kind, outcome.approver, outcome.decision_label,
                   outcome.reason, outcome.latency_ms);

  if (outcome.resolution == ta::ApprovalResolution::NotDelivered) {
    return fail("Shell command requires approval, but no approval prompt could be delivered: " +
                outcome.reason);
  }
  switch (outcome.decision) {
    case ta::ApprovalDecision::Approved:
      return execute_prepared(*prepared,
                              {ShellCommandApprovalKind::UserPrompt, std::string(kTool)});
    case ta::ApprovalDecision::ApprovedForSession:
      return execute_prepared(*prepared,
                              {ShellCommandApprovalKind::SessionCache, std::string(kTool)});
    default:
      break;
  }
  return fail(std::string("Shell command requires approval and was denied or timed out."));
}

Result<ShellCommandRunResult, std::string> ShellCommandService::execute_prepared(
    const PreparedShellCommand& prepared, ShellCommandApprovalSummary approval) {
  // Only a stop of everything signalled during this run cancels it; the flag is left alone, so
  // a stop-all is never undone for other runs still going.
  const std::uint64_t stops_before = manager_.global_stop_count();
  infra::ProcessRunOptions options;
  options.env = prepared.env;
  options.stdin_text = prepared.stdin_text;
  auto run = manager_.run_blocking_with_options(prepared.command, prepared.working_dir, options);
  if (!run) return fail(run.error());
  if (manager_.global_stop_count() != stops_before) {
    return fail(std::string("Command cancelled: stop signal received"));
  }
  ShellCommandRunResult result;
  result.stdout_text = std::move(run->stdout_text);
  result.stderr_text = std::move(run->stderr_text);
  result.exit_code = run->exit_code;
  result.working_dir = prepared.working_dir;
  result.approval = std::move(approval);
  return result;
}

ShellCommandService& shell_command_service() {
  static auto* service =
      new ShellCommandService(infra::process_manager(), ta::approval_broker_service());
  return *service;
}

}  // namespace zentova::app
