#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "modules/agent-core/src/agent_records.hpp"

namespace zentova::agent {

struct AgentTokenUsage {
  std::string source;  // "estimated" for the loop's own estimates, else the provider's word
  std::optional<std::uint32_t> cached_tokens;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t total_tokens = 0;

  bool operator==(const AgentTokenUsage&) const = default;
};

// One model reply as the loop sees it.
struct AgentProviderResponse {
  std::vector<AgentToolCall> tool_calls;
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<AgentTokenUsage> usage;

  bool operator==(const AgentProviderResponse&) const = default;
};

// ---- AgentEvent: one progress event of a run ------------------------------------------------

namespace events {

struct TextDelta {
  std::string text;
};
struct ThinkingDelta {
  std::string text;
};
struct ToolStart {
  std::string tool_call_id;
  std::string tool_name;
  std::optional<std::string> purpose;
  nlohmann::json input;
};
struct ToolComplete {
  std::string tool_call_id;
  std::string tool_name;
  std::string content;
  std::optional<std::vector<AgentImage>> images;
};
struct ToolFailed {
  std::string tool_call_id;
  std::string tool_name;
  std::string error;
};
struct ToolApprovalRequired {
  std::string tool_call_id;
  std::string tool_name;
  nlohmann::json input;
};
struct ToolDenied {
  std::string tool_call_id;
  std::string tool_name;
  std::string reason;
};
struct SubAgentStart {
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string task;
};
struct SubAgentComplete {
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string output;
};
struct SubAgentError {
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string error;
};
struct BashOutput {
  std::string line;
  std::optional<std::string> tool_call_id;
  bool is_stderr = false;
};
struct IterationStart {
  std::uint32_t iteration = 0;
  std::optional<std::uint32_t> max_iterations;
};
struct IterationComplete {
  AgentProviderResponse response;
  std::uint32_t iteration = 0;
};
struct ToolResults {
  std::vector<AgentToolResult> results;
};
struct TokenUsage {
  AgentTokenUsage usage;
};
struct ContextCompacted {
  std::uint32_t before_tokens = 0;
  std::uint32_t after_tokens = 0;
};
struct Complete {
  std::string text;
};
struct Error {
  std::string message;
};

}  // namespace events

// Variant order is the event order of the loop's definition (TextDelta = 0 ... Error = 17).
using AgentEvent =
    std::variant<events::TextDelta, events::ThinkingDelta, events::ToolStart, events::ToolComplete,
                 events::ToolFailed, events::ToolApprovalRequired, events::ToolDenied,
                 events::SubAgentStart, events::SubAgentComplete, events::SubAgentError,
                 events::BashOutput, events::IterationStart, events::IterationComplete,
                 events::ToolResults, events::TokenUsage, events::ContextCompacted,
                 events::Complete, events::Error>;

// The sink of a run's progress. Called from concurrently running tool calls of the same run.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(AgentEvent event) = 0;
};

class NoOpEmitter final : public EventEmitter {
 public:
  void emit(AgentEvent) override {}
};

// ---- AgentError -------------------------------------------------------------------------------

class AgentError {
 public:
  enum class Kind { Provider, EmptyResponse, MaxIterations, Stopped, Tool, Configuration };

  static AgentError provider(std::string text) { return {Kind::Provider, std::move(text)}; }
  static AgentError empty_response() { return {Kind::EmptyResponse, {}}; }
  static AgentError max_iterations() { return {Kind::MaxIterations, {}}; }
  static AgentError stopped() { return {Kind::Stopped, {}}; }
  static AgentError tool(std::string text) { return {Kind::Tool, std::move(text)}; }
  static AgentError configuration(std::string text) {
    return {Kind::Configuration, std::move(text)};
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // "Provider error: {}", "Empty response from model", "Maximum iterations reached",
  // "Agent stopped by user", "Tool error: {}", "Configuration error: {}".
  std::string to_string() const;

  bool operator==(const AgentError&) const = default;

 private:
  AgentError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace zentova::agent
