#include "desktop/cli/families/approvals/approvals_family.hpp"

#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/application/tool_approval/approval_settings.hpp"
#include "desktop/cli/command/cli_readers.hpp"
#include "desktop/infrastructure/settings/effective_settings.hpp"

namespace zentova::cli {
namespace {

using core::Json;
namespace ta = app::tool_approval;

std::vector<std::string> approved_tools_of(const Json& settings) {
  std::vector<std::string> out;
  auto it = settings.find("approvedTools");
  if (it == settings.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

Json pending_ids_json(const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id);
  return out;
}

CliCommandResponse show(const CliCommand& command, const infra::AppSettingsRepository& repo,
                        ta::ApprovalBrokerService& broker) {
  auto settings = infra::load_effective_settings(repo);
  if (!settings) return CliCommandResponse::error(command, settings.error());
  const auto ids = broker.pending_request_ids();
  Json mode = "prompt";
  if (auto it = settings->find("toolApprovalMode"); it != settings->end() && it->is_string()) {
    mode = *it;
  }
  Json shell = nullptr;
  if (auto it = settings->find("shellApproval"); it != settings->end()) shell = *it;
  Json tools = Json::array();
  for (const auto& name : approved_tools_of(*settings)) tools.push_back(name);
  nlohmann::ordered_json out;
  out["toolApprovalMode"] = mode;
  out["approvedTools"] = tools;
  out["shellApproval"] = shell;
  out["pendingCount"] = ids.size();
  out["pendingRequestIds"] = pending_ids_json(ids);
  return CliCommandResponse::ok(command, Json::parse(out.dump()));
}

CliCommandResponse pending(const CliCommand& command, ta::ApprovalBrokerService& broker) {
  const auto ids = broker.pending_request_ids();
  return CliCommandResponse::ok(
      command, Json{{"pendingCount", ids.size()}, {"pendingRequestIds", pending_ids_json(ids)}});
}

CliResult<Json> test_input(const CliCommand& command) {
  std::optional<std::string> text = nonempty_flag_value(command.args, "--input");
  if (!text) text = nonempty_flag_value(command.args, "--payload");
  if (!text) {
    if (auto file = nonempty_flag_value(command.args, "--file")) {
      const std::string path = expand_leading_home(*file);
      auto read = core::read_utf8_file(path);
      if (!read) {
        return tl::unexpected("Failed to read approval test input " + path + ": " + read.error());
      }
      text = std::move(*read);
    }
  }
  if (!text) return Json::object();
  auto parsed = core::parse_json(*text, core::JsonMode::Value);
  if (!parsed) return tl::unexpected("Failed to parse approval test input JSON: " + parsed.error());
  return std::move(*parsed);
}

CliCommandResponse test(const CliCommand& command, const infra::AppSettingsRepository& repo) {
  auto tool = required_positional_or_flag(command, 1, "--tool");
  if (!tool) return CliCommandResponse::error(command, tool.error());
  auto input = test_input(command);
  if (!input) return CliCommandResponse::error(command, input.error());
  auto settings = infra::load_effective_settings(repo);
  if (!settings) return CliCommandResponse::error(command, settings.error());
  std::optional<agent::CommandApprovalConfig> rules;
  if (auto it = settings->find("shellApproval"); it != settings->end() && !it->is_null()) {
    if (auto config = agent::command_approval_config_from_json(*it)) rules = std::move(*config);
  }
  bool yolo = false;
  if (auto it = settings->find("toolApprovalMode"); it != settings->end() && it->is_string()) {
    yolo = core::ascii_lower(it->get<std::string>()) == "yolo";
  }
  const auto pipeline = ta::build_tool_approval_pipeline(
      approved_tools_of(*settings), std::move(rules),
      yolo ? ta::ToolApprovalRunMode::Yolo : ta::ToolApprovalRunMode::Prompt);
  const auto trace = pipeline.decide_with_trace(*tool, *input);
  auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out;
  out["tool"] = *tool;
  out["input"] = nlohmann::ordered_json::parse(input->dump());
  switch (trace.verdict) {
    case agent::ToolApprovalVerdict::Allow:
      out["verdict"] = "allow";
      out["approvalDecision"] = "approved";
      break;
    case agent::ToolApprovalVerdict::Ask:
      out["verdict"] = "ask";
      out["approvalDecision"] = nullptr;
      break;
    case agent::ToolApprovalVerdict::Deny:
      out["verdict"] = "deny";
      out["approvalDecision"] = "denied";
      break;
  }
  out["allowlisted"] = trace.allowlisted;
  out["commandPolicyApplied"] = trace.command_policy_applied;
  out["command"] = text_or_null(trace.command);
  out["matchedRuleId"] = text_or_null(trace.matched_rule_id);
  out["matchedRulePattern"] = text_or_null(trace.matched_rule_pattern);
  out["matchedRuleAction"] =
      trace.matched_rule_action
          ? nlohmann::ordered_json(agent::command_rule_action_text(*trace.matched_rule_action))
          : nullptr;
  out["defaultAction"] =
      trace.default_action
          ? nlohmann::ordered_json(agent::command_default_action_text(*trace.default_action))
          : nullptr;
  return CliCommandResponse::ok(command, Json::parse(out.dump()));
}

CliCommandResponse respond(const CliCommand& command, ta::ApprovalBrokerService& broker) {
  auto request_id = required_positional_or_flag(command, 1, "--request-id");
  if (!request_id) return CliCommandResponse::error(command, request_id.error());
  std::optional<std::string> word = nonempty_flag_value(command.args, "--decision");
  if (!word && command.args.size() > 2) word = command.args[2];
  if (!word) return CliCommandResponse::error(command, "approvals respond requires a decision");
  const std::string normalised = core::ascii_lower(core::trim(*word));
  struct Row {
    std::initializer_list<std::string_view> words;
    ta::ApprovalDecision decision;
    const char* shown;
  };
  const Row rows[] = {
      {{"approve", "approved", "yes", "y"}, ta::ApprovalDecision::Approved, "approved"},
      {{"session", "approve-session", "approved-for-session", "approved_for_session"},
       ta::ApprovalDecision::ApprovedForSession,
       "approved_for_session"},
      {{"deny", "denied", "no", "n"}, ta::ApprovalDecision::Denied, "denied"},
      {{"abort"}, ta::ApprovalDecision::Abort, "abort"},
  };
  for (const Row& row : rows) {
    if (std::find(row.words.begin(), row.words.end(), normalised) == row.words.end()) continue;
    if (auto done = broker.respond(*request_id, row.decision); !done) {
      return CliCommandResponse::error(command, done.error());
    }
    return CliCommandResponse::ok(command,
                                  Json{{"requestId", *request_id}, {"decision", row.shown}});
  }
  return CliCommandResponse::error(command, "Unknown approval decision '" + normalised +
                                                "'. Expected approve, approve-session, deny, or "
                                                "abort.");
}

}  // namespace

CliCommandResponse execute_approvals_command_with_repo_and_broker(
    const CliCommand& command, const infra::AppSettingsRepository& repo,
    ta::ApprovalBrokerService& broker) {
  const std::string_view word = command.subcommand();
  if (word.empty() || word == "show") return show(command, repo, broker);
  if (word == "pending") return pending(command, broker);
  if (word == "test") return test(command, repo);
  if (word == "respond") return respond(command, broker);
  if (word == "clear-session") {
    auto session = required_positional_or_flag(command, 1, "--session");
    if (!session) return CliCommandResponse::error(command, session.error());
    broker.clear_session_tool_approvals(*session);
    return CliCommandResponse::ok(command, Json{{"clearedSessionId", *session}});
  }
  if (word == "clear-all") {
    const std::size_t count = broker.pending_request_ids().size();
    broker.clear_all_session_tool_approvals();
    broker.cancel_all();
    return CliCommandResponse::ok(
        command, Json{{"clearedSessionApprovals", true}, {"cancelledPendingCount", count}});
  }
  return CliCommandResponse::error(command, unknown_subcommand_error(command.family, word));
}

void register_approvals_family(CliFamilyRegistry& registry) {
  registry.register_family(
      CliFamily::Approvals, [](const CliCommand& command, const CliDispatchContext&) {
        return execute_approvals_command_with_repo_and_broker(
            command, infra::AppSettingsRepository(), ta::approval_broker_service());
      });
}

}  // namespace zentova::cli
