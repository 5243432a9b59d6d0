#include "desktop/infrastructure/agent_next_gen/runtime/subagent_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/infrastructure/agent_next_gen/acp_subagent/tests/fake_acp_session_runtime.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::agent_next_gen {
namespace {

using agent::SubAgentMonitorEvent;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::FakeAcpSessionRuntime;
using testing_support::ScopedAcpSessionRuntime;
using Kind = agent::SubAgentMonitorEventKind;

class StubProvider final : public app::ChatProvider {
 public:
  app::ProviderId provider_id() const override { return app::ProviderId::custom("stub"); }
  app::ProviderInfo provider_info() const override { return {}; }
  std::vector<app::ModelInfo> available_models() const override { return {}; }
  Result<void, std::string> validate_credentials(const core::CancellationToken&) override {
    return {};
  }
  Result<app::ChatResponse, std::string> chat(const std::string&, std::vector<app::ChatMessage>,
                                              const app::ChatConfig&, app::ChatEventHandler*,
                                              const core::CancellationToken&) override {
    return tl::unexpected(std::string("not scripted"));
  }
  Result<std::vector<app::ModelInfo>, std::string> fetch_models(
      const core::CancellationToken&) override {
    return std::vector<app::ModelInfo>{};
  }
};

agent::SubAgentModelRoute route(std::string provider, std::string model) {
  return {provider, provider, model, model, false, true, false, false};
}

agent::SubAgentRequest request_for(std::string id, std::string name = "worker",
                                   std::string task = "do it") {
  agent::SubAgentRequest request;
  request.parent_tool_call_id = std::move(id);
  request.agent_name = std::move(name);
  request.task = std::move(task);
  return request;
}

std::vector<std::pair<std::string, Kind>> id_kinds(
    const std::vector<SubAgentMonitorEvent>& events) {
  std::vector<std::pair<std::string, Kind>> out;
  for (const auto& event : events) out.emplace_back(event.parent_tool_call_id, event.kind);
  return out;
}

struct RunnerTest : testing::Test {
  testsupport::TempDir dir{"zentova-subagent-runner"};
  testsupport::ScopedEnv log_env{"ZENTOVA_LOG_PATH", (dir.path() / "zentova.log").string()};
  std::shared_ptr<StubProvider> provider = std::make_shared<StubProvider>();
  std::shared_ptr<app::RecordingChatEventHandler> handler =
      std::make_shared<app::RecordingChatEventHandler>();
  std::string conversation = "runner-conv-" + random_uuid_simple();

