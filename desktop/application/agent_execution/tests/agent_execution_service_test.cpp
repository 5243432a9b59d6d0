#include "desktop/application/agent_execution/agent_execution_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/log/trace_event.hpp"
#include "desktop/application/agent_execution/tests/warning_recorder.hpp"

namespace zentova::app::agent_execution {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;

using testing_support::WarningRecorder;

// A session whose run the test scripts: it waits until released or cancelled, or throws.
struct Script {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  int started = 0;
  int sessions_made = 0;
  bool throw_on_run = false;
  std::string answer = "done";

  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
  }
  bool wait_started(int count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return started >= count; });
  }
};

class ScriptedSession final : public RuntimeSession {
 public:
  ScriptedSession(std::shared_ptr<Script> script, std::string id)
      : script_(std::move(script)), id_(std::move(id)) {}
  RuntimeEngineKind kind() const override { return RuntimeEngineKind::NextGen; }
  std::string_view conversation_id() const override { return id_; }
  Result<std::string, std::string> run(const core::CancellationToken& cancel) && override {
    auto registration = cancel.on_cancel([script = script_] { script->cv.notify_all(); });
    std::unique_lock lock(script_->mutex);
    ++script_->started;
    script_->cv.notify_all();
    if (script_->throw_on_run) throw std::runtime_error("boom");
    script_->cv.wait(lock, [&] { return script_->released || cancel.is_cancelled(); });
    // The agent loop answers a stop like a normal end.
    return std::string(cancel.is_cancelled() ? "Agent stopped by user" : script_->answer);
  }

 private:
  std::shared_ptr<Script> script_;
  std::string id_;
};

class ScriptedEngine final : public RuntimeEngine {
 public:
  explicit ScriptedEngine(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  RuntimeEngineKind kind() const override { return RuntimeEngineKind::NextGen; }
  Result<std::unique_ptr<RuntimeSession>, std::string> start_session(
      ExecutionRequest request) override {
    {
      std::lock_guard lock(script_->mutex);
      ++script_->sessions_made;
    }
    if (execution_request_kind(request) != RuntimeEngineKind::NextGen) {
      return tl::unexpected(std::string("wrong kind"));
    }
    return std::unique_ptr<RuntimeSession>(
        std::make_unique<ScriptedSession>(script_, execution_request_conversation_id(request)));
  }

 private:
  std::shared_ptr<Script> script_;
};

ExecutionRequest native(std::string id) {
  NextGenExecutionRequest request;
  request.conversation_id = std::move(id);
  return request;
}

struct ServiceFixture : testing::Test {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  platform::RecordingEventSink sink;
  std::atomic<platform::EventSink*> handle{&sink};
  AgentExecutionService service{AgentExecutionService::Options{
      nullptr, std::make_shared<ScriptedEngine>(script), [this] { return handle.load(); }}};

