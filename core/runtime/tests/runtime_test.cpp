#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zentova::core {
namespace {

using namespace std::chrono_literals;

// Generous bound for "this should end promptly" checks; never a performance assertion.
constexpr auto kLong = 10s;

TEST(CancellationToken, CopiesShareStateAndChildrenFollowParents) {
  CancellationToken parent;
  CancellationToken copy = parent;
  CancellationToken child = parent.child();
  CancellationToken grandchild = child.child();

  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled()) << "cancelling a child must not reach its parent";

  CancellationToken sibling = parent.child();
  copy.cancel();
  EXPECT_TRUE(parent.is_cancelled());
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(parent.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancellationToken, WaitForEndsEarlyOnCancelAndTimesOutOtherwise) {
  CancellationToken token;
  EXPECT_FALSE(token.wait_for(20ms));

  std::thread canceller([token] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(token.wait_for(kLong));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLong);
  canceller.join();
}

TEST(CancellationToken, OnCancelRunsOnceAndRegistrationCanBeDropped) {
  CancellationToken token;
  std::atomic<int> kept{0};
  std::atomic<int> dropped{0};
  auto keep = token.on_cancel([&] { ++kept; });
  {
    auto gone = token.on_cancel([&] { ++dropped; });
  }
  token.cancel();
  token.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  std::atomic<int> late{0};
  auto after = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "registering on a cancelled token runs the callback at once";
}

TEST(TaskHandle, SpawnReturnsValuesAndTurnsExceptionsIntoErrors) {
  Runtime runtime;
  auto value = runtime.spawn([] { return 41 + 1; });
  auto blocking = runtime.spawn_blocking([] { return std::string("done"); });
  auto thrower = runtime.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  auto nothing = runtime.spawn([] {});
  auto move_only = runtime.spawn([] { return std::make_unique<int>(7); });

  EXPECT_EQ(value.wait(), 42);
  EXPECT_EQ(blocking.wait(), "done");
  auto failed = thrower.wait();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "boom");
  EXPECT_TRUE(nothing.wait().has_value());
  auto owned = move_only.wait();
  ASSERT_TRUE(owned);
  EXPECT_EQ(**owned, 7);
  EXPECT_FALSE(move_only.wait()) << "a move-only result is handed out once";
}

TEST(TaskHandle, WaitForTimesOutThenTaskEndsOnCancel) {
  Runtime runtime;
  std::atomic<bool> saw_cancel{false};
  auto handle = runtime.spawn_blocking([&](const CancellationToken& token) {
    token.wait_for(std::chrono::hours(1));
    saw_cancel = token.is_cancelled();
    return 5;
  });
  EXPECT_FALSE(handle.wait_for(30ms).has_value());
  EXPECT_FALSE(handle.is_finished());
  handle.cancel();
  auto result = handle.wait_for(kLong);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 5);
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(handle.is_finished());
}

TEST(Runtime, BlockingTasksThatWaitOnEachOtherDoNotStarve) {
  Runtime runtime(RuntimeOptions{.io_threads = 1});
  // Each task waits for the next one: a fixed-size pool smaller than the chain would deadlock.
  constexpr int kChain = 16;
  std::vector<std::shared_ptr<std::atomic<bool>>> released;
  for (int i = 0; i <= kChain; ++i) released.push_back(std::make_shared<std::atomic<bool>>());
  std::vector<TaskHandle<bool>> handles;
  for (int i = 0; i < kChain; ++i) {
    handles.push_back(runtime.spawn_blocking([mine = released[i], next = released[i + 1]] {
      auto until = std::chrono::steady_clock::now() + kLong;
      while (!next->load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
      mine->store(true);
      return next->load();
    }));
  }
  released[kChain]->store(true);
  for (auto& handle : handles) EXPECT_EQ(handle.wait(), true);
}

TEST(Runtime, ShutdownCancelsRunningTasksAndFailsLaterOnes) {
  Runtime runtime;
  std::atomic<bool> started{false};
  auto running = runtime.spawn_blocking([&](const CancellationToken& token) {
    started = true;
    return token.wait_for(std::chrono::hours(1));
  });
  while (!started) std::this_thread::sleep_for(1ms);
  auto start = std::chrono::steady_clock::now();
  runtime.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLong);
  EXPECT_EQ(running.wait(), true);

  auto late = runtime.spawn([] { return 1; });
  auto result = late.wait_for(kLong);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), kTaskNotStarted);
  EXPECT_FALSE(runtime.post_blocking([] {}));
}

