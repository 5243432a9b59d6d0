#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "modules/agent-core/src/agent/agent.hpp"
#include "modules/agent-core/src/agent_tokens.hpp"
#include "modules/agent-core/tests/agent_test_support.hpp"

namespace zentova::agent {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

AgentMessage user(std::string text) { return AgentMessage::text(AgentRole::User, std::move(text)); }

TEST(AgentLoop, EventsOfAToolIterationThenTheAnswer) {
  AgentFixture fx;
  add_tool(fx.registry, tool_spec("write", false, /*mutating=*/true), echo_tool());
  fx.approval_mode = 1;
  fx.config.show_thinking = true;
  fx.provider->then([](const auto&, EventEmitter& sink, const auto&) {
    sink.emit(events::TextDelta{"Let me"});
    AgentProviderResponse response = reply("Let me write", {call("c1", "write", {{"p", 1}})});
    response.reasoning = "pondering";
    return tl::expected<AgentProviderResponse, std::string>(response);
  });
  fx.provider->then_reply(reply("done"));
  Agent agent = fx.build();

  auto result = agent.run_message({}, user("hi"));

  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, "done");
  EXPECT_EQ(fx.events->names(), (Names{"IterationStart", "TextDelta", "TokenUsage", "ThinkingDelta",
                                       "IterationComplete", "ToolApprovalRequired", "ToolStart",
                                       "ToolComplete", "ToolResults", "IterationStart",
                                       "TokenUsage", "IterationComplete", "Complete"}));
  auto starts = fx.events->all<events::ToolStart>();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].purpose, "Let me write");
  auto iterations = fx.events->all<events::IterationComplete>();
  EXPECT_EQ(iterations[1].iteration, 2u);

  // The second call sees the user message, the assistant's call and the tool's result.
  auto second = fx.provider->received().at(1);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1].role, AgentRole::Assistant);
  ASSERT_TRUE(second[1].tool_calls);
  EXPECT_EQ(second[1].tool_calls->at(0).id, "c1");
  EXPECT_EQ(second[2].role, AgentRole::Tool);
  EXPECT_EQ(second[2].tool_call_id, "c1");
  EXPECT_EQ(second[2].content, "write:{\"p\":1}");
}

TEST(AgentLoop, StoppedBeforeTheRunStarts) {
  AgentFixture fx;
  fx.stop->stopped = true;
  fx.provider->then_reply(reply("never"));
  auto result = fx.build().run_message({}, user("hi"));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "Agent stopped by user");
  EXPECT_EQ(fx.events->names(), Names{"Complete"});
  EXPECT_EQ(fx.provider->calls(), 0u);
}

TEST(AgentLoop, IterationLimitOfZeroNeverCallsTheModel) {
  AgentFixture fx;
  fx.config.max_iterations = 0;
  fx.provider->then_reply(reply("never"));
  auto result = fx.build().run_message({}, user("hi"));
  const std::string limit_text =
      "**[Reached 0 tool call limit]** The agent made multiple tool calls but reached the "
      "iteration limit.";
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, limit_text);
  EXPECT_EQ(fx.events->names(), (Names{"Error", "Complete"}));
  EXPECT_EQ(fx.events->all<events::Error>()[0].message, "Max tool iterations (0) reached");
  EXPECT_EQ(fx.events->all<events::Complete>()[0].text, limit_text);
  EXPECT_EQ(fx.provider->calls(), 0u);
}

