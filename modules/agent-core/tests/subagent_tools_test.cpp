#include <gtest/gtest.h>

#include "modules/agent-core/src/agent/agent.hpp"
#include "modules/agent-core/tests/agent_test_support.hpp"
#include "modules/agent-core/tests/test_json.hpp"

namespace zentova::agent {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

// Records every operation as one line and answers from its fields.
class FakeRunner final : public SubAgentRunner {
 public:
  tl::expected<SubAgentRunResult, std::string> run_subagent(
      SubAgentRequest request, const core::CancellationToken&) override {
    requests.push_back(request);
    return run_answer;
  }
  std::vector<SubAgentMonitorEvent> monitor_subagent(SubAgentMonitorRequest request) override {
    log.push_back("monitor " + request.parent_tool_call_id.value_or("*") + " " +
                  request.agent_name.value_or("*"));
    return monitor_events;
  }
  std::vector<SubAgentModelRoute> list_subagent_model_routes() override {
    log.push_back("routes");
    return routes;
  }
  tl::expected<void, std::string> send_message_to_subagent(std::string parent,
                                                           std::string message) override {
    log.push_back("send " + parent + " " + message);
    if (failure) return tl::unexpected(*failure);
    return {};
  }
  tl::expected<std::vector<std::string>, std::string> read_parent_messages_for_subagent(
      std::string parent) override {
    log.push_back("read " + parent);
    if (failure) return tl::unexpected(*failure);
    return std::vector<std::string>{"first", "second"};
  }
  tl::expected<void, std::string> answer_subagent_clarification(std::string clarification,
                                                                std::string parent,
                                                                std::string answer) override {
    log.push_back("answer " + clarification + " " + parent + " " + answer);
    if (failure) return tl::unexpected(*failure);
    return {};
  }
  tl::expected<std::string, std::string> ask_parent_for_clarification(
      std::string clarification, std::string parent, std::string agent, std::string question,
      const core::CancellationToken&) override {
    log.push_back("ask " + clarification + " " + parent + " " + agent + " " + question);
    if (failure) return tl::unexpected(*failure);
    return std::string("use the blue one");
  }

  tl::expected<SubAgentRunResult, std::string> run_answer = SubAgentRunResult{"child done"};
  std::vector<SubAgentRequest> requests;
  std::vector<std::string> log;
  std::vector<SubAgentMonitorEvent> monitor_events;
  std::vector<SubAgentModelRoute> routes;
  std::optional<std::string> failure;
};

struct SubAgentFixture : AgentFixture {
  std::shared_ptr<FakeRunner> fake = std::make_shared<FakeRunner>();

  SubAgentFixture() {
    runner = fake;
    config.approved_tools = {"read", "Write"};
    config.working_dir = "/repo";
    add_tool(registry, tool_spec("helper", true, false, ToolSpecKind::SubAgentSpawn), nullptr);
    for (const char* name : {"subagent_monitor", "subagent_model_routes", "subagent_send_message",
                             "subagent_reply_to_clarification", "subagent_ask_parent",
                             "subagent_read_parent_messages"}) {
      add_tool(registry, tool_spec(name, false, false, ToolSpecKind::SubAgentControl), nullptr);
    }
  }

  AgentToolResult run_one(const AgentToolCall& tool_call,
                          const std::vector<AgentMessage>& history = {}) {
    return build().execute_tools({tool_call}, std::nullopt, history).results.at(0);
  }
};

TEST(SubAgentDelegation, DepthLimit) {
  struct Case {
    std::uint8_t depth;
    std::uint8_t max;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {0, 1, std::nullopt},
      {1, 1, "Subagent depth limit reached (depth=2, max=1)."},
      {255, 254, "Subagent depth limit reached (depth=255, max=254)."},
      {255, 255, std::nullopt},  // the child's depth is held at 255
      {1, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.max));
    SubAgentFixture fx;
    fx.depth = c.depth;
    fx.config.max_subagent_depth = c.max;
    auto result = fx.run_one(call("d1", "helper", {{"task", "dig"}}));
    if (c.refusal) {
      EXPECT_EQ(result, AgentToolResult::error("d1", "helper", *c.refusal));
      EXPECT_TRUE(fx.fake->requests.empty());
      EXPECT_EQ(fx.events->names(), (Names{"ToolStart", "ToolFailed"}));
    } else {
      ASSERT_EQ(fx.fake->requests.size(), 1u);
      EXPECT_EQ(fx.fake->requests[0].depth, std::min(c.depth + 1, 255));
      EXPECT_FALSE(result.is_error);
    }
  }
}

