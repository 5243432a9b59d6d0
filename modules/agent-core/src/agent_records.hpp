#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "desktop/domain/provider/entity/chat_message.hpp"

namespace zentova::agent {

// Records that carry a conversation through an agent run and describe delegable sub-agents.
// Writers keep the declared key order (ordered_json); the in-memory value form (json) holds its
// keys sorted. Readers follow the house rules: unknown keys skipped, null as absent for optional
// fields, a repeated key, a missing required key or a wrong type fails with the reader's text.

enum class AgentRole { System, User, Assistant, Tool };

std::string_view agent_role_text(AgentRole role);
tl::expected<AgentRole, std::string> parse_agent_role(std::string_view text);

// An image attached to a message (base64 data and MIME type) and a tool call the model asked
// for: the same records as the provider side's, so the conversion moves them unchanged.
using AgentImage = domain::ImageData;
using AgentToolCall = domain::ToolCall;  // the id may be blank as received

struct AgentMessage {
  AgentRole role = AgentRole::User;
  std::string content;
  std::optional<std::vector<AgentImage>> images;
  std::optional<std::string> tool_call_id;
  std::optional<std::vector<AgentToolCall>> tool_calls;

  static AgentMessage text(AgentRole role, std::string content) {
    AgentMessage message;
    message.role = role;
    message.content = std::move(content);
    return message;
  }
  // An empty image list is dropped.
  static AgentMessage user_with_images(std::string_view text, std::vector<AgentImage> images);

  // Replaces the tool calls; the list is present even when empty.
  AgentMessage with_tool_calls(std::vector<AgentToolCall> calls) && {
    tool_calls = std::move(calls);
    return std::move(*this);
  }

  bool operator==(const AgentMessage&) const = default;
};

// The result of one tool call before it becomes a tool message; no JSON form.
struct AgentToolResult {
  std::string tool_call_id;
  std::string tool_name;
  std::string output;
  std::optional<std::vector<AgentImage>> images;
  bool is_error = false;

  static AgentToolResult error(std::string tool_call_id, std::string tool_name,
                               std::string message) {
    return AgentToolResult{std::move(tool_call_id), std::move(tool_name), std::move(message),
                           std::nullopt, true};
  }

  bool operator==(const AgentToolResult&) const = default;
};

struct SubAgentToolPolicy {
  bool inherit = true;
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  bool operator==(const SubAgentToolPolicy&) const = default;
};

// Tagged by "mode": "none", "last_n" (n, include_tool_results) or "summary" (max_chars).
struct SubAgentContextNone {
  bool operator==(const SubAgentContextNone&) const = default;
};
struct SubAgentContextLastN {
  std::uint64_t n = 0;
  bool include_tool_results = false;
  bool operator==(const SubAgentContextLastN&) const = default;
};
struct SubAgentContextSummary {
  std::uint64_t max_chars = 0;
  bool operator==(const SubAgentContextSummary&) const = default;
};
using SubAgentContextPolicy =
    std::variant<SubAgentContextNone, SubAgentContextLastN, SubAgentContextSummary>;

struct SubAgentDefinition {
  std::string name;
  std::string description;
  std::optional<std::string> system_prompt;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  SubAgentToolPolicy tool_policy;
  std::optional<SubAgentContextPolicy> context_policy;

  bool operator==(const SubAgentDefinition&) const = default;
};

struct SubAgentModelRoute {
  std::string provider_id;
  std::string provider_name;
  std::string model_id;
  std::string model_name;
  bool is_default = false;
  bool supports_tools = false;
  bool supports_vision = false;
  bool is_free = false;

  bool operator==(const SubAgentModelRoute&) const = default;
};

enum class SubAgentMonitorEventKind {
  Started,
  MessageFromParent,
  ClarificationRequested,
  ClarificationAnswered,
  Completed,
  Error,
};

std::string_view monitor_event_kind_text(SubAgentMonitorEventKind kind);
tl::expected<SubAgentMonitorEventKind, std::string> parse_monitor_event_kind(std::string_view text);

struct SubAgentMonitorEvent {
  std::string id;
  std::string parent_tool_call_id;
  std::string agent_name;
  SubAgentMonitorEventKind kind = SubAgentMonitorEventKind::Started;
  std::string message;
  std::optional<std::string> clarification_id;

  bool operator==(const SubAgentMonitorEvent&) const = default;
};

// ---- JSON writers (declared key order) ------------------------------------------------------

// AgentImage and AgentToolCall are written by the provider records' writers.
nlohmann::ordered_json to_json(const AgentMessage& message);
nlohmann::ordered_json to_json(const std::vector<AgentMessage>& messages);
nlohmann::ordered_json to_json(const SubAgentToolPolicy& policy);
nlohmann::ordered_json to_json(const SubAgentContextPolicy& policy);
nlohmann::ordered_json to_json(const SubAgentDefinition& definition);
nlohmann::ordered_json to_json(const SubAgentModelRoute& route);
nlohmann::ordered_json to_json(const std::vector<SubAgentModelRoute>& routes);
nlohmann::ordered_json to_json(const SubAgentMonitorEvent& event);
nlohmann::ordered_json to_json(const std::vector<SubAgentMonitorEvent>& events);

// Compact text (hook payloads, fingerprints) and pretty text (control tool answers: two-space
// indent). Never throw: invalid UTF-8 is replaced.
std::string to_compact_json(const nlohmann::ordered_json& value);
std::string to_pretty_json(const nlohmann::ordered_json& value);
// The in-memory value form: the same keys, held sorted.
nlohmann::json to_json_value(const nlohmann::ordered_json& value);

// ---- JSON readers ---------------------------------------------------------------------------

tl::expected<AgentMessage, std::string> agent_message_from_json(const nlohmann::json& value);
tl::expected<std::vector<AgentMessage>, std::string> agent_messages_from_json(
    const nlohmann::json& value);
tl::expected<SubAgentToolPolicy, std::string> subagent_tool_policy_from_json(
    const nlohmann::json& value);
tl::expected<SubAgentContextPolicy, std::string> subagent_context_policy_from_json(
    const nlohmann::json& value);
tl::expected<SubAgentDefinition, std::string> subagent_definition_from_json(
    const nlohmann::json& value);
tl::expected<SubAgentModelRoute, std::string> subagent_model_route_from_json(
    const nlohmann::json& value);
tl::expected<SubAgentMonitorEvent, std::string> subagent_monitor_event_from_json(
    const nlohmann::json& value);

// ---- Orderings -------------------------------------------------------------------------------
// Stable sorts on the UTF-8 bytes of the texts (case-sensitive, a prefix before its extensions,
// equal keys keeping their order).

// By name.
void sort_subagent_definitions(std::vector<SubAgentDefinition>& definitions);
// Default routes first, then by provider id, then by model id.
void sort_subagent_model_routes(std::vector<SubAgentModelRoute>& routes);

// ---- Conversion to provider messages --------------------------------------------------------

// One provider message per agent message, in order. The tool call id survives only on tool
// messages (an absent one becomes the empty text).
domain::ChatMessage to_chat_message(AgentMessage message);
std::vector<domain::ChatMessage> to_chat_messages(std::vector<AgentMessage> messages);

}  // namespace zentova::agent
