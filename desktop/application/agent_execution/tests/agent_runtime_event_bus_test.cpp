#include "desktop/application/agent_execution/agent_runtime_event_bus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/log/trace_event.hpp"
#include "desktop/application/agent_execution/runtime_approval.hpp"
#include "desktop/application/agent_execution/tests/warning_recorder.hpp"

namespace zentova::app::agent_execution {
namespace {

using namespace std::chrono_literals;

using testing_support::WarningRecorder;

struct Recording final : AgentRuntimeEventListener {
  std::mutex mutex;
  std::vector<AgentRuntimeEvent> seen;
  void on_runtime_event(AgentRuntimeEvent event, const core::CancellationToken&) override {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(event));
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

struct Throwing final : AgentRuntimeEventListener {
  std::atomic<int> calls{0};
  void on_runtime_event(AgentRuntimeEvent, const core::CancellationToken&) override {
    ++calls;
    throw std::runtime_error("listener failure");
  }
};

// Blocks until the test opens the gate, ignoring its token: a hung listener.
struct Hung final : AgentRuntimeEventListener {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int max_running = 0;
  int calls = 0;
  void on_runtime_event(AgentRuntimeEvent, const core::CancellationToken&) override {
    std::unique_lock lock(mutex);
    ++calls;
    max_running = std::max(max_running, ++running);
    cv.wait(lock, [&] { return open; });
    --running;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// Returns only once all `parties` listeners are inside a delivery at the same time.
struct Rendezvous final : AgentRuntimeEventListener {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    int parties = 0;
  };
  std::shared_ptr<Shared> shared;
  bool met = false;
  explicit Rendezvous(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  void on_runtime_event(AgentRuntimeEvent, const core::CancellationToken&) override {
    std::unique_lock lock(shared->mutex);
    ++shared->arrived;
    shared->cv.notify_all();
    met = shared->cv.wait_for(lock, 20s, [&] { return shared->arrived >= shared->parties; });
  }
};

TEST(AgentRuntimeEventBus, NoListenersReturnsAtOnce) {
  AgentRuntimeEventBus bus;
  bus.publish(runtime_event::RunStarted{"c", "p", "m"});
  EXPECT_TRUE(bus.empty());
  EXPECT_EQ(bus.delivery_limit(), 10s);
}

TEST(AgentRuntimeEventBus, DeliveriesRunAtTheSameTime) {
  auto shared = std::make_shared<Rendezvous::Shared>();
  shared->parties = 3;
  auto a = std::make_shared<Rendezvous>(shared);
  auto b = std::make_shared<Rendezvous>(shared);
  auto c = std::make_shared<Rendezvous>(shared);
  AgentRuntimeEventBus bus({a, b, c}, 30s);
  bus.publish(runtime_event::StopRequested{"user", std::nullopt});
  EXPECT_TRUE(a->met && b->met && c->met);
}

TEST(AgentRuntimeEventBus, ThrowingListenerIsIsolatedAndStillGetsLaterEvents) {
  WarningRecorder warnings;
  auto recording = std::make_shared<Recording>();
  auto throwing = std::make_shared<Throwing>();
  AgentRuntimeEventBus bus({throwing, recording}, 5s);
  bus.publish(runtime_event::StopRequested{"user", std::nullopt});
  bus.publish(runtime_event::RunStarted{"c", "p", "m"});
  EXPECT_EQ(throwing->calls.load(), 2);
  ASSERT_EQ(recording->count(), 2u);
  EXPECT_EQ(std::get<runtime_event::StopRequested>(recording->seen[0]).conversation_id,
            std::nullopt);
  auto events = warnings.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message,
            "Agent runtime event listener panicked; isolated from the rest of the bus");
  EXPECT_EQ(events[0].field("listener_index"), "0");
}

TEST(AgentRuntimeEventBus, OverrunDeliveryIsAbandonedAndAHungListenerCostsOneThread) {
  WarningRecorder warnings;
  auto hung = std::make_shared<Hung>();
  auto recording = std::make_shared<Recording>();
  // Long enough for the quick listener on a busy machine, short enough to keep the test quick.
  AgentRuntimeEventBus bus({recording, hung}, 1000ms);
  bus.publish(runtime_event::RunStarted{"c", "p", "m"});
  bus.publish(runtime_event::RunStarted{"c", "p", "m"});
  EXPECT_EQ(recording->count(), 2u);
  {
    std::lock_guard lock(hung->mutex);
    EXPECT_EQ(hung->calls, 1);  // the second event waited for the first delivery and gave up
    EXPECT_EQ(hung->max_running, 1);
  }
  auto events = warnings.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.message,
              "Agent runtime event listener exceeded delivery timeout; abandoning this listener "
              "for this event");
    EXPECT_EQ(event.field("listener_index"), "1");
    EXPECT_EQ(event.field("timeout_ms"), "1000");
  }
  hung->release();
  // Once the abandoned delivery has returned, the listener is served again.
  AgentRuntimeEventBus later({hung}, 10s);
  later.publish(runtime_event::RunStarted{"c", "p", "m"});
  std::lock_guard lock(hung->mutex);
  EXPECT_EQ(hung->calls, 2);
}

TEST(AgentRuntimeEventBus, UnaddableLimitMeansNoLimit) {
  WarningRecorder warnings;
  auto hung = std::make_shared<Hung>();
  AgentRuntimeEventBus bus({hung}, std::chrono::milliseconds::max());
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    hung->release();
  });
  bus.publish(runtime_event::RunStarted{"c", "p", "m"});
  opener.join();
  EXPECT_TRUE(warnings.events().empty());
  std::lock_guard lock(hung->mutex);
  EXPECT_EQ(hung->calls, 1);
}

