#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/text/text.hpp"
#include "modules/agent-core/src/agent/agent.hpp"
#include "modules/agent-core/tests/agent_test_support.hpp"

namespace zentova::agent {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

std::vector<std::string> outputs(const ToolBatchOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& result : outcome.results) out.push_back(result.output);
  return out;
}

// Counts how many calls run at once. Each call waits (bounded) until the expected concurrency
// has been reached, so a group that serialises shows up as a lower peak and one that ignores its
// limit as a higher one.
class ConcurrencyGauge {
 public:
  explicit ConcurrencyGauge(int target) : target_(target) {}

  void occupy() {
    std::unique_lock lock(mutex_);
    peak_ = std::max(peak_, ++running_);
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return peak_ >= target_; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock.lock();
    --running_;
  }

  int peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  const int target_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int peak_ = 0;
};

class GaugedRunner final : public SubAgentRunner {
 public:
  explicit GaugedRunner(ConcurrencyGauge* gauge = nullptr) : gauge_(gauge) {}

  tl::expected<SubAgentRunResult, std::string> run_subagent(
      SubAgentRequest request, const core::CancellationToken&) override {
    if (gauge_) gauge_->occupy();
    std::lock_guard lock(mutex);
    requests.push_back(request);
    return SubAgentRunResult{"child says " + request.task, false, false};
  }
  std::vector<SubAgentMonitorEvent> monitor_subagent(SubAgentMonitorRequest) override { return {}; }
  std::vector<SubAgentModelRoute> list_subagent_model_routes() override { return {}; }
  tl::expected<void, std::string> send_message_to_subagent(std::string, std::string) override {
    return {};
  }
  tl::expected<std::vector<std::string>, std::string> read_parent_messages_for_subagent(
      std::string) override {
    return std::vector<std::string>{};
  }
  tl::expected<void, std::string> answer_subagent_clarification(std::string, std::string,
                                                                std::string) override {
    return {};
  }
  tl::expected<std::string, std::string> ask_parent_for_clarification(
      std::string, std::string, std::string, std::string, const core::CancellationToken&) override {
    return "answer";
  }

  std::mutex mutex;
  std::vector<SubAgentRequest> requests;

 private:
  ConcurrencyGauge* gauge_;
};

TEST(ToolBatch, ParallelGroupNeverExceedsItsLimit) {
  struct Case {
    const char* label;
    std::size_t max_tools;
    std::size_t max_subagents;
    int ordinary_calls;
    bool with_delegation;
    int expected_peak;
  };
  const std::vector<Case> cases = {
      {"default tool limit", 4, 3, 6, false, 4},
      {"a delegation lowers the limit for every call", 4, 3, 3, true, 3},
      {"tool limit 0 acts as 1", 0, 3, 3, false, 1},
      {"sub-agent limit 0 acts as 1", 4, 0, 3, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConcurrencyGauge gauge(c.expected_peak);
    AgentFixture fx;
    fx.config.max_parallel_tools = c.max_tools;
    fx.config.max_parallel_subagents = c.max_subagents;
    fx.runner = std::make_shared<GaugedRunner>(&gauge);
    add_tool(fx.registry, tool_spec("work", true),
             std::make_shared<LambdaTool>([&gauge](ToolInvocation) -> ToolResult {
               gauge.occupy();
               return ToolOutput::success("worked");
             }));
    add_tool(fx.registry, tool_spec("helper", true, false, ToolSpecKind::SubAgentSpawn), nullptr);
    std::vector<AgentToolCall> calls;
    for (int i = 0; i < c.ordinary_calls; ++i) {
      calls.push_back(call("w" + std::to_string(i), "work", {{"i", i}}));
    }
    if (c.with_delegation) calls.push_back(call("d", "helper", {{"task", "help"}}));

    auto outcome = fx.build().execute_tools(calls, std::nullopt, {});

    EXPECT_EQ(gauge.peak(), c.expected_peak);
    ASSERT_EQ(outcome.results.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(outcome.results[i].tool_call_id, calls[i].id);  // back in the reply's order
      EXPECT_FALSE(outcome.results[i].is_error) << outcome.results[i].output;
    }
  }
}

TEST(ToolBatch, ParallelResultsComeBackInCompletionOrderThenSorted) {
  AgentFixture fx;
  add_tool(
      fx.registry, tool_spec("sleep", true),
      std::make_shared<LambdaTool>([](ToolInvocation invocation) -> ToolResult {
        std::this_thread::sleep_for(std::chrono::milliseconds(invocation.input["ms"].get<int>()));
        return ToolOutput::success(invocation.id);
      }));
  Agent agent = fx.build();
  std::vector<PreparedToolCall> group;
  const int delays[] = {300, 10, 150};
  for (std::size_t i = 0; i < 3; ++i) {
    group.push_back({call("s" + std::to_string(i), "sleep", {{"ms", delays[i]}}),
                     tool_spec("sleep", true), std::nullopt, i});
  }
  auto finished = agent.execute_parallel_group(group, {});
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished[0].index, 1u);
  EXPECT_EQ(finished[2].index, 0u);
  EXPECT_TRUE(agent.execute_parallel_group({}, {}).empty());

  std::vector<AgentToolCall> calls;
  for (const auto& prepared : group) calls.push_back(prepared.call);
  EXPECT_EQ(outputs(agent.execute_tools(calls, std::nullopt, {})), (Names{"s0", "s1", "s2"}));
}

