#include "modules/zentova-memory/model/memory_workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zentova::memory {
namespace {

struct Job {
  std::size_t count = 0;
  std::size_t grain = 1;
  const std::function<void(std::size_t, std::size_t)>* f = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // items finished, under `mutex`
  std::exception_ptr error;

  // Runs stretches until none is left; false when there was none to take.
  bool work() {
    bool took = false;
    for (;;) {
      const std::size_t begin = next.fetch_add(grain);
      if (begin >= count) return took;
      took = true;
      const std::size_t end = std::min(count, begin + grain);
      std::exception_ptr failure;
      try {
        (*f)(begin, end);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (failure && !error) error = failure;
      done += end - begin;
      if (done == count) finished.notify_all();
    }
  }
};

class Workers {
 public:
  Workers() {
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    for (std::size_t i = 1; i < threads; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  std::size_t size() const { return threads_.size() + 1; }

  void run(const std::shared_ptr<Job>& job) {
    if (!threads_.empty()) {
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
      }
      wake_.notify_all();
    }
    job->work();
    {
      std::unique_lock lock(job->mutex);
      job->finished.wait(lock, [&] { return job->done == job->count; });
    }
    if (!threads_.empty()) {
      std::lock_guard lock(mutex_);
      const auto at = std::find(jobs_.begin(), jobs_.end(), job);
      if (at != jobs_.end()) jobs_.erase(at);
    }
  }

 private:
  void loop() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = jobs_.front();
        // Every stretch is taken: the job leaves the queue, its owner waits for the rest.
        if (job->next.load() >= job->count) {
          jobs_.pop_front();
          continue;
        }
      }
      job->work();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

Workers& workers() {
  static Workers shared;
  return shared;
}

}  // namespace

std::size_t search_threads() { return workers().size(); }

void run_in_stretches(std::size_t count, std::size_t grain,
                      const std::function<void(std::size_t, std::size_t)>& f) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  if (count <= grain) {
    f(0, count);
    return;
  }
  auto job = std::make_shared<Job>();
  job->count = count;
  job->grain = grain;
  job->f = &f;
  workers().run(job);
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace zentova::memory
