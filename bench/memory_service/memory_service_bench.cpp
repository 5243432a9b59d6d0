// The memory facade as the agent and the chat prompt meet it, over generated workspaces of
// pages of about 2 KB (ZENTOVA_MEMORY_BENCH_PAGES overrides the recall's 10,000 pages).
//
// RecallTool: the whole "memory_recall" tool warm (configuration, workspace, pack, folder
//   filter, text) per corpus query, with one load_all_pages and the search alone beside it and
//   their shares.
// PromptSource: one chat prompt's memory section trying 15, 14, ..., 1 entries through the
//   facade's prompt source, against one load_all_pages (the goal: at most 1.2 times).
// CachedConfig: config() when the settings file did not change.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_recall.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"

namespace {

namespace ms = zentova::app::memory_service;
namespace testsupport = zentova::testsupport;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One home per page count with the corpus as its default memory root; HOME points at the one in
// use (the facade's configuration follows HOME).
struct BenchHome {
  std::filesystem::path dir;
  testsupport::MemoryCorpus corpus;
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

BenchHome& bench_home(std::size_t pages) {
  static std::map<std::size_t, std::unique_ptr<BenchHome>> homes;
  auto& slot = homes[pages];
  if (!slot) {
    slot = std::make_unique<BenchHome>();
    char tmpl[] = "/tmp/zentova-memory-service-bench-XXXXXX";
    slot->dir = ::mkdtemp(tmpl);
    testsupport::MemoryCorpusOptions options;
    options.pages = pages;
    options.body_bytes = 1500;
    slot->corpus =
        testsupport::generate_memory_corpus(slot->dir / ".zentova" / "zentova_memory", options);
  }
  ::setenv("HOME", slot->dir.c_str(), 1);
  ::setenv("ZENTOVA_LOG_PATH", (slot->dir / "bench.log").c_str(), 1);
  return *slot;
}

std::size_t recall_pages() {
  if (const char* v = std::getenv("ZENTOVA_MEMORY_BENCH_PAGES")) return std::stoul(v);
  return 10'000;
}

double one_load_ms() {
  auto ws = ms::memory_service().workspace();
  const auto start = Clock::now();
  auto loaded = ws->load_all_pages();
  benchmark::DoNotOptimize(loaded);
  return ms_since(start);
}

void RecallTool(benchmark::State& state) {
  auto& home = bench_home(recall_pages());
  auto& service = ms::memory_service();
  std::vector<std::string> queries;
  for (const auto& q : home.corpus.queries) queries.push_back(q.query);
  service.recall_for_tool({{"query", queries.front()}});  // warm the search snapshot
  std::vector<double> times;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto out = service.recall_for_tool({{"query", queries[i++ % queries.size()]}});
    benchmark::DoNotOptimize(out);
    times.push_back(ms_since(start));
  }
  std::vector<double> searches;
  for (std::size_t q = 0; q < std::min<std::size_t>(queries.size(), 30); ++q) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(service.search_pages(queries[q], 10));
    searches.push_back(ms_since(start));
  }
  const double load = one_load_ms();
  state.counters["search_ms_p50"] = median(searches);
  state.counters["search_share_pct"] = 100.0 * median(searches) / std::max(median(times), 1e-9);
  state.counters["pages"] = static_cast<double>(home.corpus.pages.size());
  state.counters["recall_ms_p50"] = median(times);
  state.counters["load_all_pages_ms"] = load;
  state.counters["load_share_pct"] = 100.0 * load / std::max(median(times), 1e-9);
}
BENCHMARK(RecallTool)->Unit(benchmark::kMillisecond)->Iterations(30);

void PromptSource(benchmark::State& state) {
  bench_home(static_cast<std::size_t>(state.range(0)));
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto source = ms::memory_prompt_source();
    for (std::size_t n = 15; n >= 1; --n) benchmark::DoNotOptimize(source(n));
    times.push_back(ms_since(start));
  }
  std::vector<double> loads;
  for (int i = 0; i < 5; ++i) loads.push_back(one_load_ms());
  state.counters["every_n_ms_p50"] = median(times);
  state.counters["load_all_pages_ms"] = median(loads);
  state.counters["ratio_to_load"] = median(times) / std::max(median(loads), 1e-9);
}
BENCHMARK(PromptSource)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);

void CachedConfig(benchmark::State& state) {
  bench_home(2'000);
  auto& service = ms::memory_service();
  benchmark::DoNotOptimize(service.config());
  for (auto _ : state) benchmark::DoNotOptimize(service.config());
}
BENCHMARK(CachedConfig)->Unit(benchmark::kMicrosecond);

}  // namespace
