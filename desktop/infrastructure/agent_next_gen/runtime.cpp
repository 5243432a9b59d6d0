#include "desktop/infrastructure/agent_next_gen/runtime.hpp"

namespace zentova::infra::agent_next_gen {

using agent::AgentRole;
using app::ChatRole;

namespace {

ChatRole chat_role(AgentRole role) {
  switch (role) {
    case AgentRole::System:
      return ChatRole::System;
    case AgentRole::User:
      return ChatRole::User;
    case AgentRole::Assistant:
      return ChatRole::Assistant;
    case AgentRole::Tool:
      return ChatRole::Tool;
  }
  return ChatRole::User;
}

bool same_call_settings(const app::ChatConfig& chat, const agent::AgentConfig& loop) {
  return chat.approved_tools == loop.approved_tools && chat.working_dir == loop.working_dir &&
         chat.system_prompt == loop.system_prompt && chat.max_iterations == loop.max_iterations &&
         chat.show_thinking == loop.show_thinking;
}

}  // namespace

NextGenChatProviderAdapter::NextGenChatProviderAdapter(std::shared_ptr<app::ChatProvider> provider,
                                                       app::ChatConfig config)
    : provider_(std::move(provider)),
      config_(std::make_shared<const app::ChatConfig>(std::move(config))) {}

tl::expected<agent::AgentProviderResponse, std::string> NextGenChatProviderAdapter::call(
    std::vector<agent::AgentMessage> messages, const agent::AgentConfig& config,
    const std::string& model, const std::shared_ptr<agent::EventEmitter>& events,
    const core::CancellationToken& cancel) {
  std::shared_ptr<const app::ChatConfig> chosen = config_;
  if (!same_call_settings(*config_, config)) {
    auto copy = std::make_shared<app::ChatConfig>(*config_);
    copy->approved_tools = config.approved_tools;
    copy->working_dir = config.working_dir;
    copy->system_prompt = config.system_prompt;
    copy->max_iterations = config.max_iterations;
    copy->show_thinking = config.show_thinking;
    chosen = std::move(copy);
  }

  std::vector<app::ChatMessage> converted;
  converted.reserve(messages.size());
  for (auto& message : messages) {
    app::ChatMessage out;
    out.role = chat_role(message.role);
    out.content = std::move(message.content);
    out.images = std::move(message.images);
    out.tool_calls = std::move(message.tool_calls);
    if (message.role == AgentRole::Tool) out.tool_call_id = message.tool_call_id.value_or("");
    converted.push_back(std::move(out));
  }

  std::optional<ProviderChatEventBridge> bridge;
  if (events && (chosen->show_thinking || chosen->stream_content)) {
    bridge.emplace(*events, chosen->stream_content, chosen->show_thinking);
  }
  auto response =
      provider_->chat(model, std::move(converted), *chosen, bridge ? &*bridge : nullptr, cancel);
  if (!response) return tl::unexpected(std::move(response.error()));

  agent::AgentProviderResponse out;
  out.tool_calls = std::move(response->tool_calls);
  out.content = std::move(response->content);
  out.reasoning = std::move(response->thinking);
  if (response->usage) {
    const auto& usage = *response->usage;
    out.usage = agent::AgentTokenUsage{
        std::string(app::token_usage_source_text(usage.effective_source())), usage.cached_tokens,
        usage.input_tokens, usage.output_tokens, usage.total_tokens};
  }
  return out;
}

void ProviderChatEventBridge::on_event(app::ChatEvent event) {
  if (auto* text = std::get_if<app::chat_event::TextDelta>(&event)) {
    if (forward_text_) emitter_.emit(agent::events::TextDelta{std::move(text->text)});
  } else if (auto* thinking = std::get_if<app::chat_event::ThinkingDelta>(&event)) {
    if (forward_thinking_) emitter_.emit(agent::events::ThinkingDelta{std::move(thinking->text)});
  }
}

app::ChatToolResult agent_tool_result_to_chat(agent::AgentToolResult result) {
  return app::ChatToolResult{std::move(result.tool_call_id), std::move(result.tool_name),
                             std::move(result.output), std::move(result.images), result.is_error};
}

app::ChatEvent chat_event_from_agent_event(agent::AgentEvent event) {
  namespace a = agent::events;
  namespace c = app::chat_event;
  return std::visit(
      [](auto&& e) -> app::ChatEvent {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, a::TextDelta>) {
          return c::TextDelta{std::move(e.text)};
        } else if constexpr (std::is_same_v<E, a::ThinkingDelta>) {
          return c::ThinkingDelta{std::move(e.text)};
        } else if constexpr (std::is_same_v<E, a::ToolStart>) {
          return c::ToolStart{std::move(e.tool_call_id), std::move(e.tool_name), std::move(e.input),
                              std::move(e.purpose)};
        } else if constexpr (std::is_same_v<E, a::ToolComplete>) {
          return c::ToolComplete{std::move(e.tool_call_id), std::move(e.tool_name),
                                 std::move(e.content), std::move(e.images)};
        } else if constexpr (std::is_same_v<E, a::ToolFailed>) {
          return c::ToolError{std::move(e.tool_call_id), std::move(e.tool_name),
                              std::move(e.error)};
        } else if constexpr (std::is_same_v<E, a::ToolApprovalRequired>) {
          return c::ToolApprovalRequired{std::move(e.tool_call_id), std::move(e.tool_name),
                                         std::move(e.input)};
        } else if constexpr (std::is_same_v<E, a::ToolDenied>) {
          return c::ToolDenied{std::move(e.tool_call_id), std::move(e.tool_name),
                               std::move(e.reason)};
        } else if constexpr (std::is_same_v<E, a::SubAgentStart>) {
          return c::SubagentStart{std::move(e.parent_tool_call_id), std::move(e.agent_name),
                                  std::move(e.task)};
        } else if constexpr (std::is_same_v<E, a::SubAgentComplete>) {
          return c::SubagentComplete{std::move(e.parent_tool_call_id), std::move(e.agent_name),
                                     std::move(e.output)};
        } else if constexpr (std::is_same_v<E, a::SubAgentError>) {
          return c::SubagentError{std::move(e.parent_tool_call_id), std::move(e.agent_name),
                                  std::move(e.error)};
        } else if constexpr (std::is_same_v<E, a::BashOutput>) {
          return c::BashOutput{std::move(e.line), std::move(e.tool_call_id), e.is_stderr};
        } else if constexpr (std::is_same_v<E, a::IterationStart>) {
          return c::IterationStart{e.iteration, e.max_iterations};
        } else if constexpr (std::is_same_v<E, a::IterationComplete>) {
          return c::IterationComplete{e.iteration};
        } else if constexpr (std::is_same_v<E, a::ToolResults>) {
          c::ToolResults out;
          out.results.reserve(e.results.size());
          for (auto& result : e.results)
            out.results.push_back(agent_tool_result_to_chat(std::move(result)));
          return out;
        } else if constexpr (std::is_same_v<E, a::TokenUsage>) {
          return c::TokenUsage{e.usage.input_tokens, e.usage.output_tokens, e.usage.total_tokens,
                               e.usage.cached_tokens, std::move(e.usage.source)};
        } else if constexpr (std::is_same_v<E, a::ContextCompacted>) {
          return c::ContextCompacted{e.before_tokens, e.after_tokens};
        } else if constexpr (std::is_same_v<E, a::Complete>) {
          app::ChatResponse response;
          response.content = std::move(e.text);
          return c::Complete{std::move(response)};
        } else {
          static_assert(std::is_same_v<E, a::Error>);
          return c::Error{std::move(e.message)};
        }
      },
      std::move(event));
}

void NextGenEventEmitter::emit(agent::AgentEvent event) {
  if (auto* forward = std::get_if<Forward>(&mode_)) {
    if (forward->handler) forward->handler->on_event(chat_event_from_agent_event(std::move(event)));
  } else if (auto* sub = std::get_if<SubAgent>(&mode_)) {
    if (!sub->handler) return;
    if (auto* text = std::get_if<agent::events::TextDelta>(&event)) {
      sub->handler->on_event(app::chat_event::SubagentStream{
          sub->parent_tool_call_id, sub->agent_name, std::move(text->text), false});
    } else if (auto* thinking = std::get_if<agent::events::ThinkingDelta>(&event)) {
      sub->handler->on_event(app::chat_event::SubagentStream{
          sub->parent_tool_call_id, sub->agent_name, std::move(thinking->text), true});
    } else {
      sub->handler->on_event(chat_event_from_agent_event(std::move(event)));
    }
  }
}

}  // namespace zentova::infra::agent_next_gen
