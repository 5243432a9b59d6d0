// Delegated children end to end: native turns through the execution service and the OpenAI
// provider against the fake model service, the child on the parent's provider or on Anthropic.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/native_runtime/native_runtime_session.hpp"
#include "desktop/application/native_runtime/tests/native_turn_test_support.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/infrastructure/agent_next_gen/acp_subagent/tests/fake_acp_session_runtime.hpp"
#include "desktop/infrastructure/agent_next_gen/runtime/subagent_runner.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::agent_next_gen {
namespace {

namespace ae = app::agent_execution;
namespace nr = app::native_runtime;
namespace reg = app::provider_registration_service;
using nlohmann::json;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::FakeAcpSessionRuntime;
using testing_support::ScopedAcpSessionRuntime;
using testsupport::FakeProviderServer;
using testsupport::kAnthropicMessagesPath;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;

agent::SubAgentDefinition definition(std::string name, std::string prompt,
                                     std::optional<std::string> provider = std::nullopt,
                                     std::optional<std::string> model = std::nullopt) {
  agent::SubAgentDefinition d;
  d.name = std::move(name);
  d.description = "Delegate to " + d.name;
  d.system_prompt = std::move(prompt);
  d.provider_id = std::move(provider);
  d.model_id = std::move(model);
  return d;
}

// Blocks until the parent's runner has a clarification question queued; answers its events.
class AwaitQuestion final : public agent::ToolHandler {
 public:
  explicit AwaitQuestion(std::shared_ptr<std::shared_ptr<agent::SubAgentRunner>> runner)
      : runner_(std::move(runner)) {}
  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    std::vector<agent::SubAgentMonitorEvent> seen;
    while (!invocation.cancel.is_cancelled()) {
      for (auto& event : (*runner_)->monitor_subagent({})) seen.push_back(std::move(event));
      if (std::any_of(seen.begin(), seen.end(), [](const auto& e) {
            return e.kind == agent::SubAgentMonitorEventKind::ClarificationRequested;
          })) {
        break;
      }
      invocation.cancel.wait_for(std::chrono::milliseconds(5));
    }
    return agent::ToolOutput::success(agent::to_pretty_json(agent::to_json(seen)));
  }

 private:
  std::shared_ptr<std::shared_ptr<agent::SubAgentRunner>> runner_;
};

const std::vector<std::string> kApproved = {"researcher",
                                            "writer",
                                            "helper",
                                            "bad",
                                            "coder",
                                            "await_question",
                                            "subagent_monitor",
                                            "subagent_model_routes",
                                            "subagent_send_message",
                                            "subagent_reply_to_clarification",
                                            "subagent_ask_parent",
                                            "subagent_read_parent_messages"};

struct SubagentTurnFixture : testing::Test {
  testsupport::TempHome home;
  testsupport::TempDir dir{"zentova-subagent-turn"};
  FakeProviderServer server;
  testsupport::ScopedEnv openai_url{"OPENAI_BASE_URL", server.base_url()};
  testsupport::ScopedEnv anthropic_url{"ANTHROPIC_BASE_URL", server.base_url()};
  testsupport::ScopedEnv log_env{"ZENTOVA_LOG_PATH", (dir.path() / "zentova.log").string()};
  std::shared_ptr<app::RecordingChatEventHandler> handler =
      std::make_shared<app::RecordingChatEventHandler>();
  std::shared_ptr<std::shared_ptr<agent::SubAgentRunner>> parent_runner =
      std::make_shared<std::shared_ptr<agent::SubAgentRunner>>();
  ae::AgentExecutionService service{ae::AgentExecutionService::Options{
      nullptr, std::make_shared<ae::NextGenRuntimeEngine>(core::Logger()),
      [] { return static_cast<platform::EventSink*>(nullptr); }}};
  std::string conversation = "subagent-turn-" + random_uuid_simple();

