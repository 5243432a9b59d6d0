#pragma once

#include <vector>

#include "modules/agent-core/src/agent_records.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"
#include "modules/agent-core/src/tools/registry/tool_types.hpp"

// The model-facing side of sub-agents: delegation tools, the parent's four control tools and the
// child's two parent-question tools. They are descriptions only; the agent loop routes their
// calls to the sub-agent runner by their kind.
namespace zentova::infra::agent_next_gen {

// The delegation tool of one definition: its name and description, the shared schema.
agent::ToolSpec subagent_delegation_tool_spec(const agent::SubAgentDefinition& definition);

// subagent_monitor, subagent_model_routes, subagent_send_message,
// subagent_reply_to_clarification.
std::vector<agent::ToolSpec> parent_subagent_control_tool_specs();

// subagent_ask_parent, subagent_read_parent_messages.
std::vector<agent::ToolSpec> subagent_parent_question_tool_specs();

// The delegation tool of every definition in order, then (only when there was one) the four
// control tools. Registration replaces by name.
void register_subagent_tools(agent::ToolRegistry& registry,
                             const std::vector<agent::SubAgentDefinition>& definitions);

// The child's two tools, unconditionally.
void register_subagent_parent_question_tool(agent::ToolRegistry& registry);

}  // namespace zentova::infra::agent_next_gen
