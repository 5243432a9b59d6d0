#include "desktop/infrastructure/agent_next_gen/subagents/subagent_tools.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace zentova::infra::agent_next_gen {

namespace {

using nlohmann::json;

struct Param {
  const char* name;
  const char* type;
  const char* description;
};

json object_schema(std::initializer_list<Param> params, std::vector<std::string> required,
                   bool additional) {
  json properties = json::object();
  for (const auto& param : params) {
    properties[param.name] = {{"type", param.type}, {"description", param.description}};
  }
  json schema = {{"type", "object"},
                 {"properties", std::move(properties)},
                 {"additionalProperties", additional}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

agent::ToolSpec control_spec(const char* name, const char* description, json schema,
                             bool parallel_safe) {
  agent::ToolSpec spec(name, description, std::move(schema));
  spec.parallel_safe = parallel_safe;
  spec.kind = agent::ToolSpecKind::SubAgentControl;
  return spec;
}

constexpr const char* kParentToolCallIdForDelegated =
    "Parent tool call id for the delegated subagent.";
constexpr const char* kParentToolCallIdForThis = "Parent tool call id for this delegated subagent.";

}  // namespace

agent::ToolSpec subagent_delegation_tool_spec(const agent::SubAgentDefinition& definition) {
  agent::ToolSpec spec(
      definition.name, definition.description,
      object_schema(
          {{"task", "string", "Task to delegate to this worker agent."},
           {"wait_for_completion", "boolean",
            "When true, return the subagent result as this tool output. When false, start the "
            "subagent in the background and use "
            "subagent_monitor/subagent_send_message/subagent_reply_to_clarification."},
           {"provider_id", "string",
            "Optional configured provider route for the child agent. Omit to inherit the parent "
            "provider. Use subagent_model_routes before setting this."},
           {"model_id", "string",
            "Optional configured model route for the child agent. Omit to inherit the parent "
            "model. When provider_id is omitted, this model runs on the inherited parent "
            "provider."}},
          {"task"}, true));
  spec.parallel_safe = true;
  spec.kind = agent::ToolSpecKind::SubAgentSpawn;
  return spec;
}

std::vector<agent::ToolSpec> parent_subagent_control_tool_specs() {
  std::vector<agent::ToolSpec> specs;
  specs.push_back(control_spec(
      "subagent_monitor", "Inspect status and recent monitor events for delegated subagents.",
      object_schema(
          {{"parent_tool_call_id", "string", "Optional parent tool call id to filter by."},
           {"agent_name", "string", "Optional subagent name to filter by."}},
          {}, false),
      true));
  specs.push_back(control_spec(
      "subagent_model_routes",
      "List configured provider/model routes that delegated subagents may use. Use this before "
      "setting provider_id or model_id on a subagent call.",
      object_schema({}, {}, false), true));
  specs.push_back(control_spec(
      "subagent_send_message",
      "Send a parent-authored message into a delegated subagent monitor thread.",
      object_schema({{"parent_tool_call_id", "string", kParentToolCallIdForDelegated},
                     {"message", "string", "Message from the parent agent to the subagent."}},
                    {"parent_tool_call_id", "message"}, false),
      false));
  specs.push_back(
      control_spec("subagent_reply_to_clarification",
                   "Answer a clarification request previously raised by a delegated subagent.",
                   object_schema({{"clarification_id", "string", "Clarification request id."},
                                  {"parent_tool_call_id", "string", kParentToolCallIdForDelegated},
                                  {"answer", "string", "Answer from the parent agent."}},
                                 {"clarification_id", "parent_tool_call_id", "answer"}, false),
                   false));
  return specs;
}

std::vector<agent::ToolSpec> subagent_parent_question_tool_specs() {
  std::vector<agent::ToolSpec> specs;
  specs.push_back(control_spec(
      "subagent_ask_parent",
      "Ask the parent agent a clarification question for the delegated task.",
      object_schema(
          {{"clarification_id", "string", "Optional stable id for this clarification request."},
           {"parent_tool_call_id", "string", kParentToolCallIdForThis},
           {"agent_name", "string", "Current subagent name."},
           {"question", "string", "Question to ask the parent agent."}},
          {"parent_tool_call_id", "agent_name", "question"}, false),
      false));
  specs.push_back(control_spec(
      "subagent_read_parent_messages",
      "Read messages that the parent agent injected into this delegated subagent task.",
      object_schema({{"parent_tool_call_id", "string", kParentToolCallIdForThis}},
                    {"parent_tool_call_id"}, false),
      false));
  return specs;
}

void register_subagent_tools(agent::ToolRegistry& registry,
                             const std::vector<agent::SubAgentDefinition>& definitions) {
  for (const auto& definition : definitions) {
    registry.register_spec(subagent_delegation_tool_spec(definition));
  }
  if (definitions.empty()) return;
  for (auto& spec : parent_subagent_control_tool_specs()) registry.register_spec(std::move(spec));
}

void register_subagent_parent_question_tool(agent::ToolRegistry& registry) {
  for (auto& spec : subagent_parent_question_tool_specs()) registry.register_spec(std::move(spec));
}

}  // namespace zentova::infra::agent_next_gen