TEST(SubAgentDelegation, WithoutARunner) {
  SubAgentFixture fx;
  fx.runner = nullptr;
  EXPECT_EQ(fx.run_one(call("d", "helper")).output,
            "Subagent tool 'helper' requested but no SubAgentRunner is configured.");
  EXPECT_EQ(fx.run_one(call("c", "subagent_monitor")).output,
            "Subagent control tool 'subagent_monitor' requested but no SubAgentRunner is "
            "configured.");
}

TEST(SubAgentDelegation, DefaultDefinitionRequest) {
  SubAgentFixture fx;
  std::vector<AgentMessage> history;
  for (int i = 0; i < 20; ++i) {
    history.push_back(AgentMessage::text(AgentRole::User, "h" + std::to_string(i)));
  }
  auto result = fx.run_one(call("d1", "helper", {{"task", "  summarise it  "}}), history);

  EXPECT_EQ(result.output, "child done");
  EXPECT_FALSE(result.is_error);
  ASSERT_EQ(fx.fake->requests.size(), 1u);
  const SubAgentRequest& request = fx.fake->requests[0];
  EXPECT_EQ(request.parent_tool_call_id, "d1");
  EXPECT_EQ(request.agent_name, "helper");
  EXPECT_EQ(request.task, "summarise it");
  EXPECT_EQ(request.context_messages.size(), 12u);  // default policy: last 12
  EXPECT_EQ(request.context_messages.back().content, "h19");
  EXPECT_EQ(request.approved_tools, (Names{"read", "Write"}));
  EXPECT_EQ(request.working_dir, "/repo");
  EXPECT_EQ(request.provider_id, std::nullopt);
  EXPECT_EQ(request.model_id, "test-model");
  EXPECT_EQ(request.system_prompt, std::nullopt);
  EXPECT_TRUE(request.wait_for_completion);
  EXPECT_EQ(fx.events->names(),
            (Names{"ToolStart", "SubAgentStart", "SubAgentComplete", "ToolComplete"}));
  EXPECT_EQ(fx.events->all<events::SubAgentStart>()[0].task, "summarise it");
}

