#pragma once

#include <memory>
#include <string>
#include <variant>

#include "desktop/application/chat_provider/chat_provider.hpp"
#include "modules/agent-core/src/agent/agent_interfaces.hpp"
#include "modules/agent-core/src/agent_events.hpp"

// The adapters that join the built-in agent loop (its provider, emitter and events) to the
// application's chat providers, chat events and chat event handlers.
namespace zentova::infra::agent_next_gen {

// The agent loop's model provider, backed by a configured chat provider. Shared by every
// iteration of one run; holds only immutable data.
class NextGenChatProviderAdapter final : public agent::AgentProvider {
 public:
  NextGenChatProviderAdapter(std::shared_ptr<app::ChatProvider> provider, app::ChatConfig config);

  // Uses the adapter's configuration unless the loop's configuration differs in the approved
  // tools, working directory, system prompt, iteration limit or thinking switch; then a copy with
  // those five taken from the loop's. Streams text and thinking back through `events` when the
  // configuration asks for either. A provider error comes back unchanged.
  tl::expected<agent::AgentProviderResponse, std::string> call(
      std::vector<agent::AgentMessage> messages, const agent::AgentConfig& config,
      const std::string& model, const std::shared_ptr<agent::EventEmitter>& events,
      const core::CancellationToken& cancel) override;

  const app::ChatConfig& config() const { return *config_; }

 private:
  std::shared_ptr<app::ChatProvider> provider_;
  std::shared_ptr<const app::ChatConfig> config_;
};

// Relays a provider's streamed text and thinking into the agent loop's emitter during one call;
// every other chat event is dropped.
class ProviderChatEventBridge final : public app::ChatEventHandler {
 public:
  ProviderChatEventBridge(agent::EventEmitter& emitter, bool forward_text, bool forward_thinking)
      : emitter_(emitter), forward_text_(forward_text), forward_thinking_(forward_thinking) {}
  void on_event(app::ChatEvent event) override;
  void on_tool_approval_attribution(app::ToolApprovalAttributionEvent) override {}

 private:
  agent::EventEmitter& emitter_;
  bool forward_text_;
  bool forward_thinking_;
};

// One agent event as one chat event.
app::ChatEvent chat_event_from_agent_event(agent::AgentEvent event);
app::ChatToolResult agent_tool_result_to_chat(agent::AgentToolResult result);

// The agent loop's emitter: every event converted for the turn's handler (Forward), a
// sub-agent's streamed text shown inside the parent's turn (SubAgent), or nothing (Silent).
class NextGenEventEmitter final : public agent::EventEmitter {
 public:
  struct Forward {
    std::shared_ptr<app::ChatEventHandler> handler;
  };
  struct SubAgent {
    std::string parent_tool_call_id;
    std::string agent_name;
    std::shared_ptr<app::ChatEventHandler> handler;
  };
  struct Silent {};

  explicit NextGenEventEmitter(std::variant<Forward, SubAgent, Silent> mode)
      : mode_(std::move(mode)) {}
  void emit(agent::AgentEvent event) override;

 private:
  std::variant<Forward, SubAgent, Silent> mode_;
};

}  // namespace zentova::infra::agent_next_gen
