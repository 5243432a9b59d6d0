#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/runtime/cancellation.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/task.hpp"

namespace zentova::core {

struct RuntimeOptions {
  // Threads serving the event loop (timers, sockets, short tasks); 0 picks 2..4 by core count.
  std::size_t io_threads = 0;
  // The blocking pool grows on demand up to this many threads; idle ones leave after a while.
  std::size_t max_blocking_threads = 512;
  std::chrono::milliseconds blocking_idle_timeout{10'000};
  // How long shutdown waits for running tasks to notice their cancelled tokens.
  std::chrono::milliseconds shutdown_grace{2'000};
};

// The process-wide thread pools. Tasks get a token that is a child of the runtime's own, so
// shutdown cancels every task; tasks that never started report kTaskNotStarted.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Created on first use and shut down at normal process exit.
  static Runtime& global();

  // Short, non-blocking work on the event-loop threads. `fn` is callable with no arguments or
  // with `const CancellationToken&`.
  template <class F>
  auto spawn(F&& fn) -> TaskHandle<detail::TaskReturnT<F>> {
    auto [handle, job] = detail::make_task(std::forward<F>(fn), token().child());
    post(std::move(job));
    return handle;
  }

  // Work that blocks (files, SQLite, child processes, HTTP) on the blocking pool.
  template <class F>
  auto spawn_blocking(F&& fn) -> TaskHandle<detail::TaskReturnT<F>> {
    auto [handle, job] = detail::make_task(std::forward<F>(fn), token().child());
    post_blocking(std::move(job));
    return handle;
  }

  // Fire-and-forget forms. After shutdown the job is dropped without running; returns false.
  bool post(std::function<void()> job);
  bool post_blocking(std::function<void()> job);

  // Cancels the root token, stops the pools and joins their threads (waiting at most
  // shutdown_grace for tasks still running). Idempotent.
  void shutdown();
  bool is_shut_down() const;

  // Cancelled at shutdown.
  CancellationToken token() const;

  std::size_t io_thread_count() const;
  std::size_t blocking_thread_count() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// True on a thread that serves a runtime's event loop, where blocking work must not run.
bool on_event_loop_thread();

struct IntervalOptions {
  // Run the first tick right away instead of after one period.
  bool run_immediately = false;
};

// Calls `tick` every `period` on the blocking pool. A tick that comes due while the previous
// one still runs is skipped, never queued. Exceptions from a tick are caught and kept in
// last_error(); the loop goes on.
class IntervalTask {
 public:
  using Tick = std::function<void(const CancellationToken&)>;

  IntervalTask(std::chrono::milliseconds period, Tick tick, IntervalOptions options = {},
               Runtime& runtime = Runtime::global());
  ~IntervalTask();
  IntervalTask(const IntervalTask&) = delete;
  IntervalTask& operator=(const IntervalTask&) = delete;

  // Cancels the tick's token, stops the timer and waits for a running tick to return (unless
  // called from inside the tick itself).
  void stop();

  std::uint64_t ticks_run() const;
  std::uint64_t ticks_skipped() const;
  std::string last_error() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Runs jobs on the blocking pool with at most `max_parallel` of them at once; the rest wait in
// order. Destroying the group cancels it and waits for running jobs.
class BoundedGroup {
 public:
  explicit BoundedGroup(std::size_t max_parallel, Runtime& runtime = Runtime::global(),
                        const CancellationToken& parent = CancellationToken());
  ~BoundedGroup();
  BoundedGroup(const BoundedGroup&) = delete;
  BoundedGroup& operator=(const BoundedGroup&) = delete;

  template <class F>
  auto spawn(F&& fn) -> TaskHandle<detail::TaskReturnT<F>> {
    auto [handle, job] = detail::make_task(std::forward<F>(fn), token().child());
    enqueue(std::move(job));
    return handle;
  }

  // Blocks until every job added so far has ended.
  void wait();
  // false when jobs are still running after `timeout`.
  bool wait_for(std::chrono::nanoseconds timeout);

  // Cancels the running jobs' tokens; jobs not started yet end with kTaskNotStarted.
  void cancel();
  CancellationToken token() const;
  std::size_t max_parallel() const;

  struct State;

 private:
  void enqueue(std::function<void()> job);
  std::shared_ptr<State> state_;
};

}  // namespace zentova::core