TEST(SubAgentDelegation, DefinitionAndInputChooseRouteAndTools) {
  SubAgentDefinition definition = default_subagent_definition("helper");
  definition.provider_id = "def-provider";
  definition.model_id = "def-model";
  definition.system_prompt = "be brief";
  definition.tool_policy = {false, {"grep", "READ"}, {"write"}};
  definition.context_policy = SubAgentContextNone{};

  struct Case {
    const char* input;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::string task;
  };
  const std::vector<Case> cases = {
      {R"({"task":"t"})", "def-provider", "def-model", "t"},
      {R"({"task":"t","provider_id":"  ","providerId":" p2 ","modelId":"m2"})", "p2", "m2", "t"},
      {R"({"task":"t","provider_id":"p1","model_id":" m1 "})", "p1", "m1", "t"},
      {R"({"task":"  ","prompt":"real"})", "def-provider", "def-model",
       R"({"prompt":"real","task":"  "})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    SubAgentFixture fx;
    fx.definitions = {definition};
    fx.run_one(call("d", "helper", testing_support::parse(c.input)),
               {AgentMessage::text(AgentRole::User, "ignored by policy none")});
    ASSERT_EQ(fx.fake->requests.size(), 1u);
    const SubAgentRequest& request = fx.fake->requests[0];
    EXPECT_EQ(request.provider_id, c.provider);
    EXPECT_EQ(request.model_id, c.model);
    EXPECT_EQ(request.task, c.task);
    EXPECT_EQ(request.system_prompt, "be brief");
    EXPECT_TRUE(request.context_messages.empty());
    EXPECT_EQ(request.approved_tools, (Names{"grep", "READ"}));
  }
}

TEST(SubAgentDelegation, OutcomesOfTheRunner) {
  struct Case {
    const char* label;
    tl::expected<SubAgentRunResult, std::string> answer;
    bool wait;
    std::string output;
    bool is_error;
    Names events;
  };
  const std::vector<Case> cases = {
      {"runner failure",
       tl::unexpected(std::string("no such route")),
       true,
       "Subagent execution failed: no such route",
       true,
       {"ToolStart", "SubAgentStart", "SubAgentError", "ToolFailed"}},
      {"child failed",
       SubAgentRunResult{"child crashed", true, false},
       true,
       "child crashed",
       true,
       {"ToolStart", "SubAgentStart", "SubAgentError", "ToolFailed"}},
      {"background start",
       SubAgentRunResult{"Subagent 'helper' started", false, true},
       false,
       "Subagent 'helper' started",
       false,
       {"ToolStart", "SubAgentStart", "ToolComplete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SubAgentFixture fx;
    fx.fake->run_answer = c.answer;
    nlohmann::json input = {{"task", "go"}};
    if (!c.wait) input["wait_for_completion"] = false;
    auto result = fx.run_one(call("d", "helper", input));
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.is_error, c.is_error);
    EXPECT_EQ(fx.events->names(), c.events);
    EXPECT_EQ(fx.fake->requests.at(0).wait_for_completion, c.wait);
  }
}

TEST(SubAgentControl, ToolsTable) {
  struct Case {
    const char* name;
    const char* input;
    bool runner_fails;
    std::string output;
    bool is_error;
    Names log;
  };
  const std::vector<Case> cases = {
      {"subagent_monitor", "{}", false, "[]", false, {"monitor * *"}},
      {"subagent_monitor",
       R"({"parent_tool_call_id":" p1 ","agentName":"  "})",
       false,
       "[]",
       false,
       {"monitor p1 *"}},
      {"subagent_model_routes", "null", false, "[]", false, {"routes"}},
      {"subagent_send_message",
       R"({"parentToolCallId":"p","message":"  "})",
       false,
       "subagent_send_message requires parent_tool_call_id and message.",
       true,
       {}},
      {"subagent_send_message",
       R"({"parentToolCallId":"p","message":"hi"})",
       false,
       "Message sent to subagent.",
       false,
       {"send p hi"}},
      {"subagent_send_message",
       R"({"parentToolCallId":"p","message":"hi"})",
       true,
       "No active subagent found for parent_tool_call_id 'p'.",
       true,
       {"send p hi"}},
      {"subagent_send_message",
       R"({"parentToolCallId":"p","parent_tool_call_id":"q"})",
       false,
       "Unknown subagent control tool: subagent_send_message",
       true,
       {}},
      {"subagent_reply_to_clarification",
       R"({"clarificationId":"c","answer":"yes"})",
       false,
       "subagent_reply_to_clarification requires clarification_id, parent_tool_call_id, and "
       "answer.",
       true,
       {}},
      {"subagent_reply_to_clarification",
       R"({"clarification_id":"c","parentToolCallId":"p","answer":"yes"})",
       false,
       "Clarification reply sent to subagent.",
       false,
       {"answer c p yes"}},
      {"subagent_ask_parent",
       R"({"parentToolCallId":"p","agentName":"helper"})",
       false,
       "subagent_ask_parent requires parent_tool_call_id, agent_name, and question.",
       true,
       {}},
      {"subagent_ask_parent",
       R"({"parentToolCallId":"p","agentName":"helper","question":"which?"})",
       false,
       "use the blue one",
       false,
       {"ask clarification-call-1 p helper which?"}},
      {"subagent_read_parent_messages",
       "{}",
       false,
       "subagent_read_parent_messages requires parent_tool_call_id.",
       true,
       {}},
      {"subagent_read_parent_messages",
       R"({"parentToolCallId":"p"})",
       false,
       "[\n  \"first\",\n  \"second\"\n]",
       false,
       {"read p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.input);
    SubAgentFixture fx;
    if (c.runner_fails) {
      fx.fake->failure = "No active subagent found for parent_tool_call_id 'p'.";
    }
    auto result = fx.run_one(call("call-1", c.name, testing_support::parse(c.input)));
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.is_error, c.is_error);
    EXPECT_EQ(fx.fake->log, c.log);
    for (const auto& name : fx.events->names()) EXPECT_FALSE(name.starts_with("SubAgent"));
  }
}

TEST(SubAgentControl, ListsAreWrittenAsPrettyJson) {
  SubAgentFixture fx;
  fx.fake->routes = {
      SubAgentModelRoute{"openai", "OpenAI", "gpt", "GPT", true, true, false, false}};
  fx.fake->monitor_events = {SubAgentMonitorEvent{
      "e1", "p", "helper", SubAgentMonitorEventKind::Completed, "finished", std::nullopt}};
  EXPECT_EQ(fx.run_one(call("c", "subagent_model_routes")).output,
            to_pretty_json(to_json(fx.fake->routes)));
  const std::string monitor = fx.run_one(call("c", "subagent_monitor")).output;
  EXPECT_EQ(monitor, to_pretty_json(to_json(fx.fake->monitor_events)));
  EXPECT_NE(monitor.find("\n    \"kind\": \"completed\""), std::string::npos) << monitor;
}

TEST(SubAgentControl, UnknownControlName) {
  SubAgentFixture fx;
  add_tool(fx.registry, tool_spec("subagent_dance", false, false, ToolSpecKind::SubAgentControl),
           nullptr);
  EXPECT_EQ(fx.run_one(call("c", "subagent_dance")).output,
            "Unknown subagent control tool: subagent_dance");
}

}  // namespace
}  // namespace zentova::agent