TEST(Runtime, GlobalRuntimeRunsTasks) {
  EXPECT_EQ(Runtime::global().spawn([] { return 3; }).wait(), 3);
  EXPECT_EQ(&Runtime::global(), &Runtime::global());
}

TEST(IntervalTask, SlowTickSkipsInsteadOfQueueing) {
  Runtime runtime;
  std::atomic<int> concurrent{0};
  std::atomic<int> max_concurrent{0};
  std::atomic<int> started{0};
  IntervalTask task(
      5ms,
      [&](const CancellationToken&) {
        int now = ++concurrent;
        int seen = max_concurrent.load();
        while (now > seen && !max_concurrent.compare_exchange_weak(seen, now)) {
        }
        ++started;
        std::this_thread::sleep_for(60ms);
        --concurrent;
      },
      IntervalOptions{.run_immediately = true}, runtime);
  auto until = std::chrono::steady_clock::now() + kLong;
  while ((started < 3 || task.ticks_skipped() < 3) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  task.stop();
  EXPECT_GE(started.load(), 3);
  EXPECT_GE(task.ticks_skipped(), 3u) << "ticks due during a slow tick are skipped";
  EXPECT_EQ(max_concurrent.load(), 1) << "ticks never overlap";
  EXPECT_EQ(concurrent.load(), 0) << "stop() waits for the running tick";

  int after_stop = started.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(started.load(), after_stop) << "no tick after stop()";
}

TEST(IntervalTask, ExceptionsAreKeptAndTheLoopGoesOn) {
  Runtime runtime;
  std::atomic<int> calls{0};
  IntervalTask task(
      2ms,
      [&](const CancellationToken&) {
        ++calls;
        throw std::runtime_error("tick failed");
      },
      {}, runtime);
  auto until = std::chrono::steady_clock::now() + kLong;
  while (calls < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  task.stop();
  EXPECT_GE(calls.load(), 3);
  EXPECT_EQ(task.last_error(), "tick failed");
}

TEST(IntervalTask, StopFromInsideTheTickAndRuntimeShutdownDoNotHang) {
  Runtime runtime;
  std::atomic<IntervalTask*> self{nullptr};
  std::atomic<int> calls{0};
  auto task = std::make_unique<IntervalTask>(
      1ms,
      [&](const CancellationToken&) {
        ++calls;
        while (self.load() == nullptr) std::this_thread::yield();
        self.load()->stop();
      },
      IntervalOptions{.run_immediately = true}, runtime);
  self = task.get();
  auto until = std::chrono::steady_clock::now() + kLong;
  while (calls == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), 1);

  // A long period must not hold the runtime's shutdown until the timer fires.
  IntervalTask slow(
      std::chrono::hours(1), [](const CancellationToken&) {}, {}, runtime);
  auto start = std::chrono::steady_clock::now();
  runtime.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLong);
}

