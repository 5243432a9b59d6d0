#include "modules/agent-core/src/agent_records.hpp"

#include <algorithm>
#include <array>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace zentova::agent {
namespace {

using Ordered = nlohmann::ordered_json;

template <class T>
Ordered list_json(const std::vector<T>& items) {
  Ordered out = Ordered::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

constexpr std::array<std::pair<std::string_view, SubAgentMonitorEventKind>, 6> kEventKinds = {{
    {"started", SubAgentMonitorEventKind::Started},
    {"message_from_parent", SubAgentMonitorEventKind::MessageFromParent},
    {"clarification_requested", SubAgentMonitorEventKind::ClarificationRequested},
    {"clarification_answered", SubAgentMonitorEventKind::ClarificationAnswered},
    {"completed", SubAgentMonitorEventKind::Completed},
    {"error", SubAgentMonitorEventKind::Error},
}};

// An agent message has the provider message's fields and JSON form; these copies keep every
// field (unlike the conversion for a model call, which drops ids of non-tool messages).
domain::ChatMessage as_chat_record(const AgentMessage& message) {
  return domain::ChatMessage{static_cast<domain::ChatRole>(message.role), message.content,
                             message.images, message.tool_call_id, message.tool_calls};
}

AgentMessage from_chat_record(domain::ChatMessage message) {
  return AgentMessage{static_cast<AgentRole>(message.role), std::move(message.content),
                      std::move(message.images), std::move(message.tool_call_id),
                      std::move(message.tool_calls)};
}

}  // namespace

// Agent roles convert to the provider roles of the same word by position.
static_assert(static_cast<int>(AgentRole::Tool) == static_cast<int>(domain::ChatRole::Tool) &&
              static_cast<int>(AgentRole::Assistant) ==
                  static_cast<int>(domain::ChatRole::Assistant) &&
              static_cast<int>(AgentRole::User) == static_cast<int>(domain::ChatRole::User));

std::string_view agent_role_text(AgentRole role) {
  return domain::chat_role_text(static_cast<domain::ChatRole>(role));
}

std::string_view monitor_event_kind_text(SubAgentMonitorEventKind kind) {
  return kEventKinds[static_cast<std::size_t>(kind)].first;
}

AgentMessage AgentMessage::user_with_images(std::string_view text, std::vector<AgentImage> images) {
  AgentMessage message = AgentMessage::text(AgentRole::User, std::string(text));
  if (!images.empty()) message.images = std::move(images);
  return message;
}

Ordered to_json(const AgentMessage& message) { return domain::to_json(as_chat_record(message)); }

Ordered to_json(const std::vector<AgentMessage>& messages) { return list_json(messages); }

Ordered to_json(const SubAgentToolPolicy& policy) {
  Ordered out = Ordered::object();
  out["inherit"] = policy.inherit;
  out["allow"] = Ordered(policy.allow);
  out["deny"] = Ordered(policy.deny);
  return out;
}

Ordered to_json(const SubAgentContextPolicy& policy) {
  Ordered out = Ordered::object();
  if (std::holds_alternative<SubAgentContextNone>(policy)) {
    out["mode"] = "none";
  } else if (const auto* last = std::get_if<SubAgentContextLastN>(&policy)) {
    out["mode"] = "last_n";
    out["n"] = last->n;
    out["include_tool_results"] = last->include_tool_results;
  } else if (const auto* summary = std::get_if<SubAgentContextSummary>(&policy)) {
    out["mode"] = "summary";
    out["max_chars"] = summary->max_chars;
  }
  return out;
}

Ordered to_json(const SubAgentDefinition& definition) {
  Ordered out = Ordered::object();
  out["name"] = definition.name;
  out["description"] = definition.description;
  if (definition.system_prompt) out["systemPrompt"] = *definition.system_prompt;
  if (definition.provider_id) out["providerId"] = *definition.provider_id;
  if (definition.model_id) out["modelId"] = *definition.model_id;
  out["toolPolicy"] = to_json(definition.tool_policy);
  if (definition.context_policy) out["contextPolicy"] = to_json(*definition.context_policy);
  return out;
}

Ordered to_json(const SubAgentModelRoute& route) {
  Ordered out = Ordered::object();
  out["providerId"] = route.provider_id;
  out["providerName"] = route.provider_name;
  out["modelId"] = route.model_id;
  out["modelName"] = route.model_name;
  out["isDefault"] = route.is_default;
  out["supportsTools"] = route.supports_tools;
  out["supportsVision"] = route.supports_vision;
  out["isFree"] = route.is_free;
  return out;
}

Ordered to_json(const std::vector<SubAgentModelRoute>& routes) { return list_json(routes); }

Ordered to_json(const SubAgentMonitorEvent& event) {
  Ordered out = Ordered::object();
  out["id"] = event.id;
  out["parentToolCallId"] = event.parent_tool_call_id;
  out["agentName"] = event.agent_name;
  out["kind"] = monitor_event_kind_text(event.kind);
  out["message"] = event.message;
  if (event.clarification_id) out["clarificationId"] = *event.clarification_id;
  return out;
}

Ordered to_json(const std::vector<SubAgentMonitorEvent>& events) { return list_json(events); }

std::string to_compact_json(const Ordered& value) { return core::dump_json(value); }

std::string to_pretty_json(const Ordered& value) { return core::dump_json(value, 2); }

nlohmann::json to_json_value(const Ordered& value) { return core::to_json_value(value); }

// ---- Readers ---------------------------------------------------------------------------------

namespace {

using core::JsonCursor;

std::vector<std::string> read_strings(const JsonCursor& cursor) {
  return cursor.sequence_of(&JsonCursor::string);
}

SubAgentToolPolicy read_tool_policy(const JsonCursor& cursor) {
  auto record = cursor.record("struct SubAgentToolPolicy", {"inherit", "allow", "deny"});
  SubAgentToolPolicy policy;
  policy.inherit = record.required("inherit").boolean();
  policy.allow = read_strings(record.required("allow"));
  policy.deny = read_strings(record.required("deny"));
  return policy;
}

SubAgentContextPolicy read_context_policy(const JsonCursor& cursor) {
  auto record = cursor.record("internally tagged enum SubAgentContextPolicy",
                              {"mode", "n", "include_tool_results", "max_chars"});
  switch (record.required("mode").variant({"none", "last_n", "summary"})) {
    case 1:
      return SubAgentContextLastN{record.required("n").u64(),
                                  record.required("include_tool_results").boolean()};
    case 2:
      return SubAgentContextSummary{record.required("max_chars").u64()};
    default:
      return SubAgentContextNone{};
  }
}

SubAgentDefinition read_definition(const JsonCursor& cursor) {
  auto record = cursor.record("struct SubAgentDefinition",
                              {"name", "description", "systemPrompt", "providerId", "modelId",
                               "toolPolicy", "contextPolicy"});
  SubAgentDefinition definition;
  definition.name = record.required("name").string();
  definition.description = record.required("description").string();
  definition.system_prompt = record.optional("systemPrompt", &JsonCursor::string);
  definition.provider_id = record.optional("providerId", &JsonCursor::string);
  definition.model_id = record.optional("modelId", &JsonCursor::string);
  definition.tool_policy = read_tool_policy(record.required("toolPolicy"));
  definition.context_policy = record.optional("contextPolicy", read_context_policy);
  return definition;
}

SubAgentModelRoute read_route(const JsonCursor& cursor) {
  auto record = cursor.record("struct SubAgentModelRoute",
                              {"providerId", "providerName", "modelId", "modelName", "isDefault",
                               "supportsTools", "supportsVision", "isFree"});
  SubAgentModelRoute route;
  route.provider_id = record.required("providerId").string();
  route.provider_name = record.required("providerName").string();
  route.model_id = record.required("modelId").string();
  route.model_name = record.required("modelName").string();
  route.is_default = record.required("isDefault").boolean();
  route.supports_tools = record.required("supportsTools").boolean();
  route.supports_vision = record.required("supportsVision").boolean();
  route.is_free = record.required("isFree").boolean();
  return route;
}

SubAgentMonitorEvent read_monitor_event(const JsonCursor& cursor) {
  auto record =
      cursor.record("struct SubAgentMonitorEvent",
                    {"id", "parentToolCallId", "agentName", "kind", "message", "clarificationId"});
  SubAgentMonitorEvent event;
  event.id = record.required("id").string();
  event.parent_tool_call_id = record.required("parentToolCallId").string();
  event.agent_name = record.required("agentName").string();
  event.kind = record.required("kind").enumeration(kEventKinds, SubAgentMonitorEventKind::Error);
  event.message = record.required("message").string();
  event.clarification_id = record.optional("clarificationId", &JsonCursor::string);
  return event;
}

}  // namespace

tl::expected<AgentRole, std::string> parse_agent_role(std::string_view text) {
  return domain::parse_chat_role(text).map(
      [](domain::ChatRole role) { return static_cast<AgentRole>(role); });
}

tl::expected<SubAgentMonitorEventKind, std::string> parse_monitor_event_kind(
    std::string_view text) {
  return core::read_json_value(nlohmann::json(std::string(text)), [](const JsonCursor& cursor) {
    return cursor.enumeration(kEventKinds, SubAgentMonitorEventKind::Error);
  });
}

tl::expected<AgentMessage, std::string> agent_message_from_json(const nlohmann::json& value) {
  return domain::chat_message_from_json(value).map(from_chat_record);
}

tl::expected<std::vector<AgentMessage>, std::string> agent_messages_from_json(
    const nlohmann::json& value) {
  return domain::chat_messages_from_json(value).map([](std::vector<domain::ChatMessage> list) {
    std::vector<AgentMessage> out;
    out.reserve(list.size());
    for (auto& message : list) out.push_back(from_chat_record(std::move(message)));
    return out;
  });
}

tl::expected<SubAgentToolPolicy, std::string> subagent_tool_policy_from_json(
    const nlohmann::json& value) {
  return core::read_json_value(value, read_tool_policy);
}

tl::expected<SubAgentContextPolicy, std::string> subagent_context_policy_from_json(
    const nlohmann::json& value) {
  return core::read_json_value(value, read_context_policy);
}

tl::expected<SubAgentDefinition, std::string> subagent_definition_from_json(
    const nlohmann::json& value) {
  return core::read_json_value(value, read_definition);
}

tl::expected<SubAgentModelRoute, std::string> subagent_model_route_from_json(
    const nlohmann::json& value) {
  return core::read_json_value(value, read_route);
}

tl::expected<SubAgentMonitorEvent, std::string> subagent_monitor_event_from_json(
    const nlohmann::json& value) {
  return core::read_json_value(value, read_monitor_event);
}

void sort_subagent_definitions(std::vector<SubAgentDefinition>& definitions) {
  std::stable_sort(
      definitions.begin(), definitions.end(),
      [](const SubAgentDefinition& a, const SubAgentDefinition& b) { return a.name < b.name; });
}

void sort_subagent_model_routes(std::vector<SubAgentModelRoute>& routes) {
  std::stable_sort(routes.begin(), routes.end(),
                   [](const SubAgentModelRoute& a, const SubAgentModelRoute& b) {
                     if (a.is_default != b.is_default) return a.is_default;
                     if (a.provider_id != b.provider_id) return a.provider_id < b.provider_id;
                     return a.model_id < b.model_id;
                   });
}

domain::ChatMessage to_chat_message(AgentMessage message) {
  domain::ChatMessage out{static_cast<domain::ChatRole>(message.role), std::move(message.content),
                          std::move(message.images), std::nullopt, std::move(message.tool_calls)};
  if (message.role == AgentRole::Tool) out.tool_call_id = message.tool_call_id.value_or("");
  return out;
}

std::vector<domain::ChatMessage> to_chat_messages(std::vector<AgentMessage> messages) {
  std::vector<domain::ChatMessage> out;
  out.reserve(messages.size());
  for (auto& message : messages) out.push_back(to_chat_message(std::move(message)));
  return out;
}

}  // namespace zentova::agent