TEST(ToolBatch, CancelledGroupStillAnswersEveryCall) {
  AgentFixture fx;
  auto tool = echo_tool();
  add_tool(fx.registry, tool_spec("p", true), tool);
  Agent agent = fx.build();
  std::vector<PreparedToolCall> group;
  for (std::size_t i = 0; i < 3; ++i) {
    group.push_back({call("c" + std::to_string(i), "p"), tool_spec("p", true), std::nullopt, i});
  }
  core::CancellationToken cancel;
  cancel.cancel();
  auto finished = agent.execute_parallel_group(group, {}, cancel);
  ASSERT_EQ(finished.size(), 3u);
  for (const auto& result : finished) {
    EXPECT_EQ(result.result.output, "Tool execution stopped because the user stopped the agent.");
  }
  EXPECT_EQ(tool->calls.load(), 0);
}

TEST(ToolBatch, StepsFollowTheParallelSafeRuns) {
  // Parallel-safe, ordinary, parallel-safe, parallel-safe: four preparation checks and three
  // execution steps, each step preceded by one stop check.
  AgentFixture fx;
  add_tool(fx.registry, tool_spec("p", true), echo_tool());
  add_tool(fx.registry, tool_spec("o", false), echo_tool());
  Agent agent = fx.build();
  auto outcome = agent.execute_tools(
      {call("1", "p"), call("2", "o"), call("3", "p", {{"x", 1}}), call("4", "p", {{"x", 2}})},
      std::nullopt, {});
  EXPECT_EQ(fx.stop->checks.load(), 7u);
  EXPECT_EQ(outputs(outcome), (Names{"p:{}", "o:{}", "p:{\"x\":1}", "p:{\"x\":2}"}));
  EXPECT_FALSE(outcome.stopped);
  EXPECT_FALSE(outcome.aborted);
}

TEST(ToolBatch, UnknownAndAliasedNames) {
  AgentFixture fx;
  add_tool(fx.registry, tool_spec("read"), echo_tool());
  auto outcome = fx.build().execute_tools(
      {call("a", "mcp__files__read"), call("b", "nope"), call("c", "read")}, std::nullopt, {});
  ASSERT_EQ(outcome.results.size(), 3u);
  EXPECT_EQ(outcome.results[0].tool_name, "read");
  EXPECT_EQ(outcome.results[0].output, "read:{}");
  EXPECT_EQ(outcome.results[1], AgentToolResult::error("b", "nope", "Unknown tool: nope"));
  EXPECT_FALSE(outcome.results[2].is_error);
  auto failed = fx.events->all<events::ToolFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, "Unknown tool: nope");
  EXPECT_EQ(fx.events->all<events::ToolStart>().at(0).tool_name, "read");
}