  std::shared_ptr<NextGenSubAgentRunner> make_runner(
      std::vector<agent::SubAgentModelRoute> routes = {},
      std::chrono::milliseconds clarification_timeout = std::chrono::seconds(20)) {
    app::native_runtime::NextGenSubAgentRunnerParts parts;
    if (routes.empty()) routes = {route("openai", "gpt-4o")};
    parts.routes =
        std::make_shared<const std::vector<agent::SubAgentModelRoute>>(std::move(routes));
    parts.provider = provider;
    parts.provider_id = "openai";
    parts.model_id = "gpt-4o";
    parts.conversation_id = conversation;
    parts.event_handler = handler;
    return std::make_shared<NextGenSubAgentRunner>(std::move(parts),
                                                   SubAgentRunnerOptions{clarification_timeout});
  }
  std::string log() const { return testsupport::read_file(dir.path() / "zentova.log"); }
  ~RunnerTest() override { process_manager().reset_for(conversation); }
};

TEST_F(RunnerTest, MonitorTakesMatchingEventsOnceAndKeepsTheOthersInOrder) {
  auto runner = make_runner();
  auto& tables = *runner->tables();
  tables.mark_subagent_started(request_for("a"));
  tables.mark_subagent_started(request_for("b", "other"));
  tables.push_monitor_event("a", "worker", "note", std::nullopt, Kind::MessageFromParent);
  tables.push_monitor_event("b", "other", "late", std::nullopt, Kind::MessageFromParent);

  auto for_a = runner->monitor_subagent({std::string("a"), std::nullopt});
  EXPECT_THAT(id_kinds(for_a), ElementsAre(std::pair{std::string("a"), Kind::Started},
                                           std::pair{std::string("a"), Kind::MessageFromParent}));
  EXPECT_TRUE(for_a[0].id.starts_with("subagent-event-"));
  EXPECT_EQ(for_a[0].id.size(), std::string("subagent-event-").size() + 32);
  EXPECT_TRUE(runner->monitor_subagent({std::nullopt, std::string("nobody")}).empty());
  auto rest = runner->monitor_subagent({});
  EXPECT_THAT(id_kinds(rest), ElementsAre(std::pair{std::string("b"), Kind::Started},
                                          std::pair{std::string("b"), Kind::MessageFromParent}));
  EXPECT_TRUE(runner->monitor_subagent({}).empty());
}

TEST_F(RunnerTest, FirstRecordedNameStaysAndParentRecordsNone) {
  auto runner = make_runner();
  auto& tables = *runner->tables();
  tables.push_monitor_event("x", "parent", "m", std::nullopt, Kind::MessageFromParent);
  EXPECT_EQ(tables.agent_name_for_parent_tool_call_id("x"), "subagent");
  tables.push_monitor_event("x", "first", "m", std::nullopt, Kind::MessageFromParent);
  tables.push_monitor_event("x", "second", "m", std::nullopt, Kind::MessageFromParent);
  EXPECT_EQ(tables.agent_name_for_parent_tool_call_id("x"), "first");
}

TEST_F(RunnerTest, ParentMessagesReachAnActiveChildOnceAndDieWithIt) {
  auto runner = make_runner();
  EXPECT_EQ(runner->send_message_to_subagent("a", "hi").error(),
            "No active subagent found for parent_tool_call_id 'a'.");
  EXPECT_EQ(runner->read_parent_messages_for_subagent("a").error(),
            "No active subagent found for parent_tool_call_id 'a'.");

  auto& tables = *runner->tables();
  tables.mark_subagent_started(request_for("a"));
  ASSERT_TRUE(runner->send_message_to_subagent("a", "one"));
  ASSERT_TRUE(runner->send_message_to_subagent("a", "two"));
  EXPECT_THAT(*runner->read_parent_messages_for_subagent("a"), ElementsAre("one", "two"));
  EXPECT_TRUE(runner->read_parent_messages_for_subagent("a")->empty());

  ASSERT_TRUE(runner->send_message_to_subagent("a", "unread"));
  {
    SubAgentLifecycleGuard guard(runner->tables(), "a", "worker");
    std::move(guard).finish(Kind::Completed, "done");
  }
  EXPECT_FALSE(tables.is_subagent_active("a"));
  EXPECT_EQ(tables.agent_name_for_parent_tool_call_id("a"), "subagent");
  tables.mark_subagent_started(request_for("a"));
  EXPECT_TRUE(runner->read_parent_messages_for_subagent("a")->empty());  // "unread" was dropped
  auto events = runner->monitor_subagent({});
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.kind == Kind::MessageFromParent; }),
            3);
  EXPECT_EQ(events[4].kind, Kind::Completed);
  EXPECT_EQ(events[4].agent_name, "worker");
  EXPECT_EQ(events[4].message, "done");
}

TEST_F(RunnerTest, GuardDroppedArmedRecordsTheCancellationOnceFinishedRecordsNothingMore) {
  auto runner = make_runner();
  auto& tables = *runner->tables();
  tables.mark_subagent_started(request_for("a"));
  tables.mark_subagent_started(request_for("b"));
  { SubAgentLifecycleGuard dropped(runner->tables(), "a", "worker"); }
  {
    SubAgentLifecycleGuard finished(runner->tables(), "b", "worker");
    std::move(finished).finish(Kind::Error, "boom");
  }
  auto events = runner->monitor_subagent({});
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].kind, Kind::Error);
  EXPECT_EQ(events[2].message, kSubAgentCancelledText);
  EXPECT_EQ(events[3].message, "boom");
  EXPECT_FALSE(tables.is_subagent_active("a"));
  EXPECT_FALSE(tables.is_subagent_active("b"));
}

