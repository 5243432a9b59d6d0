#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"

namespace zentova::core {

// What a task produced, or the text of the exception that ended it.
template <class T>
using TaskResult = Result<T, std::string>;

inline constexpr const char* kTaskNotStarted = "task was cancelled before it started";

namespace detail {

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<TaskResult<T>> result;
  bool taken = false;
  CancellationToken token;

  void finish(TaskResult<T> value) {
    {
      std::lock_guard lock(mutex);
      if (result || taken) return;
      result.emplace(std::move(value));
    }
    cv.notify_all();
  }
};

template <class F>
constexpr bool kTakesToken = std::is_invocable_v<std::decay_t<F>&, const CancellationToken&>;

template <class F>
struct TaskReturn {
  using type = std::invoke_result_t<std::decay_t<F>&>;
};

template <class F>
requires kTakesToken<F>
struct TaskReturn<F> {
  using type = std::invoke_result_t<std::decay_t<F>&, const CancellationToken&>;
};

template <class F>
using TaskReturnT = typename TaskReturn<F>::type;

std::string describe_current_exception();

// Owns the callable until it runs. If it is destroyed without having run (its pool shut down,
// its group was cancelled), the handle reports that instead of waiting forever.
template <class T, class F>
class TaskRunner {
 public:
  TaskRunner(std::shared_ptr<TaskState<T>> state, F fn)
      : state_(std::move(state)), fn_(std::move(fn)) {}
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner() {
    if (!ran_) state_->finish(tl::unexpected<std::string>(kTaskNotStarted));
  }

  void run() {
    if (ran_) return;
    ran_ = true;
    try {
      if constexpr (std::is_void_v<T>) {
        invoke();
        state_->finish({});
      } else {
        state_->finish(invoke());
      }
    } catch (...) {
      state_->finish(tl::unexpected<std::string>(describe_current_exception()));
    }
  }

 private:
  decltype(auto) invoke() {
    if constexpr (kTakesToken<F>) {
      return fn_(std::as_const(state_->token));
    } else {
      return fn_();
    }
  }

  std::shared_ptr<TaskState<T>> state_;
  F fn_;
  bool ran_ = false;
};

}  // namespace detail

// The result side of a spawned task. Copies refer to the same task; dropping every handle
// does not cancel the task (call cancel() for that).
template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  // Blocks until the task ends. A result that cannot be copied is handed out once; later
  // calls report that it was already taken.
  TaskResult<T> wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->result.has_value() || state_->taken; });
    return take(lock);
  }

  // std::nullopt when the task is still running after `timeout`.
  std::optional<TaskResult<T>> wait_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, timeout,
                             [&] { return state_->result.has_value() || state_->taken; })) {
      return std::nullopt;
    }
    return take(lock);
  }

  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value() || state_->taken;
  }

  // Asks the task to stop; the task sees it through its token.
  void cancel() const { state_->token.cancel(); }
  const CancellationToken& token() const { return state_->token; }

 private:
  TaskResult<T> take(std::unique_lock<std::mutex>&) {
    if constexpr (std::is_void_v<T> || std::is_copy_constructible_v<T>) {
      return *state_->result;
    } else {
      if (state_->taken) return tl::unexpected<std::string>("task result was already taken");
      state_->taken = true;
      TaskResult<T> out = std::move(*state_->result);
      state_->result.reset();
      return out;
    }
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

// Builds the shared state and a copyable job that runs `fn` once with `token`.
template <class F>
auto make_task(F&& fn, CancellationToken token)
    -> std::pair<TaskHandle<TaskReturnT<F>>, std::function<void()>> {
  using T = TaskReturnT<F>;
  auto state = std::make_shared<TaskState<T>>();
  state->token = std::move(token);
  auto runner = std::make_shared<TaskRunner<T, std::decay_t<F>>>(state, std::forward<F>(fn));
  return {TaskHandle<T>(std::move(state)), [runner] { runner->run(); }};
}

}  // namespace detail

}  // namespace zentova::core