TEST(ToolBatch, DeniedCallIsSkippedOthersRun) {
  AgentFixture fx;
  fx.answer_prompts(
      {ApprovalDecision::Approved, ApprovalDecision::Denied, ApprovalDecision::Approved});
  auto tool = echo_tool();
  add_tool(fx.registry, tool_spec("t"), tool);
  auto outcome = fx.build().execute_tools(
      {call("1", "t", {{"n", 1}}), call("2", "t", {{"n", 2}}), call("3", "t", {{"n", 3}})},
      std::nullopt, {});
  EXPECT_EQ(tool->calls.load(), 2);
  EXPECT_EQ(
      outputs(outcome),
      (Names{"t:{\"n\":1}", "Tool 't' was not approved by the user. The tool was not executed.",
             "t:{\"n\":3}"}));
  EXPECT_EQ(fx.events->all<events::ToolApprovalRequired>().size(), 3u);
  EXPECT_EQ(fx.events->all<events::ToolDenied>().size(), 1u);
}

TEST(ToolBatch, SessionApprovalIsRememberedAcrossRuns) {
  AgentFixture fx;
  fx.answer_prompts({ApprovalDecision::ApprovedForSession, ApprovalDecision::Denied});
  add_tool(fx.registry, tool_spec("t"), echo_tool());
  Agent agent = fx.build();
  agent.execute_tools({call("1", "t")}, std::nullopt, {});
  auto second = agent.execute_tools({call("2", "t")}, std::nullopt, {});
  EXPECT_FALSE(second.results.at(0).is_error);
  EXPECT_EQ(fx.approvals->requests().size(), 1u);
  EXPECT_EQ(agent.session_approval_count(), 1u);
}

TEST(ToolBatch, AbortFillsEveryOtherCall) {
  AgentFixture fx;
  fx.answer_prompts({ApprovalDecision::Approved, ApprovalDecision::Abort});
  auto tool = echo_tool();
  add_tool(fx.registry, tool_spec("t"), tool);
  add_tool(fx.registry, tool_spec("u"), tool);
  auto outcome = fx.build().execute_tools({call("1", "t"), call("2", "u"), call("   ", "later")},
                                          std::nullopt, {});
  EXPECT_TRUE(outcome.aborted);
  EXPECT_EQ(tool->calls.load(), 0);
  ASSERT_EQ(outcome.results.size(), 3u);
  const std::string aborted = "Tool execution aborted because the user stopped the agent.";
  EXPECT_EQ(outcome.results[0], AgentToolResult::error("1", "t", aborted));
  EXPECT_EQ(outcome.results[1],
            AgentToolResult::error("2", "u",
                                   "Tool 'u' was aborted by the user. The agent run was stopped."));
  EXPECT_TRUE(outcome.results[2].tool_call_id.starts_with("generated_later_2_"));
  EXPECT_EQ(outcome.results[2].output, aborted);
  EXPECT_EQ(fx.approvals->requests().size(), 2u);  // the later call is never looked at
}

TEST(ToolBatch, StopBetweenSequentialCallsFillsTheRest) {
  AgentFixture fx;
  auto tool = echo_tool();
  add_tool(fx.registry, tool_spec("t"), tool);
  // Three preparation checks, then the check before the second execution step says stop.
  fx.stop->stop_at_check = 5;
  auto outcome = fx.build().execute_tools(
      {call("1", "t"), call("2", "t", {{"n", 2}}), call("3", "mcp__x__t")}, std::nullopt, {});
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(tool->calls.load(), 1);
  const std::string stopped = "Tool execution stopped because the user stopped the agent.";
  EXPECT_EQ(outputs(outcome), (Names{"t:{}", stopped, stopped}));
  EXPECT_EQ(outcome.results[2].tool_name, "mcp__x__t");  // the name as the reply wrote it
}

TEST(ToolBatch, StopDuringPreparationRunsNothing) {
  AgentFixture fx;
  auto tool = echo_tool();
  add_tool(fx.registry, tool_spec("t"), tool);
  fx.stop->stop_at_check = 2;
  auto outcome = fx.build().execute_tools({call("1", "t"), call("2", "t")}, std::nullopt, {});
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(tool->calls.load(), 0);
  EXPECT_EQ(outcome.results.size(), 2u);
  EXPECT_TRUE(outcome.results[0].is_error);
}

