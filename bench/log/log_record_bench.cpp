// Cost of Logger::record for callers while the database writer is stalled: the hand-off must
// never block, so a full queue only drops entries.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/log/log_sink.hpp"
#include "core/log/logger.hpp"

namespace {

using zentova::core::Logger;

struct StalledWriter {
  std::string dir;
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;

  StalledWriter() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zentova-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ::setenv("APP_LOG_SQLITE_PATH", (dir + "/app-logs.sqlite").c_str(), 1);
    ::setenv("ZENTOVA_LOG_PATH", (dir + "/zentova.log").c_str(), 1);
    ::setenv("APP_LOGGER_FORWARD_TO_TRACING", "0", 1);
    // The writer blocks in its first flush and never drains the queue again.
    zentova::core::set_log_sink_before_flush_hook([this] {
      std::unique_lock lock(mutex);
      cv.wait(lock, [this] { return released; });
    });
    Logger logger;
    for (std::size_t i = 0; i < zentova::core::LOG_QUEUE_CAPACITY + 200; ++i) {
      logger.record("INFO", "fill " + std::to_string(i));
    }
  }
  ~StalledWriter() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
    std::filesystem::remove_all(dir);
  }
};

StalledWriter& stalled_writer() {
  static StalledWriter writer;
  return writer;
}

// Text log plus the (full) queue: what every caller pays.
void BM_RecordWhileWriterStalled(benchmark::State& state) {
  stalled_writer();
  const Logger logger;
  const std::string message = "[agent] tool call finished: read_file path=/home/user/project/x.cpp";
  for (auto _ : state) logger.record("INFO", message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordWhileWriterStalled)->Threads(1)->Threads(8)->UseRealTime();

// The text log can't be opened (missing folder): the cost of level, trim, time stamp and the
// non-blocking hand-off alone.
void BM_RecordQueueOnlyWhileWriterStalled(benchmark::State& state) {
  stalled_writer();
  const Logger logger(stalled_writer().dir + "/missing-folder/zentova.log");
  const std::string message = "[agent] tool call finished: read_file path=/home/user/project/x.cpp";
  for (auto _ : state) logger.record("WARN", message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordQueueOnlyWhileWriterStalled)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
