// The shared search threads: every item done exactly once, failures passed back to the caller,
// and searches on many threads at once sharing the workers without waiting on each other.

#include "modules/zentova-memory/model/memory_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zentova::memory {
namespace {

TEST(SearchWorkers, EveryItemOnceForAnyCountAndStretch) {
  struct Case {
    std::size_t count;
    std::size_t grain;
  };
  for (const Case c : {Case{0, 4}, Case{1, 1}, Case{5, 0}, Case{7, 8}, Case{1000, 3},
                       Case{4096, 256}, Case{10007, 16}}) {
    std::vector<std::atomic<int>> hits(c.count);
    run_in_stretches(c.count, c.grain, [&](std::size_t begin, std::size_t end) {
      ASSERT_LE(begin, end);
      ASSERT_LE(end, c.count);
      for (std::size_t i = begin; i < end; ++i) ++hits[i];
    });
    for (std::size_t i = 0; i < c.count; ++i)
      ASSERT_EQ(hits[i].load(), 1) << "item " << i << " of " << c.count << ", grain " << c.grain;
  }
}

TEST(SearchWorkers, AFailureReachesTheCallerAndTheWorkersStayUsable) {
  EXPECT_THROW(run_in_stretches(1000, 10,
                                [](std::size_t begin, std::size_t) {
                                  if (begin == 500) throw std::runtime_error("page failed");
                                }),
               std::runtime_error);
  std::atomic<std::size_t> done{0};
  run_in_stretches(1000, 10, [&](std::size_t begin, std::size_t end) { done += end - begin; });
  EXPECT_EQ(done.load(), 1000u);
}

TEST(SearchWorkers, ManyCallersAtOnceAndNestedCallsFinish) {
  // More callers than workers, each also calling again from inside its stretches (as a search
  // does when one step runs inside another): the caller's own help always finishes its work.
  std::vector<std::thread> callers;
  std::atomic<std::size_t> total{0};
  for (int t = 0; t < 12; ++t) {
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        run_in_stretches(64, 4, [&](std::size_t begin, std::size_t end) {
          run_in_stretches(end - begin, 1, [&](std::size_t b, std::size_t e) { total += e - b; });
        });
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(total.load(), 12u * 20u * 64u);
}

}  // namespace
}  // namespace zentova::memory
