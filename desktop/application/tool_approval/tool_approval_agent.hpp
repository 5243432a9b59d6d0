#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"

// The optional approver: a model that decides a pending tool call ("allow", "deny" or "ask") in
// place of the user, and the settings record that configures it ("toolApprovalAgent" in the
// settings, "tool_approval_agent" in a chat request).
namespace zentova::app::tool_approval {

struct ToolApprovalAgentConfig {
  std::optional<bool> enabled;
  std::string provider_id;
  std::string model_id;
  std::optional<std::string> approver_label;
  std::optional<std::string> system_prompt;
  std::uint64_t timeout_ms = 0;
  std::optional<std::string> acp_agent_preset;
  std::optional<std::string> acp_agent_name;
  std::optional<std::string> acp_command;
  std::optional<std::string> acp_thinking_effort;
  std::optional<std::string> acp_tool_mode;
  std::optional<std::string> acp_claude_code_executable;
  std::optional<std::string> anthropic_api_key;  // a credential: never logged
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;

  bool is_configured() const;
  // Provider "acp" or "codex-agent" (trimmed, any ASCII case).
  bool uses_acp_runtime() const;
  // The trimmed label, else "tool_approval_agent:{provider}:{model}".
  std::string approver_label_text() const;
  std::string prompt_system_message() const;

  bool operator==(const ToolApprovalAgentConfig&) const = default;
};

// Keys and aliases matched exactly; a field given twice (alias included) fails with
// "duplicate field `{primary}`"; the reader's type errors otherwise.
Result<ToolApprovalAgentConfig, std::string> read_tool_approval_agent_config(
    const nlohmann::json& value);

// The 16-line built-in approver system message.
extern const std::string_view kToolApprovalAgentSystemMessage;

enum class ToolApprovalAgentDecision { Allow, Deny, Ask };

struct ToolApprovalAgentError {
  enum class Kind { NotConfigured, ProviderNotRegistered, ProviderError, Timeout, InvalidResponse };
  Kind kind;
  std::string detail;  // provider id, error text, limit in ms or parse detail

  std::string message() const;
};

struct ToolApprovalAgentOutcome {
  std::string approver_label;
  std::string reason;
  std::optional<nlohmann::json> runtime_config;  // the approver invocation's graph, when known
  std::uint64_t elapsed_ms = 0;
  ToolApprovalAgentDecision decision = ToolApprovalAgentDecision::Ask;
};

struct ParsedApproverReply {
  ToolApprovalAgentDecision decision;
  std::string reason;
};
Result<ParsedApproverReply, ToolApprovalAgentError> parse_tool_approval_agent_response(
    std::string_view reply);

// One evaluation: a copy of the record, asked once. Blocks the calling worker thread for at
// most the time limit (5000 ms when the record says 0); `cancel` ends it early.
class ToolApprovalAgentService {
 public:
  explicit ToolApprovalAgentService(ToolApprovalAgentConfig config) : config_(std::move(config)) {}

  Result<ToolApprovalAgentOutcome, ToolApprovalAgentError> evaluate(
      const std::string& conversation_id, const std::string& tool_call_id,
      const std::string& tool_name, const nlohmann::json& tool_input,
      const core::CancellationToken& cancel = core::CancellationToken()) const;

 private:
  Result<ToolApprovalAgentOutcome, ToolApprovalAgentError> evaluate_via_acp(
      const std::string& conversation_id, const std::string& tool_call_id,
      const std::string& tool_name) const;

  ToolApprovalAgentConfig config_;
};

inline constexpr std::uint64_t kApproverDefaultTimeoutMs = 5000;
inline constexpr std::uint64_t kApproverAcpMinimumTimeoutMs = 15000;
inline constexpr const char* kAcpRuntimeUnavailable =
    "The ACP runtime is not available yet in this build.";

}  // namespace zentova::app::tool_approval
