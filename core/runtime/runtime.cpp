#include "core/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/runtime/runtime_asio.hpp"

namespace zentova::core {
namespace asio = boost::asio;

namespace {

// Calls a function when the last copy of it goes away, whether or not the job it travels
// with ever ran.
class OnRelease {
 public:
  explicit OnRelease(std::function<void()> fn) : fn_(std::move(fn)) {}
  OnRelease(const OnRelease&) = delete;
  OnRelease& operator=(const OnRelease&) = delete;
  ~OnRelease() { fn_(); }

 private:
  std::function<void()> fn_;
};

// Counts live threads of a pool so shutdown can wait for them with a deadline. The threads are
// detached and hold this state, so a thread that outlives the grace period touches nothing freed.
struct ThreadCounter {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t count = 0;

  void add() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void remove() {
    {
      std::lock_guard lock(mutex);
      --count;
    }
    cv.notify_all();
  }
  bool wait_zero_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return cv.wait_until(lock, deadline, [&] { return count == 0; });
  }
};

// Grows a thread whenever no idle thread can take a job, so blocking jobs that wait on each
// other cannot starve the pool; idle threads leave after a while.
class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
      : max_threads_(std::max<std::size_t>(1, max_threads)), idle_timeout_(idle_timeout) {}

  bool submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    if (queue_.size() <= idle_) {
      lock.unlock();
      work_.notify_one();
      return true;
    }
    if (threads_ < max_threads_) {
      ++threads_;
      counter_->add();
      lock.unlock();
      std::thread([self = shared_from_this()] { self->worker(); }).detach();
    }
    return true;
  }

  // Drops queued jobs (their handles report kTaskNotStarted) and waits for running ones.
  void stop(std::chrono::steady_clock::time_point deadline) {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
    }
    work_.notify_all();
    dropped.clear();
    counter_->wait_zero_until(deadline);
  }

  std::size_t thread_count() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty() && !stopping_) {
        ++idle_;
        bool woke =
            work_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woke) break;
      }
      if (queue_.empty()) break;  // stopping
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // captured state is released outside the lock
      lock.lock();
    }
    --threads_;
    lock.unlock();
    counter_->remove();
  }

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  std::shared_ptr<ThreadCounter> counter_ = std::make_shared<ThreadCounter>();
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
  bool stopping_ = false;
};

thread_local bool t_on_event_loop = false;

std::size_t default_io_threads() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores / 2, 2, 4);
}

}  // namespace

struct Runtime::Impl {
  RuntimeOptions options;
  CancellationToken root;
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::shared_ptr<ThreadCounter> io_counter = std::make_shared<ThreadCounter>();
  std::size_t io_threads = 0;
  std::shared_ptr<BlockingPool> blocking;
  std::atomic<bool> shut_down{false};
  std::mutex shutdown_mutex;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  impl_->blocking =
      std::make_shared<BlockingPool>(options.max_blocking_threads, options.blocking_idle_timeout);
  impl_->guard.emplace(impl_->io->get_executor());
  impl_->io_threads = options.io_threads != 0 ? options.io_threads : default_io_threads();
  for (std::size_t i = 0; i < impl_->io_threads; ++i) {
    impl_->io_counter->add();
    std::thread([io = impl_->io, counter = impl_->io_counter] {
      t_on_event_loop = true;
      for (;;) {
        try {
          io->run();
          break;
        } catch (...) {
          // A posted job threw; the loop keeps serving the others.
        }
      }
      counter->remove();
    }).detach();
  }
}

Runtime::~Runtime() { shutdown(); }

bool on_event_loop_thread() { return t_on_event_loop; }

Runtime& Runtime::global() {
  // Never destroyed: objects torn down after exit handlers may still post to it (and get a
  // dropped job instead of a dangling runtime).
  static Runtime* instance = [] {
    auto* runtime = new Runtime();
    std::atexit([] { Runtime::global().shutdown(); });
    return runtime;
  }();
  return *instance;
}

bool Runtime::post(std::function<void()> job) {
  if (impl_->shut_down.load()) return false;
  asio::post(*impl_->io, std::move(job));
  return true;
}

bool Runtime::post_blocking(std::function<void()> job) {
  if (impl_->shut_down.load()) return false;
  return impl_->blocking->submit(std::move(job));
}

void Runtime::shutdown() {
  std::lock_guard lock(impl_->shutdown_mutex);
  if (impl_->shut_down.exchange(true)) return;
  impl_->root.cancel();
  auto deadline = std::chrono::steady_clock::now() + impl_->options.shutdown_grace;
  impl_->blocking->stop(deadline);
  // Let the event loop finish what is queued (tasks see their cancelled tokens), then stop it.
  impl_->guard.reset();
  if (!impl_->io_counter->wait_zero_until(deadline)) {
    impl_->io->stop();
    impl_->io_counter->wait_zero_until(std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(200));
  }
}

bool Runtime::is_shut_down() const { return impl_->shut_down.load(); }

CancellationToken Runtime::token() const { return impl_->root; }

std::size_t Runtime::io_thread_count() const { return impl_->io_threads; }

std::size_t Runtime::blocking_thread_count() const { return impl_->blocking->thread_count(); }

asio::io_context& io_context(Runtime& runtime) { return *runtime.impl().io; }

// ---------------------------------------------------------------------------------------------