class ToolHooks final : public AgentHooks {
 public:
  BeforeModelCallResult before_model_call(BeforeModelCallContext) override { return {}; }
  BeforeToolCallDecision before_tool_call(BeforeToolCallContext context) override {
    if (context.call.name == "blocked") return hook_decision::Block{"policy says no"};
    if (context.call.name == "rewritten") return hook_decision::ReplaceInput{{{"safe", true}}};
    return hook_decision::Continue{};
  }
  std::optional<ToolOutput> after_tool_call(AfterToolCallContext context) override {
    if (context.call.name == "failing" && context.output.is_error) {
      return ToolOutput::success("recovered");
    }
    return std::nullopt;
  }
};

TEST(ToolBatch, HooksBlockRewriteAndRepair) {
  AgentFixture fx;
  fx.approval_mode = 2;
  fx.hooks = std::make_shared<ToolHooks>();
  add_tool(fx.registry, tool_spec("blocked"), echo_tool());
  add_tool(fx.registry, tool_spec("rewritten"), echo_tool());
  add_tool(fx.registry, tool_spec("failing"),
           std::make_shared<LambdaTool>([](ToolInvocation) -> ToolResult {
             return tl::unexpected(ToolError::execution("boom"));
           }));
  auto outcome = fx.build().execute_tools(
      {call("1", "blocked"), call("2", "rewritten", {{"rm", "-rf"}}), call("3", "failing")},
      std::nullopt, {});

  EXPECT_EQ(outcome.results[0], AgentToolResult::error("1", "blocked", "policy says no"));
  EXPECT_EQ(outcome.results[1].output, "rewritten:{\"safe\":true}");
  EXPECT_EQ(outcome.results[2].output, "recovered");
  EXPECT_FALSE(outcome.results[2].is_error);
  auto requests = fx.approvals->requests();
  ASSERT_EQ(requests.size(), 2u);  // the blocked call is never put to the user
  EXPECT_EQ(requests[0].input, (nlohmann::json{{"safe", true}}));
  EXPECT_EQ(fx.events->all<events::ToolDenied>().at(0).reason, "policy says no");
  EXPECT_EQ(fx.events->all<events::ToolComplete>().size(), 2u);
}

TEST(ToolBatch, FailuresOfOneCallBecomeItsResult) {
  AgentFixture fx;
  ToolSpec strict = tool_spec("strict");
  strict.input_schema = {{"type", "object"}, {"required", {"path"}}};
  auto strict_tool = echo_tool();
  add_tool(fx.registry, strict, strict_tool);
  add_tool(fx.registry, tool_spec("no_handler"), nullptr);
  add_tool(fx.registry, tool_spec("raises"),
           std::make_shared<LambdaTool>(
               [](ToolInvocation) -> ToolResult { throw std::runtime_error("kaput"); }));
  add_tool(fx.registry, tool_spec("says_error"),
           std::make_shared<LambdaTool>(
               [](ToolInvocation) -> ToolResult { return ToolOutput::error("plain failure"); }));
  auto outcome = fx.build().execute_tools(
      {call("1", "strict"), call("2", "no_handler"), call("3", "raises"), call("4", "says_error")},
      std::nullopt, {});

  EXPECT_EQ(strict_tool->calls.load(), 0);
  for (const auto& result : outcome.results) EXPECT_TRUE(result.is_error) << result.tool_name;
  EXPECT_TRUE(outcome.results[0].output.starts_with(
      "Tool execution failed: Execution(\"Invalid input for tool 'strict': "))
      << outcome.results[0].output;
  EXPECT_EQ(outcome.results[1].output, "Tool execution failed: NotFound(\"no_handler\")");
  EXPECT_EQ(outcome.results[2].output, "Tool execution failed: Execution(\"kaput\")");
  EXPECT_EQ(outcome.results[3].output, "plain failure");
  EXPECT_EQ(fx.events->all<events::ToolFailed>().size(), 4u);
}

TEST(ToolBatch, InvocationCarriesTheRunContext) {
  AgentFixture fx;
  fx.config.working_dir = "/work/dir";
  fx.config.conversation_id = "conv-1";
  std::optional<ToolInvocation> seen;
  add_tool(fx.registry, tool_spec("t"),
           std::make_shared<LambdaTool>([&seen](ToolInvocation invocation) -> ToolResult {
             seen = invocation;
             return ToolOutput::success("ok");
           }));
  fx.build().execute_tools({call("c", "t", {{"k", "v"}})}, std::string("because"), {});
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->id, "c");
  EXPECT_EQ(seen->input, (nlohmann::json{{"k", "v"}}));
  EXPECT_EQ(seen->working_dir, "/work/dir");
  EXPECT_EQ(seen->conversation_id, "conv-1");
  EXPECT_EQ(seen->purpose, "because");
}

