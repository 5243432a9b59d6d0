#include "desktop/commands/approvals/approval_commands.hpp"

namespace zentova::commands {
namespace {

namespace ta = app::tool_approval;

const char* window_reason(ta::ApprovalDecision decision) {
  switch (decision) {
    case ta::ApprovalDecision::Approved:
      return "Approved via window approval command.";
    case ta::ApprovalDecision::ApprovedForSession:
      return "Approved for session via window approval command.";
    case ta::ApprovalDecision::Denied:
      return "Denied via window approval command.";
    case ta::ApprovalDecision::Abort:
      return "Aborted via window approval command.";
  }
  return "Denied via window approval command.";
}

}  // namespace

CommandOutput approve_tool_use(ta::ApprovalBrokerService& broker, platform::EventSink* windows,
                               const std::string& window_label, const std::string& request_id,
                               const std::string& decision_word) {
  const auto decision = ta::parse_approval_decision(decision_word);
  if (auto done = broker.respond_typed(request_id, decision); !done) {
    return tl::unexpected(CommandError::record(nlohmann::ordered_json{
        {"code", done.error().code()}, {"message", done.error().message()}}));
  }
  if (windows != nullptr) {
    const auto parts = ta::request_id_session_and_tool_call(request_id);
    nlohmann::json event = {
        {"session_id", parts.session_id ? nlohmann::json(*parts.session_id) : nullptr},
        {"request_id", request_id},
        {"tool_call_id", parts.tool_call_id},
        {"mode", nullptr},
        {"approverKind", nullptr},
        {"approver", window_label},
        {"decision", ta::approval_decision_label(decision)},
        {"reason", window_reason(decision)},
        {"latencyMs", nullptr},
        {"agent_id", window_label},
        {"agent_name", window_label}};
    windows->try_emit("tool-approval-decision", event);  // a failed emit is ignored
  }
  return CommandValue();
}

void register_approval_commands(CommandTable& table) {
  table.add_async("approve_tool_use", [](CommandContext& ctx) -> CommandOutput {
    auto request_id = ctx.required<std::string>("requestId");
    if (!request_id) return tl::unexpected(request_id.error());
    auto decision = ctx.required<std::string>("decision");
    if (!decision) return tl::unexpected(decision.error());
    return approve_tool_use(ta::approval_broker_service(), ctx.has_app() ? &ctx.app() : nullptr,
                            ctx.window_label(), *request_id, *decision);
  });
}

}  // namespace zentova::commands