TEST_F(RunnerTest, ClarificationRoundTripWithWrongOwnerAndDuplicateId) {
  auto runner = make_runner();
  runner->tables()->mark_subagent_started(request_for("a"));
  runner->tables()->mark_subagent_started(request_for("b"));
  std::optional<tl::expected<std::string, std::string>> asked;
  std::thread child(
      [&] { asked = runner->ask_parent_for_clarification("q1", "a", "worker", "Colour?", {}); });
  // The question is pending once its event is queued.
  std::vector<SubAgentMonitorEvent> seen;
  while (seen.empty()) {
    seen = runner->monitor_subagent({std::nullopt, std::nullopt});
    std::erase_if(seen, [](const auto& e) { return e.kind != Kind::ClarificationRequested; });
    std::this_thread::yield();
  }
  EXPECT_EQ(seen[0].clarification_id, "q1");
  EXPECT_EQ(seen[0].message, "Colour?");

  EXPECT_EQ(runner->ask_parent_for_clarification("q1", "b", "other", "Again?", {}).error(),
            "Clarification 'q1' is already pending.");
  EXPECT_EQ(runner->answer_subagent_clarification("q1", "b", "red").error(),
            "Clarification 'q1' belongs to parent_tool_call_id 'a', not 'b'.");
  ASSERT_TRUE(runner->answer_subagent_clarification("q1", "a", "blue"));
  child.join();
  ASSERT_TRUE(asked && *asked);
  EXPECT_EQ(**asked, "blue");
  EXPECT_EQ(runner->answer_subagent_clarification("q1", "a", "again").error(),
            "No pending clarification found for clarification_id 'q1'.");
  auto answered = runner->monitor_subagent({std::string("a"), std::nullopt});
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].kind, Kind::ClarificationAnswered);
  EXPECT_EQ(answered[0].clarification_id, "q1");
  EXPECT_EQ(answered[0].agent_name, "worker");
}

TEST_F(RunnerTest, ClarificationEndsByTimeoutByTheChildsEndAndForUnknownChildren) {
  auto runner = make_runner({}, std::chrono::milliseconds(20));
  EXPECT_EQ(runner->ask_parent_for_clarification("q0", "ghost", "w", "?", {}).error(),
            "No active subagent found for parent_tool_call_id 'ghost'.");

  runner->tables()->mark_subagent_started(request_for("a"));
  EXPECT_EQ(runner->ask_parent_for_clarification("q1", "a", "worker", "?", {}).error(),
            "Timed out waiting for parent clarification reply 'q1'.");
  EXPECT_EQ(runner->answer_subagent_clarification("q1", "a", "late").error(),
            "No pending clarification found for clarification_id 'q1'.");

  auto patient = make_runner({}, std::chrono::seconds(20));
  patient->tables()->mark_subagent_started(request_for("c"));
  std::optional<tl::expected<std::string, std::string>> asked;
  std::thread child(
      [&] { asked = patient->ask_parent_for_clarification("q2", "c", "w", "?", {}); });
  std::size_t seen = 0;
  while (seen < 2) {
    seen += patient->monitor_subagent({}).size();
    std::this_thread::yield();
  }
  // Another child's end leaves the question alone; its own end closes it.
  patient->tables()->cleanup_subagent_tracking("someone-else");
  patient->tables()->cleanup_subagent_tracking("c");
  child.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->error(), "Subagent clarification channel closed before a reply.");
}

TEST_F(RunnerTest, ResolveChildRouteTable) {
  auto other = std::make_shared<StubProvider>();
  auto runner = make_runner({route("openai", "gpt-4o"), route("openai", "gpt-4o-mini"),
                             route("acp:codex", "gpt-5.5"), route("kimi", "k2")});
  auto native = [&](std::optional<std::string> p, std::optional<std::string> m) {
    auto request = request_for("t");
    request.provider_id = std::move(p);
    request.model_id = std::move(m);
    return runner->resolve_child_route(request);
  };
  auto inherited = native(std::nullopt, "  ");
  ASSERT_TRUE(inherited);
  const auto& same = std::get<NativeChildRoute>(*inherited);
  EXPECT_EQ(same.provider.get(), provider.get());
  EXPECT_EQ(same.model_id, "gpt-4o");

  auto mini = native(std::nullopt, " gpt-4o-mini ");
  ASSERT_TRUE(mini);
  EXPECT_EQ(std::get<NativeChildRoute>(*mini).provider.get(), provider.get());
  EXPECT_EQ(std::get<NativeChildRoute>(*mini).model_id, "gpt-4o-mini");

  auto acp = native("acp:codex", "gpt-5.5");
  ASSERT_TRUE(acp);
  EXPECT_EQ(std::get<AcpChildRoute>(*acp).preset, "codex");

  EXPECT_EQ(native("ACP:codex", "gpt-5.5").error(),
            "Subagent route provider_id='ACP:codex' model_id='gpt-5.5' is not configured. Call "
            "subagent_model_routes and choose one of the advertised routes.");
  EXPECT_EQ(native("kimi", "k2").error(),
            "Subagent route provider_id='kimi' is configured but no provider registration context "
            "is available for this run.");
}