struct IntervalTask::State : std::enable_shared_from_this<IntervalTask::State> {
  State(Runtime& rt, std::chrono::milliseconds every, Tick fn)
      : runtime(&rt),
        period(std::max(every, std::chrono::milliseconds(1))),
        tick(std::move(fn)),
        token(rt.token().child()),
        strand(asio::make_strand(io_context(rt))),
        timer(strand) {}

  void schedule() {
    timer.expires_at(next);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->on_timer();
    });
  }

  void on_timer() {
    {
      std::lock_guard lock(mutex);
      if (stopped || token.is_cancelled()) return;
      if (running) {
        ++skipped;
      } else {
        running = true;
        auto done = std::make_shared<OnRelease>([self = shared_from_this()] {
          {
            std::lock_guard lock(self->mutex);
            self->running = false;
            self->tick_thread = {};
          }
          self->idle.notify_all();
        });
        runtime->post_blocking([self = shared_from_this(), done] { self->run_tick(); });
      }
    }
    next += period;
    auto now = std::chrono::steady_clock::now();
    if (next <= now) next = now + period;
    schedule();
  }

  void run_tick() {
    {
      std::lock_guard lock(mutex);
      tick_thread = std::this_thread::get_id();
    }
    ++ran;
    try {
      tick(token);
    } catch (...) {
      std::string text = detail::describe_current_exception();
      std::lock_guard lock(mutex);
      error = std::move(text);
    }
  }

  void cancel_timer() {
    asio::post(strand, [self = shared_from_this()] { self->timer.cancel(); });
  }

  Runtime* runtime;
  std::chrono::milliseconds period;
  Tick tick;
  CancellationToken token;
  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  std::chrono::steady_clock::time_point next;

  mutable std::mutex mutex;
  std::condition_variable idle;
  bool running = false;
  bool stopped = false;
  std::thread::id tick_thread;
  std::string error;
  std::atomic<std::uint64_t> ran{0};
  std::atomic<std::uint64_t> skipped{0};
  CancelRegistration on_shutdown;
};

IntervalTask::IntervalTask(std::chrono::milliseconds period, Tick tick, IntervalOptions options,
                           Runtime& runtime)
    : state_(std::make_shared<State>(runtime, period, std::move(tick))) {
  auto now = std::chrono::steady_clock::now();
  state_->next = options.run_immediately ? now : now + state_->period;
  std::weak_ptr<State> weak = state_;
  // A runtime shutdown must not wait for a far-off timer.
  state_->on_shutdown = state_->token.on_cancel([weak] {
    if (auto state = weak.lock()) state->cancel_timer();
  });
  asio::post(state_->strand, [state = state_] { state->schedule(); });
}

IntervalTask::~IntervalTask() { stop(); }

void IntervalTask::stop() {
  std::unique_lock lock(state_->mutex);
  if (!state_->stopped) {
    state_->stopped = true;
    lock.unlock();
    state_->token.cancel();
    state_->cancel_timer();
    lock.lock();
  }
  if (state_->tick_thread == std::this_thread::get_id()) return;
  state_->idle.wait(lock, [&] { return !state_->running; });
}

std::uint64_t IntervalTask::ticks_run() const { return state_->ran.load(); }
std::uint64_t IntervalTask::ticks_skipped() const { return state_->skipped.load(); }
std::string IntervalTask::last_error() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

// ---------------------------------------------------------------------------------------------

struct BoundedGroup::State : std::enable_shared_from_this<BoundedGroup::State> {
  Runtime* runtime;
  std::size_t max_parallel;
  CancellationToken token;
  std::mutex mutex;
  std::condition_variable all_done;
  std::deque<std::function<void()>> pending;
  std::size_t running = 0;
  std::size_t outstanding = 0;

  void launch(std::function<void()> job) {
    auto done = std::make_shared<OnRelease>([self = shared_from_this()] { self->finished(); });
    runtime->post_blocking([job = std::move(job), done] { job(); });
  }

  void finished() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex);
      --running;
      --outstanding;
      if (!pending.empty() && !token.is_cancelled()) {
        next = std::move(pending.front());
        pending.pop_front();
        ++running;
      }
    }
    all_done.notify_all();
    if (next) launch(std::move(next));
  }
};

BoundedGroup::BoundedGroup(std::size_t max_parallel, Runtime& runtime,
                           const CancellationToken& parent)
    : state_(std::make_shared<State>()) {
  state_->runtime = &runtime;
  state_->max_parallel = std::max<std::size_t>(1, max_parallel);
  state_->token = parent.child();
}

BoundedGroup::~BoundedGroup() {
  cancel();
  wait();
}

void BoundedGroup::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    // A job added after cancel() is dropped here, so its handle reports it never started.
    if (state_->token.is_cancelled()) return;
    ++state_->outstanding;
    if (state_->running >= state_->max_parallel) {
      state_->pending.push_back(std::move(job));
      return;
    }
    ++state_->running;
  }
  state_->launch(std::move(job));
}

void BoundedGroup::wait() {
  std::unique_lock lock(state_->mutex);
  state_->all_done.wait(lock, [&] { return state_->outstanding == 0; });
}

bool BoundedGroup::wait_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->all_done.wait_for(lock, timeout, [&] { return state_->outstanding == 0; });
}

void BoundedGroup::cancel() {
  std::deque<std::function<void()>> dropped;
  state_->token.cancel();
  {
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->pending);
    state_->outstanding -= dropped.size();
  }
  state_->all_done.notify_all();
  dropped.clear();
}

CancellationToken BoundedGroup::token() const { return state_->token; }

std::size_t BoundedGroup::max_parallel() const { return state_->max_parallel; }

}  // namespace zentova::core
