#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/domain/provider/entity/chat_message.hpp"
#include "desktop/domain/provider/entity/provider_id.hpp"
#include "desktop/domain/provider/entity/provider_info.hpp"
#include "modules/agent-core/src/agent_records.hpp"
#include "modules/agent-core/src/tool_approval/command_policy.hpp"

// The one interface through which the system talks to a model service, and the records that
// travel through it.
namespace zentova::app {

using domain::ChatMessage;
using domain::ChatRole;
using domain::ImageData;
using domain::ModelInfo;
using domain::ProviderId;
using domain::ProviderInfo;
using domain::ToolCall;

enum class StopReason { EndTurn, MaxTokens, ToolUse, StopSequence, ContentFilter, UserStopped };

// "end_turn", "max_tokens", "tool_use", "stop_sequence", "content_filter", "user_stopped".
std::string_view stop_reason_text(StopReason reason);
// The diagnostic text: the variant name ("EndTurn", ...).
std::string_view stop_reason_name(StopReason reason);
std::optional<StopReason> parse_stop_reason(std::string_view text);

enum class TokenUsageSource { Provider, Estimated };
std::string_view token_usage_source_text(TokenUsageSource source);  // "provider", "estimated"

struct ChatTokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::optional<std::uint32_t> cached_tokens;
  std::optional<TokenUsageSource> source;

  // An absent source counts as reported by the service.
  TokenUsageSource effective_source() const { return source.value_or(TokenUsageSource::Provider); }
  bool operator==(const ChatTokenUsage&) const = default;
};

struct ChatResponse {
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> content;
  std::optional<std::string> thinking;
  std::optional<ChatTokenUsage> usage;
  bool needs_tool_results = false;
  std::optional<StopReason> stop_reason;

  bool operator==(const ChatResponse&) const = default;
};

struct ChatToolResult {
  std::string tool_call_id;
  std::string tool_name;
  std::string output;
  std::optional<std::vector<ImageData>> images;
  bool is_error = false;

  bool operator==(const ChatToolResult&) const = default;
};

// The command line's form: {"toolCallId","toolName","output","isError","imageCount"}.
nlohmann::ordered_json chat_tool_result_cli_json(const ChatToolResult& result);

// How a run's tool approvals go: asked ("prompt") or all granted ("yolo").
enum class ToolApprovalRunMode { Prompt, Yolo };

// Settings of one chat call.
struct ChatConfig {
  std::vector<std::string> approved_tools;
  std::vector<agent::SubAgentDefinition> subagent_definitions;
  std::optional<std::string> working_dir;
  // Absent: every tool; present and empty: none.
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<agent::CommandApprovalConfig> shell_approval;
  std::optional<std::string> system_prompt;
  std::optional<std::string> agent_name;
  std::optional<std::string> agent_system_prompt;
  std::optional<std::vector<std::string>> allowed_mcp_servers;
  // Ready-made tool definitions, sent as they are; absent means the default tool export.
  std::optional<std::vector<nlohmann::json>> tools_json;
  std::optional<std::uint32_t> max_iterations;
  std::optional<nlohmann::json> chat_template_kwargs;
  bool show_thinking = false;
  bool stream_content = false;
  bool experimental_virtual_display = false;
  ToolApprovalRunMode tool_approval_run_mode = ToolApprovalRunMode::Prompt;
};

// How a tool approval was settled: "user_prompt", "llm_approval_agent", "bypassed_auto_approve",
// "bypassed_policy_allow", "bypassed_session", "inferred_not_required", "inferred_denied",
// "pending".
enum class ToolApprovalMode : std::uint8_t {
  UserPrompt,
  LlmApprovalAgent,
  BypassedAutoApprove,
  BypassedPolicyAllow,
  BypassedSession,
  InferredNotRequired,
  InferredDenied,
  Pending
};
std::string_view tool_approval_mode_text(ToolApprovalMode mode);

// Who settled it: "user", "llm_approval_agent", "allowlist", "policy", "session", "system".
enum class ToolApprovalApproverKind : std::uint8_t {
  User,
  LlmApprovalAgent,
  Allowlist,
  Policy,
  Session,
  System
};
std::string_view tool_approval_approver_kind_text(ToolApprovalApproverKind kind);

// Who decided one tool approval; providers only pass it through.
struct ToolApprovalAttributionEvent {
  std::string session_id;
  std::string request_id;
  std::string tool_call_id;
  std::optional<ToolApprovalMode> mode;
  std::optional<ToolApprovalApproverKind> approver_kind;
  std::string approver;
  std::string decision;
  std::string reason;
  std::uint64_t latency_ms = 0;
  std::optional<nlohmann::json> effective_runtime_config;

  bool operator==(const ToolApprovalAttributionEvent&) const = default;
};