  std::vector<json> turn_ended() const { return sink.payloads_of("chat-turn-ended"); }
};

TEST_F(ServiceFixture, SecondTurnIsRefusedAtOnceAndTheNextIsAcceptedAfterwards) {
  auto first = service.spawn_execute(native("c1"));
  ASSERT_TRUE(script->wait_started(1));
  EXPECT_THAT(service.list_active_conversation_turns(), ElementsAre("c1"));

  auto second = service.execute(native("c1"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "A turn is already running for this conversation (c1). Wait for it to finish or stop "
            "it before sending another message. [code=zentova.turn_already_running]");
  EXPECT_EQ(script->sessions_made, 1);  // never reached the engine

  // Ids are compared exactly: a trailing blank is another conversation.
  auto other = service.spawn_execute(native("c1 "));
  ASSERT_TRUE(script->wait_started(2));

  script->release();
  auto done = first.wait();
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, "done");
  ASSERT_TRUE(other.wait().has_value());
  EXPECT_THAT(service.list_active_conversation_turns(), IsEmpty());
  EXPECT_THAT(turn_ended(), IsEmpty());

  auto again = service.execute(native("c1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "done");
  EXPECT_THAT(turn_ended(), IsEmpty());
}

TEST_F(ServiceFixture, CancelledTurnIsAbandonedAndReportedOnce) {
  auto turn = service.spawn_execute(native("c1"));
  ASSERT_TRUE(script->wait_started(1));
  turn.cancel();
  auto result = turn.wait();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), kTurnAbandonedText);
  EXPECT_THAT(turn_ended(), ElementsAre(json{{"session_id", "c1"}, {"reason", "abnormal"}}));
  EXPECT_THAT(service.list_active_conversation_turns(), IsEmpty());
}

TEST_F(ServiceFixture, ExceptionBecomesTextAndEndsTheTurnAbnormally) {
  script->throw_on_run = true;
  auto result = service.execute(native("c1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Agent turn failed: boom");
  EXPECT_THAT(turn_ended(), ElementsAre(json{{"session_id", "c1"}, {"reason", "abnormal"}}));
  EXPECT_THAT(service.list_active_conversation_turns(), IsEmpty());
}

TEST_F(ServiceFixture, BeforeTheHandleIsSetOnlyTheTraceEventIsEmitted) {
  handle.store(nullptr);
  WarningRecorder traces;
  script->throw_on_run = true;
  EXPECT_FALSE(service.execute(native("c1")));
  EXPECT_THAT(turn_ended(), IsEmpty());
  auto events = traces.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message,
            "abnormal turn teardown before AppHandle registration; relying on pull reconciliation");
  EXPECT_EQ(events[0].field("conversation_id"), "c1");
}

TEST_F(ServiceFixture, EmptyIdBypassesTheLock) {
  WarningRecorder traces;
  auto a = service.spawn_execute(native(""));
  auto b = service.spawn_execute(native(""));
  ASSERT_TRUE(script->wait_started(2));
  EXPECT_THAT(service.list_active_conversation_turns(), IsEmpty());
  a.cancel();
  ASSERT_TRUE(a.wait().has_value());
  script->release();
  ASSERT_TRUE(b.wait().has_value());
  EXPECT_THAT(turn_ended(), IsEmpty());  // a bypass guard never reports an end
  int bypassed = 0;
  for (const auto& event : traces.events()) {
    if (event.message == "conversation turn lock bypassed for empty conversation id") ++bypassed;
  }
  EXPECT_EQ(bypassed, 2);
}

TEST(AgentExecutionEngines, MismatchAndStandInTexts) {
  platform::RecordingEventSink sink;
  AgentExecutionService service{AgentExecutionService::Options{
      nullptr, nullptr, [&] { return static_cast<platform::EventSink*>(&sink); }}};
  set_next_gen_turn_body(nullptr);
  AcpExecutionRequest acp;
  acp.conversation_id = "c-acp";
  auto acp_result = service.execute(acp);
  ASSERT_FALSE(acp_result);
  EXPECT_EQ(acp_result.error(), "ACP agent runtimes are not available yet in this build.");
  auto native_result = service.execute(native("c-native"));
  ASSERT_FALSE(native_result);
  EXPECT_EQ(native_result.error(), "The native agent runtime is not available yet in this build.");
  EXPECT_TRUE(sink.events().empty());

  core::Logger logger;
  NextGenRuntimeEngine native_engine(logger);
  AcpRuntimeEngine acp_engine(logger);
  auto wrong_native = native_engine.start_session(acp);
  ASSERT_FALSE(wrong_native);
  EXPECT_EQ(wrong_native.error(), "Runtime engine 'next_gen' cannot start 'acp' sessions");
  auto wrong_acp = acp_engine.start_session(native("c"));
  ASSERT_FALSE(wrong_acp);
  EXPECT_EQ(wrong_acp.error(), "Runtime engine 'acp' cannot start 'next_gen' sessions");
}

TEST(AgentExecutionEngines, InstalledNativeBodyReceivesTheRequest) {
  set_next_gen_turn_body([](NextGenTurnContext context,
                            const core::CancellationToken&) -> Result<std::string, std::string> {
    if (!context.approval_handler_factory || !context.stop_check) {
      return tl::unexpected(std::string("incomplete context"));
    }
    if (context.stop_check()) return tl::unexpected(std::string("stopped at once"));
    return "echo: " + context.request.message;
  });
  AgentExecutionService service;
  NextGenExecutionRequest request;
  request.conversation_id = "c-body";
  request.message = "hi";
  auto result = service.execute(std::move(request));
  set_next_gen_turn_body(nullptr);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "echo: hi");
}

// A start failure releases the lock without an event.
TEST_F(ServiceFixture, StartFailureReleasesTheLock) {
  AcpExecutionRequest acp;  // the scripted engine serves native requests only
  acp.conversation_id = "c1";
  AgentExecutionService mismatched{AgentExecutionService::Options{
      std::make_shared<ScriptedEngine>(script), std::make_shared<ScriptedEngine>(script),
      [this] { return handle.load(); }}};
  auto result = mismatched.execute(acp);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "wrong kind");
  EXPECT_THAT(mismatched.list_active_conversation_turns(), IsEmpty());
  EXPECT_THAT(turn_ended(), IsEmpty());
}

}  // namespace
}  // namespace zentova::app::agent_execution

namespace zentova::app::agent_execution {
namespace {

TEST(ChatRequestSpan, CarriesTheTurnFieldsAtInfoLevel) {
  std::vector<core::TraceEvent> events;
  core::set_trace_event_observer([&](const core::TraceEvent& event) { events.push_back(event); });
  open_chat_request_span("c1", "anthropic", "claude", std::nullopt, 2).reset();
  core::set_trace_event_observer(nullptr);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "chat.request");
  EXPECT_EQ(events[0].level, core::TracingLevel::Info);
  EXPECT_EQ(events[0].formatted(),
            "span opened conversation_id=c1 provider=anthropic model=claude max_iterations=none "
            "images=2");
  EXPECT_EQ(events[1].message, "span closed");
}

}  // namespace
}  // namespace zentova::app::agent_execution