TEST_F(RunnerTest, ResolveChildRoutePassesARegistrationFailureThrough) {
  app::native_runtime::NextGenSubAgentRunnerParts parts;
  parts.routes = std::make_shared<const std::vector<agent::SubAgentModelRoute>>(
      std::vector{route("openai", "gpt-4o"), route("acp", "m")});
  parts.provider = provider;
  parts.provider_id = "openai";
  parts.model_id = "gpt-4o";
  parts.provider_registration = app::provider_registration_service::ProviderRegistrationRequest{};
  NextGenSubAgentRunner runner(std::move(parts));
  auto request = request_for("t");
  request.provider_id = "acp";
  request.model_id = "m";
  auto resolved = runner.resolve_child_route(request);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(),
            "ACP is a runtime execution provider and cannot be registered through the chat "
            "provider registry.");
}

TEST_F(RunnerTest, UnconfiguredRouteIsStartedThenFailed) {
  auto runner = make_runner();
  auto request = request_for("t1");
  request.provider_id = "openai";
  request.model_id = "gpt-9";
  auto outcome = runner->run_subagent(request, {});
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), HasSubstr("Subagent route provider_id='openai' model_id='gpt-9'"));
  auto events = runner->monitor_subagent({});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::Started);
  EXPECT_EQ(events[1].kind, Kind::Error);
  EXPECT_EQ(events[1].message, outcome.error());
}

struct AcpChildTest : RunnerTest {
  std::shared_ptr<FakeAcpSessionRuntime> acp = std::make_shared<FakeAcpSessionRuntime>();
  std::shared_ptr<NextGenSubAgentRunner> runner =
      make_runner({route("openai", "gpt-4o"), route("acp:codex", "gpt-5.5")});
  agent::SubAgentRequest request = [] {
    auto r = request_for("t1", "coder", "fix the bug");
    r.provider_id = "acp:codex";
    r.model_id = "gpt-5.5";
    r.system_prompt = "Be careful.";
    r.context_messages = {agent::AgentMessage::text(agent::AgentRole::User, "earlier")};
    return r;
  }();
  std::string child() const { return conversation + ":subagent:t1"; }
  ~AcpChildTest() override { process_manager().reset_for(child()); }
};

TEST_F(AcpChildTest, TheDefaultRuntimeIsNotAvailable) {
  auto outcome = runner->run_subagent(request, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kAcpSessionRuntimeNotAvailable);
  EXPECT_THAT(log(), HasSubstr("[WARN] ACP subagent failed: parent_tool_call_id=t1, preset=codex, "
                               "error=The ACP session runtime is not available yet"));
}