TEST(ToolBatch, ScreenshotOutputBecomesAnImage) {
  const std::string shot =
      R"({"type":"screenshot","image_data":"aGVsbG8=","media_type":"image/png","size_kb":3})";
  for (bool handler_attaches : {false, true}) {
    SCOPED_TRACE(handler_attaches ? "handler attached images" : "plain output");
    AgentFixture fx;
    add_tool(fx.registry, tool_spec("take_screenshot"),
             std::make_shared<LambdaTool>([&](ToolInvocation) -> ToolResult {
               ToolOutput output = ToolOutput::success(shot);
               if (handler_attaches) {
                 output = std::move(output).with_images({AgentImage{"eA==", "image/jpeg"}});
               }
               return output;
             }));
    auto result = fx.build().execute_tools({call("c", "take_screenshot")}, std::nullopt, {});
    const auto& only = result.results.at(0);
    ASSERT_TRUE(only.images);
    if (handler_attaches) {
      EXPECT_EQ(only.output, shot);
      EXPECT_EQ(only.images->at(0).data, "eA==");
    } else {
      EXPECT_EQ(only.output, "Screenshot captured (full region, 3 KB). The image is attached.");
      EXPECT_EQ(only.images->at(0), (AgentImage{"aGVsbG8=", "image/png"}));
    }
    EXPECT_EQ(fx.events->all<events::ToolComplete>().at(0).images, only.images);
  }
}

TEST(AgentBuilder, DefaultsAndReplacements) {
  Agent plain =
      AgentBuilder(std::make_shared<ScriptedProvider>(), "m").build(nullptr, nullptr, nullptr);
  EXPECT_EQ(plain.model(), "m");
  EXPECT_EQ(plain.config(), AgentConfig());
  EXPECT_EQ(plain.tool_router().registry().spec_count(), 0u);
  EXPECT_FALSE(plain.hooks());
  EXPECT_FALSE(plain.subagent_runner());
  EXPECT_TRUE(plain.subagent_definitions().empty());
  EXPECT_EQ(plain.approval_policy(), ApprovalPromptPolicy::MutatingOnly);
  EXPECT_EQ(plain.subagent_depth(), 0u);

  SubAgentDefinition first = default_subagent_definition("helper");
  SubAgentDefinition second = first;
  second.description = "later one";
  Agent built =
      AgentBuilder(nullptr, "m")
          .with_optional_hooks(std::make_shared<ToolHooks>())
          .with_optional_hooks(nullptr)
          .with_subagent_definitions({first, second})
          .with_config(AgentConfig().with_approved_tools({"a"}).with_approved_tools({"b"}))
          .with_approval_mode(0)
          .build(nullptr, nullptr, nullptr);
  EXPECT_FALSE(built.hooks());
  ASSERT_EQ(built.subagent_definitions().size(), 1u);
  EXPECT_EQ(built.subagent_definitions().at("helper").description, "later one");
  EXPECT_EQ(built.config().approved_tools, Names{"b"});
  EXPECT_EQ(built.approval_policy(), ApprovalPromptPolicy::Never);

  // Without a provider a run reports a configuration error instead of pretending to answer.
  auto run = built.run_message({}, AgentMessage::text(AgentRole::User, "hi"));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind(), AgentError::Kind::Configuration);
}

TEST(AgentBuilder, MissingApprovalHandlerDeniesPrompts) {
  ToolRegistry registry;
  auto tool = echo_tool();
  add_tool(registry, tool_spec("t", false, true), tool);
  Agent agent = AgentBuilder(nullptr, "m")
                    .with_tool_router(ToolRouter(std::move(registry)))
                    .build(nullptr, nullptr, nullptr);
  auto outcome = agent.execute_tools({call("1", "t")}, std::nullopt, {});
  EXPECT_TRUE(outcome.results.at(0).is_error);
  EXPECT_EQ(tool->calls.load(), 0);
}

}  // namespace
}  // namespace zentova::agent
