#include "desktop/application/tool_approval/tool_approval_agent.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "core/json/reader.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"

namespace zentova::app::tool_approval {

const std::string_view kToolApprovalAgentSystemMessage =
    "You are the Tool Approval Agent.\n"
    "\n"
    "You must return EXACTLY one JSON object and nothing else.\n"
    "Schema:\n"
    "{\"decision\":\"allow|deny|ask\",\"reason\":\"<short plain-English reason>\"}\n"
    "\n"
    "Hard requirements:\n"
    "1. Output must be valid JSON (no markdown, no code fences, no prose before/after).\n"
    "2. \"decision\" must be exactly \"allow\", \"deny\", or \"ask\".\n"
    "3. Use \"allow\" only when the tool call is clearly safe under policy.\n"
    "4. Use \"deny\" when the tool call is clearly unsafe, destructive, exfiltrating, or "
    "policy-violating.\n"
    "5. Use \"ask\" when user intent is needed, risk is meaningful but not clearly forbidden, or "
    "context is insufficient for silent approval.\n"
    "6. \"reason\" must be concise and specific to the tool call.\n"
    "7. If uncertain about user intent, choose \"ask\". If uncertain about policy safety, choose "
    "\"deny\".\n"
    "8. Never ask follow-up questions.\n"
    "9. Never output status messages, setup messages, or command acknowledgements.\n";

namespace {

struct FieldNames {
  std::string_view primary;
  std::vector<std::string_view> aliases;
};

const std::vector<FieldNames>& config_fields() {
  static const std::vector<FieldNames> fields = {
      {"enabled", {}},
      {"providerId", {"provider", "modelProvider"}},
      {"modelId", {"model_id"}},
      {"approverLabel", {"agentName", "agent_name"}},
      {"systemPrompt", {"prompt"}},
      {"timeoutMs", {"timeout_ms"}},
      {"acpAgentPreset", {"acp_agent_preset"}},
      {"acpAgentName", {"acp_agent_name"}},
      {"acpCommand", {"acp_command"}},
      {"acpThinkingEffort", {"acp_thinking_effort"}},
      {"acpToolMode", {"acp_tool_mode"}},
      {"acpClaudeCodeExecutable", {"acp_claude_code_executable"}},
      {"anthropicApiKey", {"anthropic_api_key"}},
      {"awsProfile", {"aws_profile"}},
      {"awsRegion", {"aws_region", "bedrockRegion", "bedrock_region"}},
  };
  return fields;
}

std::string excerpt(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  if (core::scalar_count(escaped) > 240) return core::truncate_scalars(escaped, 240) + "...";
  return escaped;
}

}  // namespace

Result<ToolApprovalAgentConfig, std::string> read_tool_approval_agent_config(
    const nlohmann::json& value) {
  return core::read_json_value(value, [](const core::JsonCursor& cursor) {
    std::vector<std::string_view> names;
    for (const auto& field : config_fields()) {
      names.push_back(field.primary);
      names.insert(names.end(), field.aliases.begin(), field.aliases.end());
    }
    const auto record = cursor.record("struct ToolApprovalAgentConfig", names);
    ToolApprovalAgentConfig out;
    for (const auto& field : config_fields()) {
      std::optional<std::string_view> present;
      std::vector<std::string_view> spellings{field.primary};
      spellings.insert(spellings.end(), field.aliases.begin(), field.aliases.end());
      for (std::string_view name : spellings) {
        if (!record.has(name)) continue;
        if (present) {
          cursor.fail("duplicate field `" + std::string(field.primary) + "`");
          return out;
        }
        present = name;
      }
      if (!present) continue;
      const std::string_view key = *present;
      auto optional_text = [&] { return record.optional(key, &core::JsonCursor::string); };
      if (field.primary == "enabled") {
        out.enabled = record.optional(key, &core::JsonCursor::boolean);
      } else if (field.primary == "providerId") {
        out.provider_id = record.required(key).string();
      } else if (field.primary == "modelId") {
        out.model_id = record.required(key).string();
      } else if (field.primary == "timeoutMs") {
        out.timeout_ms = record.required(key).u64();
      } else if (field.primary == "approverLabel") {
        out.approver_label = optional_text();
      } else if (field.primary == "systemPrompt") {
        out.system_prompt = optional_text();
      } else if (field.primary == "acpAgentPreset") {
        out.acp_agent_preset = optional_text();
      } else if (field.primary == "acpAgentName") {
        out.acp_agent_name = optional_text();
      } else if (field.primary == "acpCommand") {
        out.acp_command = optional_text();
      } else if (field.primary == "acpThinkingEffort") {
        out.acp_thinking_effort = optional_text();
      } else if (field.primary == "acpToolMode") {
        out.acp_tool_mode = optional_text();
      } else if (field.primary == "acpClaudeCodeExecutable") {
        out.acp_claude_code_executable = optional_text();
      } else if (field.primary == "anthropicApiKey") {
        out.anthropic_api_key = optional_text();
      } else if (field.primary == "awsProfile") {
        out.aws_profile = optional_text();
      } else if (field.primary == "awsRegion") {
        out.aws_region = optional_text();
      }
    }
    return out;
  });
}

bool ToolApprovalAgentConfig::uses_acp_runtime() const {
  const std::string provider = core::ascii_lower(core::trim(provider_id));
  return provider == "acp" || provider == "codex-agent";
}

bool ToolApprovalAgentConfig::is_configured() const {
  return enabled.value_or(false) && !core::is_blank(model_id) &&
         (uses_acp_runtime() || !core::is_blank(provider_id));
}

std::string ToolApprovalAgentConfig::approver_label_text() const {
  if (approver_label && !core::is_blank(*approver_label)) return core::trim(*approver_label);
  std::string provider = core::trim(provider_id);
  std::string model = core::trim(model_id);
  return "tool_approval_agent:" + (provider.empty() ? "unknown-provider" : provider) + ":" +
         (model.empty() ? "unknown-model" : model);
}

std::string ToolApprovalAgentConfig::prompt_system_message() const {
  std::string out(kToolApprovalAgentSystemMessage);
  if (system_prompt && !core::is_blank(*system_prompt)) out += "\n\n" + core::trim(*system_prompt);
  return out;
}

std::string ToolApprovalAgentError::message() const {
  switch (kind) {
    case Kind::NotConfigured:
      return "tool approval agent is not configured";
    case Kind::ProviderNotRegistered:
      return "tool approval agent provider '" + detail + "' is not registered";
    case Kind::ProviderError:
      return "tool approval agent provider error: " + detail;
    case Kind::Timeout:
      return "tool approval agent timed out after " + detail + " ms";
    case Kind::InvalidResponse:
      return "tool approval agent returned invalid JSON: " + detail;
  }
  return detail;
}

Result<ParsedApproverReply, ToolApprovalAgentError> parse_tool_approval_agent_response(
    std::string_view reply) {
  const auto open = reply.find('{');
  const auto close = reply.rfind('}');
  std::string_view candidate = reply;
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    candidate = reply.substr(open, close - open + 1);
  }
  const std::string trimmed = core::trim(candidate);
  auto invalid = [](std::string detail) {
    return tl::unexpected(
        ToolApprovalAgentError{ToolApprovalAgentError::Kind::InvalidResponse, std::move(detail)});
  };
  auto payload = core::read_json_text(
      trimmed,
      [](const core::JsonCursor& cursor) {
        const auto record =
            cursor.record("struct ToolApprovalAgentResponsePayload", {"decision", "reason"});
        std::pair<std::string, std::string> out;
        out.first = record.required("decision").string();
        out.second = record.required("reason").string();
        return out;
      },
      core::JsonMode::Value);
  if (!payload) return invalid(payload.error() + " (payload: " + excerpt(trimmed) + ")");
  const auto& [word, reason] = *payload;
  ParsedApproverReply out;
  if (word == "allow") {
    out.decision = ToolApprovalAgentDecision::Allow;
  } else if (word == "deny") {
    out.decision = ToolApprovalAgentDecision::Deny;
  } else if (word == "ask") {
    out.decision = ToolApprovalAgentDecision::Ask;
  } else {
    return invalid("unsupported decision '" + core::trim(word) + "'");
  }
  out.reason = core::trim(reason);
  if (out.reason.empty()) out.reason = "Evaluator returned an empty reason.";
  return out;
}

