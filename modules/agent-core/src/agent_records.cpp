#include "modules/agent-core/src/agent_records.hpp"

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

Ordered strings_json(const std::vector<std::string>& items) {
  Ordered out = Ordered::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

std::string_view agent_role_text(AgentRole role) {
  switch (role) {
    case AgentRole::System:
      return "system";
    case AgentRole::User:
      return "user";
    case AgentRole::Assistant:
      return "assistant";
    case AgentRole::Tool:
      return "tool";
  }
  return "user";
}

std::string_view monitor_event_kind_text(SubAgentMonitorEventKind kind) {
  switch (kind) {
    case SubAgentMonitorEventKind::Started:
      return "started";
    case SubAgentMonitorEventKind::MessageFromParent:
      return "message_from_parent";
    case SubAgentMonitorEventKind::ClarificationRequested:
      return "clarification_requested";
    case SubAgentMonitorEventKind::ClarificationAnswered:
      return "clarification_answered";
    case SubAgentMonitorEventKind::Completed:
      return "completed";
    case SubAgentMonitorEventKind::Error:
      return "error";
  }
  return "error";
}

AgentMessage AgentMessage::user_with_images(std::string_view text, std::vector<AgentImage> images) {
  AgentMessage message = AgentMessage::text(AgentRole::User, std::string(text));
  if (!images.empty()) message.images = std::move(images);
  return message;
}

Ordered to_json(const AgentImage& image) {
  Ordered out = Ordered::object();
  out["data"] = image.data;
  out["mediaType"] = image.media_type;
  return out;
}

Ordered to_json(const AgentToolCall& call) {
  Ordered out = Ordered::object();
  out["id"] = call.id;
  out["name"] = call.name;
  out["input"] = core::to_ordered_json(call.input);
  return out;
}

Ordered to_json(const AgentMessage& message) {
  Ordered out = Ordered::object();
  out["role"] = agent_role_text(message.role);
  out["content"] = message.content;
  if (message.images) out["images"] = list_json(*message.images);
  if (message.tool_call_id) out["toolCallId"] = *message.tool_call_id;
  if (message.tool_calls) out["toolCalls"] = list_json(*message.tool_calls);
  return out;
}

Ordered to_json(const std::vector<AgentMessage>& messages) { return list_json(messages); }

Ordered to_json(const SubAgentToolPolicy& policy) {
  Ordered out = Ordered::object();
  out["inherit"] = policy.inherit;
  out["allow"] = strings_json(policy.allow);
  out["deny"] = strings_json(policy.deny);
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

constexpr std::array<std::pair<std::string_view, AgentRole>, 4> kRoles = {{
    {"system", AgentRole::System},
    {"user", AgentRole::User},
    {"assistant", AgentRole::Assistant},
    {"tool", AgentRole::Tool},
}};

constexpr std::array<std::pair<std::string_view, SubAgentMonitorEventKind>, 6> kEventKinds = {{
    {"started", SubAgentMonitorEventKind::Started},
    {"message_from_parent", SubAgentMonitorEventKind::MessageFromParent},
    {"clarification_requested", SubAgentMonitorEventKind::ClarificationRequested},
    {"clarification_answered", SubAgentMonitorEventKind::ClarificationAnswered},
    {"completed", SubAgentMonitorEventKind::Completed},
    {"error", SubAgentMonitorEventKind::Error},
}};

std::vector<std::string> read_strings(const JsonCursor& cursor) {
  return cursor.sequence_of(&JsonCursor::string);
}

AgentImage read_image(const JsonCursor& cursor) {
  auto record = cursor.record("struct AgentImage", {"data", "mediaType"});
  AgentImage image;
  image.data = record.required("data").string();
  image.media_type = record.required("mediaType").string();
  return image;
}

AgentToolCall read_tool_call(const JsonCursor& cursor) {
  auto record = cursor.record("struct AgentToolCall", {"id", "name", "input"});
  AgentToolCall call;
  call.id = record.required("id").string();
  call.name = record.required("name").string();
  call.input = record.required("input").value();
  return call;
}

AgentMessage read_message(const JsonCursor& cursor) {
  auto record =
      cursor.record("struct AgentMessage", {"role", "content", "images", "toolCallId", "toolCalls"});
  AgentMessage message;
  message.role = record.required("role").enumeration(kRoles, AgentRole::User);
  message.content = record.required("content").string();
  message.images = record.optional(
      "images", [](const JsonCursor& list) { return list.sequence_of(read_image); });
  message.tool_call_id = record.optional("toolCallId", &JsonCursor::string);
  message.tool_calls = record.optional(
      "toolCalls", [](const JsonCursor& list) { return list.sequence_of(read_tool_call); });
  return message;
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
  auto record =
      cursor.record("internally tagged enum SubAgentContextPolicy",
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
  auto record = cursor.record("struct SubAgentMonitorEvent",
                              {"id", "parentToolCallId", "agentName", "kind", "message",
                               "clarificationId"});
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
  return core::read_json_value(nlohmann::json(std::string(text)), [](const JsonCursor& cursor) {
    return cursor.enumeration(kRoles, AgentRole::User);
  });
}

tl::expected<SubAgentMonitorEventKind, std::string> parse_monitor_event_kind(
    std::string_view text) {
  return core::read_json_value(nlohmann::json(std::string(text)), [](const JsonCursor& cursor) {
    return cursor.enumeration(kEventKinds, SubAgentMonitorEventKind::Error);
  });
}

tl::expected<AgentImage, std::string> agent_image_from_json(const nlohmann::json& value) {
  return core::read_json_value(value, read_image);
}

tl::expected<AgentToolCall, std::string> agent_tool_call_from_json(const nlohmann::json& value) {
  return core::read_json_value(value, read_tool_call);
}

tl::expected<AgentMessage, std::string> agent_message_from_json(const nlohmann::json& value) {
  return core::read_json_value(value, read_message);
}

tl::expected<std::vector<AgentMessage>, std::string> agent_messages_from_json(
    const nlohmann::json& value) {
  return core::read_json_value(
      value, [](const JsonCursor& cursor) { return cursor.sequence_of(read_message); });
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

domain::ChatMessage to_chat_message(AgentMessage message) {
  domain::ChatMessage out;
  out.role = static_cast<domain::ChatRole>(message.role);
  out.content = std::move(message.content);
  if (message.images) {
    std::vector<domain::ImageData> images;
    images.reserve(message.images->size());
    for (auto& image : *message.images) {
      images.push_back(domain::ImageData{std::move(image.data), std::move(image.media_type)});
    }
    out.images = std::move(images);
  }
  if (message.tool_calls) {
    std::vector<domain::ToolCall> calls;
    calls.reserve(message.tool_calls->size());
    for (auto& call : *message.tool_calls) {
      calls.push_back(
          domain::ToolCall{std::move(call.id), std::move(call.name), std::move(call.input)});
    }
    out.tool_calls = std::move(calls);
  }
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