  SubagentTurnFixture() {
    reg::ProviderRegistrationRequest registration;
    registration.provider_id = "openai";
    registration.model_id = "gpt-4o";
    registration.openai_api_key = "sk-test-openai";
    EXPECT_TRUE(reg::provider_registration_service().register_provider(registration));
    nr::install_native_runtime();
    // The parent's runner is the first one built per turn; children are copies of it.
    nr::set_subagent_runner_factory([slot = parent_runner](nr::NextGenSubAgentRunnerParts parts) {
      auto runner = make_next_gen_subagent_runner(std::move(parts));
      if (!*slot) *slot = runner;
      return runner;
    });
    // Like the real assembly: the given definitions come back with the package.
    nr::set_runtime_package_assembler([slot = parent_runner](nr::RuntimePackageAssemblyRequest r) {
      auto package = nr::testing_support::package_with_tools({{"echo_a", false}});
      package.tool_runtime.registry.register_spec(
          agent::ToolSpec("await_question", "Waits for a question", {{"type", "object"}}));
      package.tool_runtime.registry.register_handler("await_question",
                                                     std::make_shared<AwaitQuestion>(slot));
      if (r.subagent_definitions) package.subagent_definitions = *r.subagent_definitions;
      return Result<nr::RuntimePackageSnapshot, std::string>(std::move(package));
    });
  }
  ~SubagentTurnFixture() override {
    nr::set_runtime_package_assembler(nullptr);
    nr::set_subagent_runner_factory(nullptr);
    ae::set_next_gen_turn_body(nullptr);
    process_manager().reset_for(conversation);
  }