TEST(AgentLoop, IterationLimitAllowsThatManyModelCalls) {
  AgentFixture fx;
  fx.config.max_iterations = 2;
  add_tool(fx.registry, tool_spec("t"), echo_tool());
  auto counter = std::make_shared<int>(0);
  fx.provider->then([counter](const auto&, auto&, const auto&) {
    return tl::expected<AgentProviderResponse, std::string>(
        reply(std::nullopt, {call("", "t", {{"n", ++*counter}})}));
  });
  auto result = fx.build().run_message({}, user("hi"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->starts_with("**[Reached 2 tool call limit]**")) << *result;
  EXPECT_EQ(fx.provider->calls(), 2u);
  EXPECT_EQ(fx.events->all<events::IterationStart>().size(), 2u);
  EXPECT_EQ(fx.events->all<events::Error>().at(0).message, "Max tool iterations (2) reached");
}

TEST(AgentLoop, LoopGuardTripsOnTheThirdIdenticalBatchInARow) {
  const AgentToolCall x = call("", "t", {{"a", 1}});
  const AgentToolCall y = call("", "t", {{"b", 2}});
  struct Case {
    const char* label;
    std::vector<std::vector<AgentToolCall>> batches;  // then the model answers "end"
    int executed;
    bool trips;
  };
  const std::vector<Case> cases = {
      {"same batch three times", {{x}, {x}, {x}}, 2, true},
      {"different batch in between resets the count", {{x}, {x}, {y}, {x}, {x}}, 5, false},
      {"a reset batch counts from one", {{x}, {x}, {y}, {x}, {x}, {x}}, 5, true},
      {"same calls in another order differ", {{x, y}, {y, x}, {x, y}, {y, x}}, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AgentFixture fx;
    auto tool = echo_tool();
    add_tool(fx.registry, tool_spec("t"), tool);
    for (std::size_t i = 0; i < c.batches.size(); ++i) {
      auto batch = c.batches[i];
      for (auto& each : batch) each.id = "id-" + std::to_string(i);  // ids never count
      fx.provider->then_reply(reply(std::nullopt, batch));
    }
    fx.provider->then_reply(reply("end"));

    auto result = fx.build().run_message({}, user("go"));

    ASSERT_TRUE(result);
    EXPECT_EQ(tool->calls.load(), c.executed);
    if (!c.trips) {
      EXPECT_EQ(*result, "end");
      continue;
    }
    EXPECT_EQ(*result,
              "**[Loop guard]** The agent repeated the identical tool call batch 3 times in a row "
              "and was stopped.");
    auto names = fx.events->names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ((Names{names.end() - 3, names.end()}), (Names{"ToolResults", "Error", "Complete"}));
    EXPECT_EQ(fx.events->all<events::Error>().back().message,
              "Aborting run: the model issued the same tool call batch 3 times in a row with no "
              "progress");
    auto guarded = fx.events->all<events::ToolResults>().back().results;
    ASSERT_EQ(guarded.size(), 1u);
    EXPECT_TRUE(guarded[0].is_error);
    EXPECT_EQ(guarded[0].output,
              "Repeated identical tool call halted by the loop guard; not executed.");
  }
}

TEST(AgentLoop, EndingsWithoutToolCalls) {
  {
    SCOPED_TRACE("no content at all");
    AgentFixture fx;
    fx.provider->then_reply(reply(std::nullopt));
    auto result = fx.build().run_message({}, user("hi"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AgentError::empty_response());
    EXPECT_TRUE(fx.events->all<events::Complete>().empty());
  }
  {
    SCOPED_TRACE("the final text of an earlier reply");
    AgentFixture fx;
    add_tool(fx.registry, tool_spec("t"), echo_tool());
    fx.provider->then_reply(reply("first words", {call("c", "t")}));
    fx.provider->then_reply(reply(""));
    auto result = fx.build().run_message({}, user("hi"));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "first words");
    EXPECT_EQ(fx.events->all<events::Complete>().at(0).text, "first words");
  }
  {
    SCOPED_TRACE("provider failure");
    AgentFixture fx;
    fx.provider->then([](const auto&, auto&, const auto&) {
      return tl::expected<AgentProviderResponse, std::string>(
          tl::unexpected(std::string("rate limited")));
    });
    auto result = fx.build().run_message({}, user("hi"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Provider error: rate limited");
    EXPECT_EQ(fx.events->names(), Names{"IterationStart"});
  }
}

TEST(AgentLoop, TokenUsageIsEstimatedWhenTheProviderReportsNone) {
  AgentFixture fx;
  fx.provider->then_reply(reply("a reply of some length"));
  auto result = fx.build().run_message({}, user("hello there"));
  ASSERT_TRUE(result);
  auto usage = fx.events->all<events::TokenUsage>().at(0).usage;
  EXPECT_EQ(usage.source, "estimated");
  EXPECT_EQ(usage.input_tokens, estimate_total_tokens({user("hello there")}));
  EXPECT_EQ(usage.output_tokens, estimate_text_tokens("a reply of some length"));
  EXPECT_EQ(usage.total_tokens, usage.input_tokens + usage.output_tokens);

  AgentFixture reported;
  AgentProviderResponse response = reply("x");
  response.usage = AgentTokenUsage{"anthropic", 5, 10, 2, 12};
  reported.provider->then_reply(response);
  ASSERT_TRUE(reported.build().run_message({}, user("hi")));
  EXPECT_EQ(reported.events->all<events::TokenUsage>().at(0).usage, *response.usage);
}

TEST(AgentLoop, StopDuringTheModelCallEndsTheRunPromptly) {
  AgentFixture fx;
  auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
  fx.provider->then(
      [saw_cancel](const auto&, EventEmitter& sink, const core::CancellationToken& cancel) {
        cancel.wait_for(std::chrono::seconds(10));
        saw_cancel->store(cancel.is_cancelled());
        sink.emit(events::TextDelta{"too late"});  // must not reach the run's sink
        return tl::expected<AgentProviderResponse, std::string>(reply("too late"));
      });
  Agent agent = fx.build();

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fx.stop->stopped = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = agent.run_message({}, user("hi"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  stopper.join();

  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "Agent stopped by user");
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  EXPECT_EQ(fx.events->names(), (Names{"IterationStart", "Complete"}));
  for (int i = 0; i < 200 && !saw_cancel->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(saw_cancel->load());
  EXPECT_EQ(fx.events->names(), (Names{"IterationStart", "Complete"}));
}

TEST(AgentLoop, CancellingTheRunAbandonsItWithoutFurtherEvents) {
  AgentFixture fx;
  fx.provider->then([](const auto&, auto&, const core::CancellationToken& cancel) {
    cancel.wait_for(std::chrono::seconds(10));
    return tl::expected<AgentProviderResponse, std::string>(
        tl::unexpected(std::string("cancelled")));
  });
  Agent agent = fx.build();
  core::CancellationToken cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.cancel();
  });
  auto result = agent.run_message({}, user("hi"), cancel);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AgentError::stopped());
  EXPECT_EQ(fx.events->names(), Names{"IterationStart"});
}

TEST(AgentLoop, ApprovalAbortEndsTheRun) {
  AgentFixture fx;
  fx.answer_prompts({ApprovalDecision::Approved, ApprovalDecision::Abort});
  auto tool = echo_tool();
  add_tool(fx.registry, tool_spec("t"), tool);
  fx.provider->then_reply(
      reply(std::nullopt,
            {call("a", "t", {{"i", 1}}), call("b", "t", {{"i", 2}}), call("c", "t", {{"i", 3}})}));
  auto result = fx.build().run_message({}, user("go"));

  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "Agent aborted by user");
  EXPECT_EQ(tool->calls.load(), 0);
  auto results = fx.events->all<events::ToolResults>().at(0).results;
  ASSERT_EQ(results.size(), 3u);
  const std::string aborted = "Tool execution aborted because the user stopped the agent.";
  EXPECT_EQ(results[0].output, aborted);
  EXPECT_EQ(results[1].output, "Tool 't' was aborted by the user. The agent run was stopped.");
  EXPECT_EQ(results[2].output, aborted);
  EXPECT_EQ(fx.events->names().back(), "Complete");
  EXPECT_EQ(fx.provider->calls(), 1u);
}

TEST(AgentLoop, HistoryOverTheThresholdIsCompactedBeforeTheModelCall) {
  AgentFixture fx;
  fx.config.context_window_tokens = 1000;
  std::vector<AgentMessage> history;
  for (int i = 0; i < 40; ++i) {
    history.push_back(AgentMessage::text(i % 2 ? AgentRole::Assistant : AgentRole::User,
                                         "message " + std::to_string(i) + std::string(200, '.')));
  }
  fx.provider->then_reply(reply("ok"));
  auto result = fx.build().run_message(history, user("latest"));

  ASSERT_TRUE(result);
  EXPECT_EQ(fx.events->names(), (Names{"IterationStart", "ContextCompacted", "TokenUsage",
                                       "TokenUsage", "IterationComplete", "Complete"}));
  auto sent = fx.provider->received().at(0);
  ASSERT_EQ(sent.size(), 25u);  // the summary and the 24 newest messages
  EXPECT_EQ(sent[0].role, AgentRole::Assistant);
  EXPECT_TRUE(sent[0].content.starts_with("[Context Summary]\n")) << sent[0].content;
  EXPECT_EQ(sent[1].content, history[17].content);
  EXPECT_EQ(sent.back().content, "latest");

  auto compacted = fx.events->all<events::ContextCompacted>().at(0);
  EXPECT_GT(compacted.before_tokens, compacted.after_tokens);
  EXPECT_EQ(compacted.after_tokens, estimate_total_tokens(sent));
  auto usage = fx.events->all<events::TokenUsage>().at(0).usage;
  EXPECT_EQ(usage, (AgentTokenUsage{"estimated", std::nullopt, compacted.after_tokens, 0,
                                    compacted.after_tokens}));
}

class ShapingHooks final : public AgentHooks {
 public:
  BeforeModelCallResult before_model_call(BeforeModelCallContext context) override {
    model_seen = context.model_id;
    BeforeModelCallResult result;
    result.prepend_messages = {AgentMessage::text(AgentRole::System, "pre")};
    result.append_messages = {AgentMessage::text(AgentRole::User, "post")};
    if (replace) result.replacement_messages = std::vector<AgentMessage>{};
    return result;
  }
  BeforeToolCallDecision before_tool_call(BeforeToolCallContext) override {
    return hook_decision::Continue{};
  }
  std::optional<ToolOutput> after_tool_call(AfterToolCallContext) override { return std::nullopt; }

  bool replace = false;
  std::string model_seen;
};

TEST(AgentLoop, BeforeModelCallHookShapesOnlyTheMessagesSent) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacement" : "history");
    AgentFixture fx;
    auto hooks = std::make_shared<ShapingHooks>();
    hooks->replace = replace;
    fx.hooks = hooks;
    add_tool(fx.registry, tool_spec("t"), echo_tool());
    fx.provider->then_reply(reply(std::nullopt, {call("c", "t")}));
    fx.provider->then_reply(reply("end"));
    ASSERT_TRUE(fx.build().run_message({}, user("hi")));

    EXPECT_EQ(hooks->model_seen, "test-model");
    auto calls = fx.provider->received();
    // Second call: the history grew by the assistant and tool messages, never by the hook's.
    std::vector<std::string> contents;
    for (const auto& message : calls.at(1)) contents.push_back(message.content);
    if (replace) {
      EXPECT_EQ(contents, (Names{"pre", "post"}));
    } else {
      EXPECT_EQ(contents, (Names{"pre", "hi", "", "t:{}", "post"}));
    }
  }
}

}  // namespace
}  // namespace zentova::agent