TEST(BoundedGroup, NeverRunsMoreThanItsLimit) {
  Runtime runtime;
  for (std::size_t limit : {1u, 3u, 8u}) {
    BoundedGroup group(limit, runtime);
    std::atomic<int> concurrent{0};
    std::atomic<int> max_concurrent{0};
    std::vector<TaskHandle<int>> handles;
    for (int i = 0; i < 24; ++i) {
      handles.push_back(group.spawn([&, i] {
        int now = ++concurrent;
        int seen = max_concurrent.load();
        while (now > seen && !max_concurrent.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(3ms);
        --concurrent;
        return i;
      }));
    }
    group.wait();
    for (int i = 0; i < 24; ++i) EXPECT_EQ(handles[i].wait(), i);
    EXPECT_LE(max_concurrent.load(), static_cast<int>(limit)) << "limit " << limit;
    EXPECT_GE(max_concurrent.load(), 1);
  }
}

TEST(BoundedGroup, CancelStopsRunningJobsAndDropsQueuedOnes) {
  Runtime runtime;
  BoundedGroup group(2, runtime);
  std::atomic<int> started{0};
  std::vector<TaskHandle<bool>> handles;
  for (int i = 0; i < 6; ++i) {
    handles.push_back(group.spawn([&](const CancellationToken& token) {
      ++started;
      return token.wait_for(std::chrono::hours(1));
    }));
  }
  auto until = std::chrono::steady_clock::now() + kLong;
  while (started < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  group.cancel();
  EXPECT_TRUE(group.wait_for(kLong));
  EXPECT_EQ(started.load(), 2);
  int cancelled_running = 0;
  int never_started = 0;
  for (auto& handle : handles) {
    auto result = handle.wait();
    if (result) {
      EXPECT_TRUE(*result);
      ++cancelled_running;
    } else {
      EXPECT_EQ(result.error(), kTaskNotStarted);
      ++never_started;
    }
  }
  EXPECT_EQ(cancelled_running, 2);
  EXPECT_EQ(never_started, 4);

  auto late = group.spawn([] { return true; });
  EXPECT_FALSE(late.wait()) << "a cancelled group starts nothing new";
}

TEST(Channel, BoundedTrySendAndCloseSemantics) {
  Channel<std::string> channel(2);
  std::string first = "a";
  EXPECT_EQ(channel.try_send(std::move(first)), SendStatus::Sent);
  EXPECT_EQ(channel.try_send(std::string("b")), SendStatus::Sent);
  std::string kept = "c";
  EXPECT_EQ(channel.try_send(std::move(kept)), SendStatus::Full);
  EXPECT_EQ(kept, "c") << "a refused value is left with the caller";

  channel.close();
  EXPECT_EQ(channel.try_send(std::string("d")), SendStatus::Closed);
  EXPECT_EQ(channel.send(std::string("d")), SendStatus::Closed);
  EXPECT_EQ(channel.recv(), "a") << "values sent before close are still delivered";
  EXPECT_EQ(channel.recv_for(1ms), "b");
  EXPECT_EQ(channel.recv(), std::nullopt);
  EXPECT_EQ(channel.recv_for(1ms), std::nullopt);
}

TEST(Channel, CloseWakesBlockedReceiversAndSenders) {
  Channel<int> channel(1);
  ASSERT_EQ(channel.send(1), SendStatus::Sent);
  std::atomic<int> blocked_send_result{-1};
  std::thread sender([&] { blocked_send_result = static_cast<int>(channel.send(2)); });
  Channel<int> empty;
  std::optional<int> received = 99;
  std::thread receiver([&] { received = empty.recv(); });
  std::this_thread::sleep_for(20ms);
  channel.close();
  empty.close();
  sender.join();
  receiver.join();
  EXPECT_EQ(blocked_send_result.load(), static_cast<int>(SendStatus::Closed));
  EXPECT_EQ(received, std::nullopt);
}

TEST(Channel, ManyProducersAndConsumersLoseNothing) {
  Channel<int> channel(4);
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 500;
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 1; i <= kPerProducer; ++i) channel.send(p * kPerProducer + i);
    });
  }
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      while (auto value = channel.recv()) {
        sum += *value;
        ++count;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  channel.close();
  for (auto& thread : consumers) thread.join();
  constexpr int kTotal = kProducers * kPerProducer;
  EXPECT_EQ(count.load(), kTotal);
  EXPECT_EQ(sum.load(), static_cast<long>(kTotal) * (kTotal + 1) / 2);
}

TEST(Channel, RecvAndSendEndOnCancellation) {
  Channel<int> channel(1);
  CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  EXPECT_EQ(channel.recv(token), std::nullopt);
  canceller.join();
  ASSERT_EQ(channel.send(1), SendStatus::Sent);
  EXPECT_EQ(channel.send(2, token), SendStatus::Cancelled);
  EXPECT_EQ(channel.size(), 1u);
}

}  // namespace
}  // namespace zentova::core