namespace {

// Keys in ascending order, written compactly.
std::string request_document(const std::string& conversation_id, const std::string& tool_call_id,
                             const std::string& tool_name, const nlohmann::json& input) {
  nlohmann::json doc = {{"conversation_id", conversation_id},
                        {"tool_call_id", tool_call_id},
                        {"tool_input", input},
                        {"tool_name", tool_name}};
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::uint64_t elapsed_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

}  // namespace

Result<ToolApprovalAgentOutcome, ToolApprovalAgentError> ToolApprovalAgentService::evaluate(
    const std::string& conversation_id, const std::string& tool_call_id,
    const std::string& tool_name, const nlohmann::json& tool_input,
    const core::CancellationToken& cancel) const {
  using Kind = ToolApprovalAgentError::Kind;
  if (!config_.is_configured())
    return tl::unexpected(ToolApprovalAgentError{Kind::NotConfigured, {}});
  if (config_.uses_acp_runtime()) return evaluate_via_acp(conversation_id, tool_call_id, tool_name);
  const std::string provider_id = core::trim(config_.provider_id);
  const std::string model_id = core::trim(config_.model_id);
  if (provider_id.empty() || model_id.empty()) {
    return tl::unexpected(ToolApprovalAgentError{Kind::NotConfigured, {}});
  }
  const std::string label = config_.approver_label_text();
  const std::uint64_t limit_ms =
      config_.timeout_ms == 0 ? kApproverDefaultTimeoutMs : config_.timeout_ms;
  const auto start = std::chrono::steady_clock::now();
  auto provider = provider_registration_service::provider_registry().get(provider_id);
  if (!provider)
    return tl::unexpected(ToolApprovalAgentError{Kind::ProviderNotRegistered, provider_id});

  std::vector<ChatMessage> messages;
  ChatMessage message;
  message.role = ChatRole::User;
  message.content = request_document(conversation_id, tool_call_id, tool_name, tool_input);
  messages.push_back(std::move(message));
  ChatConfig chat_config;
  chat_config.system_prompt = config_.prompt_system_message();
  chat_config.agent_name = label;
  core::Logger().record("INFO",
                        "Tool approval evaluation requested: conversation_id=" + conversation_id +
                            ", tool=" + tool_name + ", tool_call_id=" + tool_call_id +
                            ", provider=" + provider_id + ", model=" + model_id);

  // The call runs on this thread under a child token that a timer cancels at the limit.
  const core::CancellationToken call_token = cancel.child();
  const core::CancellationToken finished;
  std::atomic<bool> timed_out{false};
  std::thread timer([&] {
    if (!finished.wait_for(std::chrono::milliseconds(limit_ms))) {
      timed_out = true;
      call_token.cancel();
    }
  });
  auto response = provider->chat(model_id, std::move(messages), chat_config, nullptr, call_token);
  finished.cancel();
  timer.join();
  if (timed_out) {
    return tl::unexpected(ToolApprovalAgentError{Kind::Timeout, std::to_string(limit_ms)});
  }
  if (!response)
    return tl::unexpected(ToolApprovalAgentError{Kind::ProviderError, response.error()});
  std::optional<std::string> text = response->content;
  if (!text) text = response->thinking;
  if (!text) {
    return tl::unexpected(
        ToolApprovalAgentError{Kind::InvalidResponse, "response did not include text"});
  }
  auto parsed = parse_tool_approval_agent_response(*text);
  if (!parsed) return tl::unexpected(parsed.error());
  ToolApprovalAgentOutcome out;
  out.approver_label = label;
  out.reason = std::move(parsed->reason);
  out.decision = parsed->decision;
  out.elapsed_ms = elapsed_since(start);
  return out;
}

Result<ToolApprovalAgentOutcome, ToolApprovalAgentError> ToolApprovalAgentService::evaluate_via_acp(
    const std::string& conversation_id, const std::string& tool_call_id,
    const std::string& tool_name) const {
  using Kind = ToolApprovalAgentError::Kind;
  const std::string model_id = core::trim(config_.model_id);
  if (model_id.empty()) return tl::unexpected(ToolApprovalAgentError{Kind::NotConfigured, {}});
  core::Logger().record("INFO",
                        "Tool approval evaluation requested: conversation_id=" + conversation_id +
                            ", tool=" + tool_name + ", tool_call_id=" + tool_call_id +
                            ", provider=acp, model=" + model_id);
  return tl::unexpected(ToolApprovalAgentError{Kind::ProviderError, kAcpRuntimeUnavailable});
}

}  // namespace zentova::app::tool_approval
