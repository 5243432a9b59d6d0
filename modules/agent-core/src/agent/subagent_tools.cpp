#include <string>
#include <utility>
#include <variant>

#include "modules/agent-core/src/agent/agent.hpp"
#include "modules/agent-core/src/agent/loop_support.hpp"
#include "modules/agent-core/src/agent/subagent_commands.hpp"

namespace zentova::agent {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

ToolOutput output_of(tl::expected<void, std::string> result, std::string success) {
  return result ? ToolOutput::success(std::move(success)) : ToolOutput::error(result.error());
}

ToolOutput output_of(tl::expected<std::string, std::string> result) {
  return result ? ToolOutput::success(std::move(*result)) : ToolOutput::error(result.error());
}

std::string pretty_list(const std::vector<std::string>& texts) {
  return to_pretty_json(nlohmann::ordered_json(texts));
}

}  // namespace

ToolOutput Agent::execute_subagent_tool(const AgentToolCall& call,
                                        const std::vector<AgentMessage>& history,
                                        const core::CancellationToken& cancel) const {
  if (!parts_.subagent_runner) {
    return ToolOutput::error("Subagent tool '" + call.name +
                             "' requested but no SubAgentRunner is configured.");
  }
  const std::uint8_t child_depth = parts_.subagent_depth == 255 ? 255 : parts_.subagent_depth + 1;
  if (child_depth > parts_.config.max_subagent_depth) {
    return ToolOutput::error("Subagent depth limit reached (depth=" + std::to_string(child_depth) +
                             ", max=" + std::to_string(parts_.config.max_subagent_depth) + ").");
  }

  auto found = parts_.subagent_definitions.find(call.name);
  SubAgentDefinition definition = found != parts_.subagent_definitions.end()
                                      ? found->second
                                      : default_subagent_definition(call.name);

  SubAgentRequest request;
  request.parent_tool_call_id = call.id;
  request.agent_name = definition.name;
  request.task = extract_subagent_task(call.input);
  request.context_messages = build_subagent_context(
      history, definition.context_policy.value_or(parts_.config.default_subagent_context_policy));
  request.approved_tools =
      apply_subagent_tool_policy(parts_.config.approved_tools, definition.tool_policy);
  request.working_dir = parts_.config.working_dir;
  request.provider_id = read_optional_string_any(call.input, {"provider_id", "providerId"});
  if (!request.provider_id) request.provider_id = definition.provider_id;
  request.model_id = read_optional_string_any(call.input, {"model_id", "modelId"});
  if (!request.model_id)
    request.model_id = definition.model_id ? definition.model_id : parts_.model;
  request.system_prompt = definition.system_prompt;
  request.wait_for_completion = extract_subagent_wait_for_completion(call.input);
  request.depth = child_depth;

  events_->emit(events::SubAgentStart{call.id, definition.name, request.task});
  auto run = parts_.subagent_runner->run_subagent(std::move(request), cancel);
  if (!run) {
    events_->emit(events::SubAgentError{call.id, definition.name, run.error()});
    return ToolOutput::error("Subagent execution failed: " + run.error());
  }
  if (run->is_error) {
    events_->emit(events::SubAgentError{call.id, definition.name, run->output});
    return ToolOutput::error(std::move(run->output));
  }
  if (!run->started_in_background) {
    events_->emit(events::SubAgentComplete{call.id, definition.name, run->output});
  }
  return ToolOutput::success(std::move(run->output));
}

ToolOutput Agent::execute_subagent_control_tool(const AgentToolCall& call,
                                                const core::CancellationToken& cancel) const {
  if (!parts_.subagent_runner) {
    return ToolOutput::error("Subagent control tool '" + call.name +
                             "' requested but no SubAgentRunner is configured.");
  }
  auto command = decode_subagent_control_command(call.name, call.input);
  if (!command) return ToolOutput::error(command.error());
  SubAgentRunner& runner = *parts_.subagent_runner;

  return std::visit(
      Overloaded{
          [&](SubAgentMonitorInput& input) {
            auto events = runner.monitor_subagent({non_empty(std::move(input.parent_tool_call_id)),
                                                   non_empty(std::move(input.agent_name))});
            return ToolOutput::success(to_pretty_json(to_json(events)));
          },
          [&](SubAgentModelRoutesInput&) {
            return ToolOutput::success(
                to_pretty_json(to_json(runner.list_subagent_model_routes())));
          },
          [&](SubAgentSendMessageInput& input) {
            auto parent = non_empty(std::move(input.parent_tool_call_id));
            auto message = non_empty(std::move(input.message));
            if (!parent || !message) {
              return ToolOutput::error(
                  "subagent_send_message requires parent_tool_call_id and message.");
            }
            return output_of(
                runner.send_message_to_subagent(std::move(*parent), std::move(*message)),
                "Message sent to subagent.");
          },
          [&](SubAgentReplyToClarificationInput& input) {
            auto clarification = non_empty(std::move(input.clarification_id));
            auto parent = non_empty(std::move(input.parent_tool_call_id));
            auto answer = non_empty(std::move(input.answer));
            if (!clarification || !parent || !answer) {
              return ToolOutput::error(
                  "subagent_reply_to_clarification requires clarification_id, "
                  "parent_tool_call_id, and answer.");
            }
            return output_of(runner.answer_subagent_clarification(
                                 std::move(*clarification), std::move(*parent), std::move(*answer)),
                             "Clarification reply sent to subagent.");
          },
          [&](SubAgentAskParentInput& input) {
            auto parent = non_empty(std::move(input.parent_tool_call_id));
            auto agent_name = non_empty(std::move(input.agent_name));
            auto question = non_empty(std::move(input.question));
            if (!parent || !agent_name || !question) {
              return ToolOutput::error(
                  "subagent_ask_parent requires parent_tool_call_id, agent_name, and question.");
            }
            std::string clarification =
                non_empty(std::move(input.clarification_id)).value_or("clarification-" + call.id);
            return output_of(runner.ask_parent_for_clarification(
                std::move(clarification), std::move(*parent), std::move(*agent_name),
                std::move(*question), cancel));
          },
          [&](SubAgentReadParentMessagesInput& input) {
            auto parent = non_empty(std::move(input.parent_tool_call_id));
            if (!parent) {
              return ToolOutput::error(
                  "subagent_read_parent_messages requires parent_tool_call_id.");
            }
            auto messages = runner.read_parent_messages_for_subagent(std::move(*parent));
            if (!messages) return ToolOutput::error(messages.error());
            return ToolOutput::success(pretty_list(*messages));
          },
      },
      *command);
}

}  // namespace zentova::agent