// The twenty progress events of a chat turn.
namespace chat_event {
struct TextDelta {
  std::string text;
  bool operator==(const TextDelta&) const = default;
};
struct ThinkingDelta {
  std::string text;
  bool operator==(const ThinkingDelta&) const = default;
};
struct ToolStart {
  std::string tool_call_id;
  std::string name;
  nlohmann::json input;
  std::optional<std::string> purpose;
  bool operator==(const ToolStart&) const = default;
};
struct ToolComplete {
  std::string tool_call_id;
  std::string name;
  std::string result;
  std::optional<std::vector<ImageData>> images;
  bool operator==(const ToolComplete&) const = default;
};
struct ToolError {
  std::string tool_call_id;
  std::string name;
  std::string error;
  bool operator==(const ToolError&) const = default;
};
struct ToolApprovalRequired {
  std::string tool_call_id;
  std::string name;
  nlohmann::json input;
  bool operator==(const ToolApprovalRequired&) const = default;
};
struct ToolDenied {
  std::string tool_call_id;
  std::string name;
  std::string reason;
  bool operator==(const ToolDenied&) const = default;
};
struct SubagentStart {
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string task;
  bool operator==(const SubagentStart&) const = default;
};
struct SubagentStream {
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string text;
  bool is_thinking = false;
  bool operator==(const SubagentStream&) const = default;
};
struct SubagentComplete {
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string output;
  bool operator==(const SubagentComplete&) const = default;
};
struct SubagentError {
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string error;
  bool operator==(const SubagentError&) const = default;
};
struct SubagentSession {
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string child_session_id;
  std::string provider;
  std::string model_id;
  std::string mode;
  bool operator==(const SubagentSession&) const = default;
};
struct BashOutput {
  std::string line;
  std::optional<std::string> tool_call_id;
  bool is_stderr = false;
  bool operator==(const BashOutput&) const = default;
};
struct Complete {
  ChatResponse response;
  bool operator==(const Complete&) const = default;
};
struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::optional<std::uint32_t> cached_tokens;
  std::string source = "provider";
  bool operator==(const TokenUsage&) const = default;
};
struct ContextCompacted {
  std::uint32_t before_tokens = 0;
  std::uint32_t after_tokens = 0;
  bool operator==(const ContextCompacted&) const = default;
};
struct IterationStart {
  std::uint32_t iteration = 0;
  std::optional<std::uint32_t> max_iterations;
  bool operator==(const IterationStart&) const = default;
};
struct IterationComplete {
  std::uint32_t iteration = 0;
  bool operator==(const IterationComplete&) const = default;
};
struct ToolResults {
  std::vector<ChatToolResult> results;
  bool operator==(const ToolResults&) const = default;
};
struct Error {
  std::string error;
  bool operator==(const Error&) const = default;
};
}  // namespace chat_event

using ChatEvent =
    std::variant<chat_event::TextDelta, chat_event::ThinkingDelta, chat_event::ToolStart,
                 chat_event::ToolComplete, chat_event::ToolError, chat_event::ToolApprovalRequired,
                 chat_event::ToolDenied, chat_event::SubagentStart, chat_event::SubagentStream,
                 chat_event::SubagentComplete, chat_event::SubagentError,
                 chat_event::SubagentSession, chat_event::BashOutput, chat_event::Complete,
                 chat_event::TokenUsage, chat_event::ContextCompacted, chat_event::IterationStart,
                 chat_event::IterationComplete, chat_event::ToolResults, chat_event::Error>;

// The name the command-line event stream uses ("text_delta", "tool_start", ...).
std::string_view chat_event_stream_name(const ChatEvent& event);

// Receives the events of one chat turn. Shared between threads; called from whichever thread
// drives the call, in stream order.
class ChatEventHandler {
 public:
  virtual ~ChatEventHandler() = default;
  virtual void on_event(ChatEvent event) = 0;
  virtual void on_tool_approval_attribution(ToolApprovalAttributionEvent) {}
};

// Keeps every event it receives, for tests and for callers that inspect a finished turn.
class RecordingChatEventHandler : public ChatEventHandler {
 public:
  void on_event(ChatEvent event) override;
  void on_tool_approval_attribution(ToolApprovalAttributionEvent event) override;

  std::vector<ChatEvent> events() const;
  std::vector<ToolApprovalAttributionEvent> attributions() const;
  // The stream names of the events, in order.
  std::vector<std::string> names() const;
  // Every TextDelta joined.
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ChatEvent> events_;
  std::vector<ToolApprovalAttributionEvent> attributions_;
};

// A model service. Implementations are shared between threads and hold no per-call state. The
// operations that talk to the service block the calling thread (run them on the blocking pool)
// and end early, with an error, when the token is cancelled.
class ChatProvider {
 public:
  virtual ~ChatProvider() = default;

  virtual ProviderId provider_id() const = 0;
  virtual ProviderInfo provider_info() const = 0;
  virtual std::vector<ModelInfo> available_models() const = 0;
  virtual Result<void, std::string> validate_credentials(const core::CancellationToken& cancel) = 0;
  // Takes the messages over; borrows the configuration and the handler (may be null) until it
  // returns.
  virtual Result<ChatResponse, std::string> chat(const std::string& model_id,
                                                 std::vector<ChatMessage> messages,
                                                 const ChatConfig& config,
                                                 ChatEventHandler* handler,
                                                 const core::CancellationToken& cancel) = 0;
  virtual bool supports_tools() const { return true; }
  virtual bool supports_vision() const { return true; }
  virtual bool supports_streaming() const { return true; }
  virtual Result<std::vector<ModelInfo>, std::string> fetch_models(
      const core::CancellationToken& cancel) = 0;

  // Uncancellable forms for callers without a token.
  Result<void, std::string> validate_credentials() { return validate_credentials({}); }
  Result<ChatResponse, std::string> chat(const std::string& model_id,
                                         std::vector<ChatMessage> messages,
                                         const ChatConfig& config,
                                         ChatEventHandler* handler = nullptr) {
    return chat(model_id, std::move(messages), config, handler, {});
  }
  Result<std::vector<ModelInfo>, std::string> fetch_models() { return fetch_models({}); }
};

}  // namespace zentova::app
