// Monitor queue draining, route list building and child route resolution, and the spawn
// registry's finish, eviction and wake-up.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <thread>

#include "desktop/application/subagent_spawn_service/subagent_spawn_service.hpp"
#include "desktop/infrastructure/agent_next_gen/acp_subagent/acp_subagent.hpp"
#include "desktop/infrastructure/agent_next_gen/runtime/subagent_runner.hpp"

namespace {

using namespace zentova;
namespace ang = infra::agent_next_gen;
namespace sss = app::subagent_spawn_service;
using Kind = agent::SubAgentMonitorEventKind;

constexpr int kQueuedEvents = 100'000;

void fill(ang::SubAgentTables& tables) {
  for (int i = 0; i < kQueuedEvents; ++i) {
    tables.push_monitor_event("call-" + std::to_string(i % 10), "worker", "m", std::nullopt,
                              Kind::MessageFromParent);
  }
}

void BM_MonitorTakeAll(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ang::SubAgentTables tables;
    fill(tables);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tables.take_monitor_events({}));
  }
}
BENCHMARK(BM_MonitorTakeAll)->Unit(benchmark::kMillisecond);

void BM_MonitorFiltered(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ang::SubAgentTables tables;
    fill(tables);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tables.take_monitor_events({std::string("call-3"), std::nullopt}));
  }
}
BENCHMARK(BM_MonitorFiltered)->Unit(benchmark::kMillisecond);

std::vector<agent::SubAgentModelRoute> build_routes() {
  std::vector<agent::SubAgentModelRoute> routes;
  for (int p = 0; p < 30; ++p) {
    for (int m = 0; m < 100; ++m) {
      ang::push_subagent_route(
          routes, {"provider-" + std::to_string(p), "Provider", "model-" + std::to_string(m),
                   "Model", m == 0, true, false, false});
    }
  }
  agent::sort_subagent_model_routes(routes);
  return routes;
}

void BM_RouteBuild30x100(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_routes());
}
BENCHMARK(BM_RouteBuild30x100)->Unit(benchmark::kMillisecond);

void BM_ResolveChildRoute3000(benchmark::State& state) {
  app::native_runtime::NextGenSubAgentRunnerParts parts;
  parts.routes = std::make_shared<const std::vector<agent::SubAgentModelRoute>>(build_routes());
  parts.provider_id = "provider-0";
  parts.model_id = "model-0";
  ang::NextGenSubAgentRunner runner(std::move(parts));
  agent::SubAgentRequest request;
  request.provider_id = "provider-0";  // the parent's own provider, its last listed model
  request.model_id = "model-99";
  for (auto _ : state) benchmark::DoNotOptimize(runner.resolve_child_route(request));
}
BENCHMARK(BM_ResolveChildRoute3000)->Unit(benchmark::kMicrosecond);

sss::SubAgentRunRecord running(int i) {
  sss::SubAgentRunRecord record;
  record.child_session_id = "c:subagent:" + std::to_string(i);
  return record;
}

void BM_RegistryFinishWith1000Running(benchmark::State& state) {
  auto registry = std::make_shared<sss::SubAgentSpawnService>();
  for (int i = 0; i < 1000; ++i) registry->add_run(running(i));
  int next = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    registry->add_run(running(next));
    state.ResumeTiming();
    registry->finish_run("c:subagent:" + std::to_string(next), sss::SubAgentRunStatus::Completed,
                         "done");
    ++next;
  }
}
BENCHMARK(BM_RegistryFinishWith1000Running)->Unit(benchmark::kMicrosecond);

// From finish_run to the waiter's return.
void BM_WakeUpAfterFinish(benchmark::State& state) {
  auto registry = std::make_shared<sss::SubAgentSpawnService>();
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "c:subagent:w" + std::to_string(next++);
    registry->add_run(running(next));
    sss::SubAgentRunRecord record = running(next);
    record.child_session_id = id;
    registry->add_run(record);
    auto notifier = registry->completion_notifier(id);
    const auto seen = notifier->generation();
    std::mutex mutex;
    std::condition_variable ready;
    bool waiting = false;
    std::chrono::steady_clock::time_point woke;
    std::thread waiter([&] {
      {
        std::lock_guard lock(mutex);
        waiting = true;
      }
      ready.notify_all();
      notifier->wait_past(seen, std::chrono::steady_clock::now() + std::chrono::seconds(10));
      woke = std::chrono::steady_clock::now();
    });
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return waiting; });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the waiter block
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    registry->finish_run(id, sss::SubAgentRunStatus::Completed, "done");
    state.PauseTiming();
    waiter.join();
    state.SetIterationTime(std::chrono::duration<double>(woke - start).count());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WakeUpAfterFinish)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("p99", [](const std::vector<double>& v) {
      auto sorted = v;
      std::sort(sorted.begin(), sorted.end());
      return sorted[static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
    });

}  // namespace
