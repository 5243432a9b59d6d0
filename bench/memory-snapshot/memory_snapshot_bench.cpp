// The memory backend snapshot the window loads, over generated workspaces.
//
// Build/N: one full build of the snapshot (listing, flat entries, wiki pages, atlas, index and
//   the compact JSON) at N pages of about 3 KB (goal at 2,000 pages: 1.5 s).
// CachedGet: get_memory_snapshot while nothing changed, at 2,000 pages (goal: 50 ms).
// PeakRss: 10,000 pages of about 20 KB; the process's peak resident memory over one build plus
//   one serve, against the size of the snapshot's JSON (goal: at most 3 times), for the first
//   build of the process and for a later one.
// PeakRssOfReads: the peak growth of each facade read a build makes, alone.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_snapshot.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"

namespace {

namespace ms = zentova::app::memory_service;
namespace testsupport = zentova::testsupport;

struct BenchHome {
  std::filesystem::path dir;
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// One home per corpus shape; HOME points at the one in use (the facade follows HOME).
void use_home(std::size_t pages, std::size_t body_bytes) {
  static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<BenchHome>> homes;
  auto& slot = homes[{pages, body_bytes}];
  if (!slot) {
    slot = std::make_unique<BenchHome>();
    char tmpl[] = "/tmp/zentova-memory-snapshot-bench-XXXXXX";
    slot->dir = ::mkdtemp(tmpl);
    testsupport::MemoryCorpusOptions options;
    options.pages = pages;
    options.body_bytes = body_bytes;
    testsupport::generate_memory_corpus(slot->dir / ".zentova" / "zentova_memory", options);
  }
  ::setenv("HOME", slot->dir.c_str(), 1);
  ::setenv("ZENTOVA_LOG_PATH", (slot->dir / "bench.log").c_str(), 1);
  ms::clear_memory_snapshot_cache();
}

// VmHWM of this process in bytes; reset_peak() starts a new measurement.
std::uint64_t peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Build(benchmark::State& state) {
  use_home(static_cast<std::size_t>(state.range(0)), 2400);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto built = ms::build_memory_snapshot_payload();
    if (!built) {
      state.SkipWithError(built.error().c_str());
      break;
    }
    bytes = (*built)->json.size();
  }
  state.counters["json_mb"] = static_cast<double>(bytes) / 1e6;
  // The facade reads the build makes, each alone.
  auto& service = ms::memory_service();
  const auto time_ms = [](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(call());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  state.counters["prompt_context_ms"] = time_ms([&] { return service.get_prompt_context(15); });
  state.counters["page_details_ms"] =
      time_ms([&] { return service.list_page_details(zentova::memory::PageListOptions{}); });
  state.counters["mounts_ms"] = time_ms([&] { return service.list_mounts(); });
  state.counters["folders_ms"] = time_ms([&] { return service.list_folders(); });
  state.counters["index_ms"] = time_ms([&] { return ms::memory_index_snapshot(service, 0); });
}
BENCHMARK(Build)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void CachedGet(benchmark::State& state) {
  use_home(2'000, 2400);
  if (!ms::get_memory_snapshot()) state.SkipWithError("the first build failed");
  for (auto _ : state) {
    auto served = ms::get_memory_snapshot();
    // What the IPC reply carries: one copy of the cached text.
    std::string reply = (*served)->json;
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(CachedGet)->Unit(benchmark::kMillisecond);

void PeakRss(benchmark::State& state) {
  use_home(10'000, 20'000);
  bool cold = true;
  for (auto _ : state) {
    ms::clear_memory_snapshot_cache();
    ms::memory_service().mark_changed();
    reset_peak();
    const std::uint64_t before = peak_rss_bytes();
    auto served = ms::get_memory_snapshot();
    if (!served) {
      state.SkipWithError(served.error().c_str());
      break;
    }
    std::string reply = (*served)->json;
    benchmark::DoNotOptimize(reply);
    const std::uint64_t peak = peak_rss_bytes();
    const double json = static_cast<double>((*served)->json.size());
    // The first build also fills the process's lasting memory caches (the prompt context's
    // search); the second shows what every later rebuild costs.
    const std::string run = cold ? "cold_" : "warm_";
    cold = false;
    state.counters["json_mb"] = json / 1e6;
    state.counters[run + "peak_rss_mb"] = static_cast<double>(peak) / 1e6;
    state.counters[run + "growth_mb"] = static_cast<double>(peak - before) / 1e6;
    state.counters[run + "peak_over_json"] = static_cast<double>(peak) / json;
  }
}
BENCHMARK(PeakRss)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