TEST_F(AcpChildTest, ReplyBecomesTheOutputAndTheSessionIsCleanedUp) {
  ScopedAcpSessionRuntime installed(acp);
  auto outcome = runner->run_subagent(request, {});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->output, "acp reply");
  EXPECT_FALSE(outcome->started_in_background);
  auto prompts = acp->prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].conversation_id, child());
  EXPECT_EQ(prompts[0].prompt, "fix the bug");
  EXPECT_TRUE(prompts[0].history.empty());  // the context stays with the parent
  EXPECT_EQ(prompts[0].agent_name, "Codex Agent");
  EXPECT_EQ(prompts[0].system_prompt, "Be careful.");
  EXPECT_TRUE(prompts[0].options.live_tab_runtime);
  EXPECT_THAT(acp->closed(), ElementsAre(child()));
  EXPECT_FALSE(process_manager().should_stop_for(child()));
  auto events = runner->monitor_subagent({});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, Kind::Completed);
  EXPECT_EQ(events[1].message, "acp reply");
  const auto recorded = handler->events();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& session = std::get<app::chat_event::SubagentSession>(recorded[0]);
  EXPECT_EQ(session.child_session_id, child());
  EXPECT_EQ(session.provider, "acp:codex");
  EXPECT_THAT(log(), HasSubstr("ACP subagent dispatch (live): parent_tool_call_id=t1, agent=coder, "
                               "preset=codex, model=gpt-5.5, parent_conversation_id=" +
                               conversation + ", child_conversation_id=" + child()));
}

TEST_F(AcpChildTest, ParentStopReachesTheChildAndLeavesNoStopMark) {
  acp->mode = FakeAcpSessionRuntime::Mode::HangUntilStopped;
  ScopedAcpSessionRuntime installed(acp);
  std::optional<tl::expected<agent::SubAgentRunResult, std::string>> outcome;
  std::thread parent([&] { outcome = runner->run_subagent(request, {}); });
  ASSERT_TRUE(acp->wait_until([](const auto& prompts, const auto&) { return !prompts.empty(); }));
  process_manager().signal_stop_for(conversation);
  parent.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "ACP prompt stopped");
  EXPECT_THAT(log(), HasSubstr("[INFO] ACP subagent stop propagation: child_conversation_id=" +
                               child() + ", reason=parent conversation stopped"));
  EXPECT_FALSE(process_manager().should_stop_for(child()));
  EXPECT_GE(acp->closed().size(), 1u);
  for (const auto& closed : acp->closed()) EXPECT_EQ(closed, child());
}

TEST_F(AcpChildTest, CancelledParentRunAbandonsTheChild) {
  acp->mode = FakeAcpSessionRuntime::Mode::HangUntilStopped;
  ScopedAcpSessionRuntime installed(acp);
  core::CancellationToken cancel;
  std::thread parent([&] { (void)runner->run_subagent(request, cancel); });
  ASSERT_TRUE(acp->wait_until([](const auto& prompts, const auto&) { return !prompts.empty(); }));
  cancel.cancel();
  parent.join();
  auto events = runner->monitor_subagent({});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, Kind::Error);
  EXPECT_EQ(events[1].message, kSubAgentCancelledText);
  // The released watcher stops the child with its own reason.
  ASSERT_TRUE(acp->wait_until([&](const auto&, const auto& closed) { return !closed.empty(); }));
  EXPECT_TRUE(process_manager().should_stop_for(child()));
  EXPECT_THAT(log(), HasSubstr("reason=parent run dropped"));
}

TEST_F(AcpChildTest, BackgroundChildIsActiveWhenTheStartReturns) {
  acp->mode = FakeAcpSessionRuntime::Mode::HangUntilStopped;
  ScopedAcpSessionRuntime installed(acp);
  request.wait_for_completion = false;
  auto started = runner->run_subagent(request, {});
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->started_in_background);
  EXPECT_EQ(started->output,
            "Subagent 'coder' started with parent_tool_call_id 't1'. Use subagent_monitor to "
            "inspect progress, subagent_send_message to inject context, and "
            "subagent_reply_to_clarification to answer clarification requests.");
  ASSERT_TRUE(runner->send_message_to_subagent("t1", "at once"));
  acp->release();
  for (int i = 0; i < 2000 && handler->events().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto recorded = handler->events();
  ASSERT_EQ(recorded.size(), 2u);
  const auto& error = std::get<app::chat_event::SubagentError>(recorded[1]);
  EXPECT_EQ(error.parent_tool_call_id, "t1");
  EXPECT_EQ(error.error, "ACP prompt stopped");
  auto events = runner->monitor_subagent({});
  EXPECT_THAT(id_kinds(events), ElementsAre(std::pair{std::string("t1"), Kind::Started},
                                            std::pair{std::string("t1"), Kind::MessageFromParent},
                                            std::pair{std::string("t1"), Kind::Error}));
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
