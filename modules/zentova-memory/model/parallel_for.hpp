#pragma once

// Runs f(i) for i in [0, count) on the calling thread and up to seven more, started for the call,
// so code below the search's shared workers (loading, relation resolution) can spread its work.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace zentova::memory {

// `per_thread`: items below which one more thread is not worth starting.
template <class F>
void parallel_for(std::size_t count, std::size_t per_thread, F&& f) {
  const std::size_t threads = std::clamp<std::size_t>(
      std::min<std::size_t>(std::thread::hardware_concurrency(),
                            count / std::max<std::size_t>(per_thread, 1) + 1),
      1, 8);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) f(i);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
}

}  // namespace zentova::memory
