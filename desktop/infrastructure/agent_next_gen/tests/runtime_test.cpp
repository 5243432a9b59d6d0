#include "desktop/infrastructure/agent_next_gen/runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zentova::infra::agent_next_gen {
namespace {

using app::ChatConfig;
using app::ChatResponse;

// A provider that records what each chat call received and plays back one scripted answer,
// streaming a text and a thinking delta through the handler it is given.
class ScriptedProvider final : public app::ChatProvider {
 public:
  struct Seen {
    ChatConfig config;
    std::vector<app::ChatMessage> messages;
    bool had_handler = false;
  };
  std::vector<Seen> calls;
  Result<ChatResponse, std::string> answer = ChatResponse{};

  app::ProviderId provider_id() const override { return app::ProviderId::custom("scripted"); }
  app::ProviderInfo provider_info() const override { return {}; }
  std::vector<app::ModelInfo> available_models() const override { return {}; }
  Result<void, std::string> validate_credentials(const core::CancellationToken&) override {
    return {};
  }
  Result<ChatResponse, std::string> chat(const std::string&, std::vector<app::ChatMessage> messages,
                                         const ChatConfig& config, app::ChatEventHandler* handler,
                                         const core::CancellationToken&) override {
    calls.push_back({config, std::move(messages), handler != nullptr});
    if (handler != nullptr) {
      handler->on_event(app::chat_event::TextDelta{"txt"});
      handler->on_event(app::chat_event::ThinkingDelta{"hmm"});
      handler->on_event(app::chat_event::IterationComplete{1});
    }
    return answer;
  }
  Result<std::vector<app::ModelInfo>, std::string> fetch_models(
      const core::CancellationToken&) override {
    return std::vector<app::ModelInfo>{};
  }
};

struct RecordingEmitter final : agent::EventEmitter {
  std::vector<agent::AgentEvent> events;
  void emit(agent::AgentEvent event) override { events.push_back(std::move(event)); }
};

agent::AgentConfig loop_config_for(const ChatConfig& chat) {
  agent::AgentConfig config;
  config.approved_tools = chat.approved_tools;
  config.working_dir = chat.working_dir;
  config.system_prompt = chat.system_prompt;
  config.max_iterations = chat.max_iterations;
  config.show_thinking = chat.show_thinking;
  return config;
}

TEST(NextGenChatProviderAdapter, ConfigurationOfEachCall) {
  auto provider = std::make_shared<ScriptedProvider>();
  ChatConfig chat;
  chat.approved_tools = {"read_file"};
  chat.agent_name = "helper";
  NextGenChatProviderAdapter adapter(provider, chat);

  auto same = loop_config_for(chat);
  ASSERT_TRUE(adapter.call({}, same, "m", nullptr, {}));
  auto more = same;
  more.approved_tools.push_back("write_file");
  ASSERT_TRUE(adapter.call({}, more, "m", nullptr, {}));

  ASSERT_EQ(provider->calls.size(), 2u);
  EXPECT_EQ(provider->calls[0].config.approved_tools, std::vector<std::string>{"read_file"});
  EXPECT_EQ(provider->calls[1].config.approved_tools,
            (std::vector<std::string>{"read_file", "write_file"}));
  EXPECT_EQ(provider->calls[1].config.agent_name, "helper");  // the rest is the adapter's
  EXPECT_EQ(adapter.config().approved_tools, std::vector<std::string>{"read_file"});
  EXPECT_FALSE(provider->calls[0].had_handler);
}

TEST(NextGenChatProviderAdapter, StreamingSwitchesDecideWhatReachesTheLoop) {
  struct Case {
    bool stream;
    bool thinking;
    bool emitter;
    bool handler;
    std::size_t forwarded;
  } cases[] = {{false, false, true, false, 0},
               {true, true, false, false, 0},
               {false, true, true, true, 1},
               {true, false, true, true, 1},
               {true, true, true, true, 2}};
  for (const auto& c : cases) {
    auto provider = std::make_shared<ScriptedProvider>();
    ChatConfig chat;
    chat.stream_content = c.stream;
    chat.show_thinking = c.thinking;
    NextGenChatProviderAdapter adapter(provider, chat);
    auto emitter = std::make_shared<RecordingEmitter>();
    ASSERT_TRUE(adapter.call({}, loop_config_for(chat), "m", c.emitter ? emitter : nullptr, {}));
    EXPECT_EQ(provider->calls[0].had_handler, c.handler);
    EXPECT_EQ(emitter->events.size(), c.forwarded);
    if (c.stream && !c.thinking && c.emitter) {
      EXPECT_TRUE(std::holds_alternative<agent::events::TextDelta>(emitter->events[0]));
    }
    if (!c.stream && c.thinking && c.emitter) {
      EXPECT_TRUE(std::holds_alternative<agent::events::ThinkingDelta>(emitter->events[0]));
    }
  }
}

TEST(NextGenChatProviderAdapter, MessagesResponsesAndErrors) {
  auto provider = std::make_shared<ScriptedProvider>();
  ChatResponse reply;
  reply.content = "answer";
  reply.thinking = "because";
  reply.tool_calls = {{"t1", "read_file", {{"path", "a"}}}};
  reply.usage = app::ChatTokenUsage{10, 5, 15, std::nullopt, std::nullopt};
  provider->answer = reply;
  NextGenChatProviderAdapter adapter(provider, {});

  agent::AgentMessage tool = agent::AgentMessage::text(agent::AgentRole::Tool, "out");
  agent::AgentMessage assistant = agent::AgentMessage::text(agent::AgentRole::Assistant, "hi");
  assistant.tool_call_id = "stray";
  auto response = adapter.call({tool, assistant}, {}, "m", nullptr, {});
  ASSERT_TRUE(response);
  const auto& sent = provider->calls[0].messages;
  EXPECT_EQ(sent[0].tool_call_id, "");
  EXPECT_EQ(sent[0].role, app::ChatRole::Tool);
  EXPECT_FALSE(sent[1].tool_call_id.has_value());
  EXPECT_EQ(response->content, "answer");
  EXPECT_EQ(response->reasoning, "because");
  EXPECT_EQ(response->tool_calls, reply.tool_calls);
  ASSERT_TRUE(response->usage);
  EXPECT_EQ(response->usage->source, "provider");
  EXPECT_EQ(response->usage->total_tokens, 15u);

  provider->answer = tl::unexpected(std::string("HTTP 529: overloaded"));
  auto failed = adapter.call({}, {}, "m", nullptr, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "HTTP 529: overloaded");
}

TEST(NextGenEventEmitter, ConversionsAndSubAgentStreams) {
  auto handler = std::make_shared<app::RecordingChatEventHandler>();
  NextGenEventEmitter forward(NextGenEventEmitter::Forward{handler});
  forward.emit(agent::events::Complete{"final"});
  forward.emit(agent::events::IterationComplete{agent::AgentProviderResponse{}, 3});
  forward.emit(agent::events::TokenUsage{agent::AgentTokenUsage{"estimated", 2, 1, 2, 3}});
  forward.emit(agent::events::ToolResults{
      {agent::AgentToolResult{"t", "read_file", "out", std::nullopt, true}}});

  NextGenEventEmitter sub(NextGenEventEmitter::SubAgent{"parent-1", "researcher", handler});
  sub.emit(agent::events::ThinkingDelta{"pondering"});
  sub.emit(agent::events::TextDelta{"typing"});
  sub.emit(agent::events::Error{"bad"});
  NextGenEventEmitter silent(NextGenEventEmitter::Silent{});
  silent.emit(agent::events::TextDelta{"never"});

  EXPECT_EQ(handler->names(), (std::vector<std::string>{
                                  "complete", "iteration_complete", "token_usage", "tool_results",
                                  "subagent_stream", "subagent_stream", "error"}));
  auto events = handler->events();
  const auto& complete = std::get<app::chat_event::Complete>(events[0]);
  EXPECT_EQ(complete.response.content, "final");
  EXPECT_TRUE(complete.response.tool_calls.empty());
  EXPECT_FALSE(complete.response.needs_tool_results);
  EXPECT_EQ(std::get<app::chat_event::IterationComplete>(events[1]).iteration, 3u);
  EXPECT_EQ(std::get<app::chat_event::TokenUsage>(events[2]).source, "estimated");
  EXPECT_TRUE(std::get<app::chat_event::ToolResults>(events[3]).results[0].is_error);
  EXPECT_EQ(std::get<app::chat_event::SubagentStream>(events[4]),
            (app::chat_event::SubagentStream{"parent-1", "researcher", "pondering", true}));
  EXPECT_FALSE(std::get<app::chat_event::SubagentStream>(events[5]).is_thinking);
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