  ae::NextGenExecutionRequest request(std::string message,
                                      std::vector<agent::SubAgentDefinition> definitions) {
    ae::NextGenExecutionRequest r;
    r.conversation_id = conversation;
    r.provider_id = "openai";
    r.model_id = "gpt-4o";
    r.message = std::move(message);
    r.chat_config.system_prompt = "Parent prompt.";
    r.chat_config.approved_tools = kApproved;
    r.chat_config.subagent_definitions = std::move(definitions);
    r.event_handler = handler;
    return r;
  }
  json body(const char* path, std::size_t index) const {
    return server.requests_for(path).at(index).json();
  }
  static std::vector<std::string> tool_names(const json& body) {
    std::vector<std::string> names;
    if (body.contains("tools")) {
      for (const auto& tool : body["tools"]) {
        names.push_back(tool.contains("function") ? tool["function"]["name"] : tool["name"]);
      }
    }
    return names;
  }
  // The content of the tool result answering `call_id` in an OpenAI request body.
  static std::string tool_result(const json& body, const std::string& call_id) {
    for (const auto& message : body["messages"]) {
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == call_id) {
        return message["content"].is_string() ? message["content"].get<std::string>()
                                              : message["content"].dump();
      }
    }
    return "<none>";
  }
  // The same for an Anthropic request body.
  static std::string anthropic_tool_result(const json& body, const std::string& call_id) {
    for (const auto& message : body["messages"]) {
      if (!message["content"].is_array()) continue;
      for (const auto& block : message["content"]) {
        if (block.value("type", "") == "tool_result" && block.value("tool_use_id", "") == call_id) {
          if (block["content"].is_string()) return block["content"];
          std::string text;
          for (const auto& part : block["content"]) text += part.value("text", "");
          return text;
        }
      }
    }
    return "<none>";
  }
  template <class E>
  bool wait_for_event() const {
    for (int i = 0; i < 2000; ++i) {
      for (const auto& event : handler->events()) {
        if (std::holds_alternative<E>(event)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string log() const { return testsupport::read_file(dir.path() / "zentova.log"); }
};

TEST_F(SubagentTurnFixture, ForegroundChildAnswersTheDelegationCall) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call_d", "researcher", R"({"task":"find facts"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"child ", "facts"}));
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call_m", "subagent_monitor", "{}"}}));
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call_n", "subagent_monitor", "{}"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"done"}));
  auto result = service.execute(request(
      "research", {definition("researcher", "You research."), definition("writer", "You write.")}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "done");

  const auto parent = body(kOpenAiChatPath, 0);
  EXPECT_THAT(
      tool_names(parent),
      testing::IsSupersetOf({"researcher", "writer", "subagent_monitor", "subagent_model_routes",
                             "subagent_send_message", "subagent_reply_to_clarification"}));
  const auto child = body(kOpenAiChatPath, 1);
  EXPECT_EQ(child["messages"][0]["role"], "system");
  EXPECT_EQ(child["messages"][0]["content"], "You research.");
  EXPECT_EQ(child["messages"].back()["content"], "find facts");
  const auto child_tools = tool_names(child);
  EXPECT_THAT(child_tools, Contains("subagent_ask_parent"));
  EXPECT_THAT(child_tools, Contains("subagent_read_parent_messages"));
  for (const char* hidden : {"researcher", "writer", "subagent_monitor", "subagent_model_routes",
                             "subagent_send_message", "subagent_reply_to_clarification"}) {
    EXPECT_THAT(child_tools, Not(Contains(hidden)));
  }
  EXPECT_EQ(tool_result(body(kOpenAiChatPath, 2), "call_d"), "child facts");

  const auto monitored = json::parse(tool_result(body(kOpenAiChatPath, 3), "call_m"));
  ASSERT_EQ(monitored.size(), 2u);
  EXPECT_EQ(monitored[0]["kind"], "started");
  EXPECT_EQ(monitored[0]["message"], "find facts");
  EXPECT_EQ(monitored[1]["kind"], "completed");
  EXPECT_EQ(monitored[1]["agentName"], "researcher");
  EXPECT_EQ(tool_result(body(kOpenAiChatPath, 4), "call_n"), "[]");

  const auto names = handler->names();
  const auto start = std::find(names.begin(), names.end(), "subagent_start");
  const auto complete = std::find(names.begin(), names.end(), "subagent_complete");
  ASSERT_NE(start, names.end());
  ASSERT_NE(complete, names.end());
  EXPECT_LT(start, complete);
}

TEST_F(SubagentTurnFixture, BackgroundChildTakesAMessageAtOnceAndAsksTheParent) {
  auto models = reg::provider_registration_service().get_provider_models_for_runtime(
      "anthropic", std::nullopt, std::nullopt);
  ASSERT_TRUE(models && !models->empty());
  const std::string child_model = models->front().id;

  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply(
                     {{"call_d", "helper", R"({"task":"paint","wait_for_completion":false})"},
                      {"call_s", "subagent_send_message",
                       R"({"parent_tool_call_id":"call_d","message":"use blue"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::tool_reply({{"call_w", "await_question", "{}"}}));
  server.enqueue(
      kOpenAiChatPath,
      ScriptedReply::tool_reply(
          {{"call_r", "subagent_reply_to_clarification",
            R"({"clarification_id":"clarification-call_ask","parent_tool_call_id":"call_d","answer":"blue it is"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"parent done"}));
  server.enqueue(
      kAnthropicMessagesPath,
      ScriptedReply::tool_reply(
          {{"call_ask", "subagent_ask_parent",
            R"({"parent_tool_call_id":"call_d","agent_name":"helper","question":"Which colour?"})"}}));
  server.enqueue(kAnthropicMessagesPath,
                 ScriptedReply::tool_reply({{"call_read", "subagent_read_parent_messages",
                                             R"({"parent_tool_call_id":"call_d"})"}}));
  server.enqueue(kAnthropicMessagesPath, ScriptedReply::text_reply({"painted blue"}));

  auto r = request("paint it", {definition("helper", "You paint.", "anthropic", child_model)});
  reg::ProviderRegistrationRequest registration;
  registration.provider_id = "openai";
  registration.model_id = "gpt-4o";
  registration.openai_api_key = "sk-test-openai";
  registration.anthropic_api_key = "sk-ant-test";
  r.provider_registration = registration;
  auto result = service.execute(std::move(r));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "parent done");
  ASSERT_TRUE(wait_for_event<app::chat_event::SubagentComplete>());

  const auto second = body(kOpenAiChatPath, 1);
  EXPECT_THAT(tool_result(second, "call_d"),
              HasSubstr("started with parent_tool_call_id 'call_d'"));
  EXPECT_EQ(tool_result(second, "call_s"), "Message sent to subagent.");
  const auto events = json::parse(tool_result(body(kOpenAiChatPath, 2), "call_w"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "clarification_requested");
  EXPECT_EQ(events.back()["clarificationId"], "clarification-call_ask");
  EXPECT_EQ(events.back()["message"], "Which colour?");
  EXPECT_EQ(tool_result(body(kOpenAiChatPath, 3), "call_r"),
            "Clarification reply sent to subagent.");

  const auto first_child = body(kAnthropicMessagesPath, 0);
  EXPECT_EQ(first_child["model"], child_model);
  EXPECT_THAT(first_child["system"].dump(), HasSubstr("You paint."));
  EXPECT_EQ(anthropic_tool_result(body(kAnthropicMessagesPath, 1), "call_ask"), "blue it is");
  EXPECT_EQ(json::parse(anthropic_tool_result(body(kAnthropicMessagesPath, 2), "call_read")),
            json::array({"use blue"}));
  for (const auto& event : handler->events()) {
    if (const auto* done = std::get_if<app::chat_event::SubagentComplete>(&event)) {
      EXPECT_EQ(done->output, "painted blue");
      EXPECT_EQ(done->parent_tool_call_id, "call_d");
    }
  }
}

TEST_F(SubagentTurnFixture, ParentStopDuringANativeChildCompletesItWithTheStopText) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call_d", "researcher", R"({"task":"slow"})"}}));
  ScriptedReply slow = ScriptedReply::text_reply(std::vector<std::string>(300, "word "));
  slow.write_delay = std::chrono::milliseconds(20);
  server.enqueue(kOpenAiChatPath, slow);
  std::thread stopper([&] {
    if (server.wait_for_requests(2, std::chrono::seconds(60))) {
      process_manager().signal_stop_for(conversation);
    }
  });
  auto r = request("go", {definition("researcher", "You research.")});
  r.chat_config.stream_content = true;  // the child streams too, so the stop lands mid-reply
  auto result = service.execute(std::move(r));
  stopper.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Agent stopped by user");
  ASSERT_TRUE(*parent_runner);
  const auto events = (*parent_runner)->monitor_subagent({});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, agent::SubAgentMonitorEventKind::Completed);
  EXPECT_EQ(events[1].message, "Agent stopped by user");
}

TEST_F(SubagentTurnFixture, UnconfiguredRouteFailsTheDelegationCall) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call_b", "bad", R"({"task":"x"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"ok"}));
  auto result = service.execute(request("go", {definition("bad", "p", "nope", "x")}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(tool_result(body(kOpenAiChatPath, 1), "call_b"),
            "Subagent execution failed: Subagent route provider_id='nope' model_id='x' is not "
            "configured. Call subagent_model_routes and choose one of the advertised routes.");
  const auto names = handler->names();
  EXPECT_THAT(names, Contains("subagent_start"));
  EXPECT_THAT(names, Contains("subagent_error"));
}

struct AcpSubagentTurnFixture : SubagentTurnFixture {
  testsupport::TempDir bin{"zentova-acp-bin"};
  testsupport::ScopedEnv path{"PATH", bin.path().string() + ":" + std::string(std::getenv("PATH"))};
  AcpSubagentTurnFixture() {
    const auto tool = bin.path() / "codex-acp";
    std::ofstream(tool) << "#!/bin/sh\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    server.enqueue(kOpenAiChatPath,
                   ScriptedReply::tool_reply({{"call_c", "coder", R"({"task":"refactor"})"}}));
    server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"after"}));
  }
  std::string child() const { return conversation + ":subagent:call_c"; }
  ~AcpSubagentTurnFixture() override { process_manager().reset_for(child()); }
};

TEST_F(AcpSubagentTurnFixture, DefaultRuntimeIsNotAvailable) {
  auto result = service.execute(request("go", {definition("coder", "p", "acp:codex", "gpt-5.5")}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(tool_result(body(kOpenAiChatPath, 1), "call_c"),
            "Subagent execution failed: The ACP session runtime is not available yet in this "
            "build.");
}

TEST_F(AcpSubagentTurnFixture, ParentStopReachesTheChild) {
  auto acp = std::make_shared<FakeAcpSessionRuntime>();
  acp->mode = FakeAcpSessionRuntime::Mode::HangUntilStopped;
  ScopedAcpSessionRuntime installed(acp);
  std::thread stopper([&] {
    if (acp->wait_until([](const auto& prompts, const auto&) { return !prompts.empty(); })) {
      process_manager().signal_stop_for(conversation);
    }
  });
  auto result = service.execute(request("go", {definition("coder", "p", "acp:codex", "gpt-5.5")}));
  stopper.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Agent stopped by user");
  EXPECT_THAT(log(), HasSubstr("[INFO] ACP subagent stop propagation: child_conversation_id=" +
                               child() + ", reason=parent conversation stopped"));
  EXPECT_THAT(acp->closed(), Contains(child()));
  EXPECT_FALSE(process_manager().should_stop_for(child()));
  EXPECT_EQ(acp->prompts().at(0).conversation_id, child());
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