// ---- approval layers ----

struct Inner final : agent::ApprovalHandler {
  int auto_approvals = 0;
  int requests = 0;
  agent::PreflightOutcome preflight_decision(const agent::ApprovalRequest&) override {
    return agent::PreflightOutcome::Ask;
  }
  bool requires_explicit_approval(const agent::ApprovalRequest&) override { return true; }
  void on_auto_approval(const agent::ApprovalRequest&, agent::AutoApprovalReason) override {
    ++auto_approvals;
  }
  agent::ApprovalDecision request_approval(agent::ApprovalRequest,
                                           const core::CancellationToken&) override {
    ++requests;
    return agent::ApprovalDecision::ApprovedForSession;
  }
};

agent::ApprovalRequest request() {
  return {"call-1", "write_file", std::nullopt, nlohmann::json{{"path", "a"}}, true};
}

TEST(RuntimeEventApprovalHandler, AnnouncesThenForwardsTheInnerDecision) {
  auto inner = std::make_shared<Inner>();
  auto recording = std::make_shared<Recording>();
  auto hung = std::make_shared<Hung>();
  RuntimeEventApprovalHandler handler("c1", "p", "m",
                                      AgentRuntimeEventBus({recording, hung}, 1000ms), inner);
  EXPECT_EQ(handler.request_approval(request(), {}), agent::ApprovalDecision::ApprovedForSession);
  hung->release();
  ASSERT_EQ(recording->count(), 1u);
  const auto& event = std::get<runtime_event::PermissionRequested>(recording->seen[0]);
  EXPECT_EQ(event, (runtime_event::PermissionRequested{"c1", "p", "m", "call-1", "write_file",
                                                       nlohmann::json{{"path", "a"}}, true}));
  handler.on_auto_approval(request(), agent::AutoApprovalReason::Allowlist);
  EXPECT_EQ(inner->auto_approvals, 1);
  EXPECT_EQ(handler.preflight_decision(request()), agent::PreflightOutcome::Ask);
  EXPECT_TRUE(handler.requires_explicit_approval(request()));

  RuntimeEventApprovalHandler quiet("c1", "p", "m", std::nullopt, inner);
  EXPECT_EQ(quiet.request_approval(request(), {}), agent::ApprovalDecision::ApprovedForSession);
  EXPECT_EQ(inner->requests, 2);
  EXPECT_EQ(recording->count(), 1u);
}

TEST(DefaultApprovalHandlerFactory, WaitLimitInWholeSecondsAndDenyingStandIn) {
  std::vector<std::chrono::seconds> limits;
  set_window_approval_handler_builder([&](WindowApprovalHandlerArgs args) {
    limits.push_back(args.wait_limit);
    return std::make_shared<Inner>();
  });
  default_next_gen_approval_handler_factory("c1", {}, nullptr, nullptr, std::nullopt,
                                            std::chrono::duration<double>(90.7), false);
  default_next_gen_approval_handler_factory("c1", {}, nullptr, nullptr, std::nullopt, std::nullopt,
                                            false);
  EXPECT_EQ(limits, (std::vector<std::chrono::seconds>{90s, 300s}));

  set_window_approval_handler_builder(nullptr);
  auto stand_in = default_next_gen_approval_handler_factory("c1", {}, nullptr, nullptr,
                                                            std::nullopt, std::nullopt, false);
  EXPECT_EQ(stand_in->preflight_decision(request()), agent::PreflightOutcome::NoOpinion);
  EXPECT_EQ(stand_in->request_approval(request(), {}), agent::ApprovalDecision::Denied);
}

}  // namespace
}  // namespace zentova::app::agent_execution
