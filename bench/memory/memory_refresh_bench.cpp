// The search snapshot's own costs over generated workspaces (about 3 KB a page):
//
// OneChangeRefresh/N: one page rewritten, then the next search (the snapshot brought up to date
//   and the search run), at N pages; goal at 10,000 pages: 250 ms.
// FirstBuild/N: a first load through the load cache (relations resolved) and the first snapshot
//   built over it, timed apart (counters load_ms and index_ms).
// FreshProbe: the probe executable in a fresh process at 10,000 pages: `search` against `mounts`
//   (which loads every page and prints the mount rows), back to back; goal: search within
//   300 ms of mounts.
// Memory/N: where the heap goes: growth over a cached load (pages, their file entries, the
//   relation lookups) and over the snapshot built on it (the index), against the page files'
//   bytes (goal for both together: 4 times).
// ZENTOVA_MEMORY_BENCH_KEEP=1 keeps the generated folders.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "core/process/process.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "modules/zentova-memory/search/search_corpus.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"

namespace {

using namespace zentova::memory;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct BenchCorpus {
  std::filesystem::path dir;
  zentova::testsupport::MemoryCorpus corpus;
  WorkspaceConfig config;
  explicit BenchCorpus(std::size_t pages) {
    char tmpl[] = "/tmp/zentova-memory-refresh-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    corpus =
        zentova::testsupport::generate_memory_corpus(dir / "root", {.pages = pages, .seed = 11});
    config.root = dir / "root";
    // Files written within 2 s of a look are read again on the next one; let them age.
    ::sleep(3);
  }
  ~BenchCorpus() {
    const char* keep = std::getenv("ZENTOVA_MEMORY_BENCH_KEEP");
    if (keep != nullptr && std::string(keep) == "1") {
      std::printf("kept %s\n", dir.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

BenchCorpus& corpus_of(std::size_t pages) {
  static std::map<std::size_t, std::unique_ptr<BenchCorpus>> corpora;
  auto& slot = corpora[pages];
  if (!slot) slot = std::make_unique<BenchCorpus>(pages);
  return *slot;
}

void OneChangeRefresh(benchmark::State& state) {
  const auto pages = static_cast<std::size_t>(state.range(0));
  BenchCorpus& bench = corpus_of(pages);
  auto workspace = MemoryWorkspace::create(bench.config);
  if (!workspace || !current_search_snapshot(*workspace)) {
    state.SkipWithError("no workspace");
    return;
  }
  const std::string query = bench.corpus.queries.front().query;
  std::size_t round = 0;
  double refresh_ms = 0;
  double warm_ms = 0;
  for (auto _ : state) {
    const auto& page = bench.corpus.pages[(round * 7919) % bench.corpus.pages.size()];
    std::ofstream(page.path, std::ios::app) << "\nAdded line " << round++ << ".\n";
    const auto start = Clock::now();
    auto results = search_memory(*workspace, query, 10);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!results) state.SkipWithError(results.error().message().c_str());
    benchmark::DoNotOptimize(results);
    // Apart: the refresh alone, and the same search once more on the new snapshot.
    std::ofstream(page.path, std::ios::app) << "\nAdded line " << round++ << ".\n";
    auto at = Clock::now();
    benchmark::DoNotOptimize(current_search_snapshot(*workspace));
    refresh_ms += ms_since(at);
    benchmark::DoNotOptimize(search_memory(*workspace, query, 10));
    at = Clock::now();
    benchmark::DoNotOptimize(search_memory(*workspace, query, 10));
    warm_ms += ms_since(at);
  }
  state.counters["refresh_ms"] = refresh_ms / static_cast<double>(state.iterations());
  state.counters["warm_search_ms"] = warm_ms / static_cast<double>(state.iterations());
}
BENCHMARK(OneChangeRefresh)
    ->Arg(1'000)
    ->Arg(10'000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void FirstBuild(benchmark::State& state) {
  const auto pages = static_cast<std::size_t>(state.range(0));
  BenchCorpus& bench = corpus_of(pages);
  auto workspace = MemoryWorkspace::create(bench.config);
  double load_ms = 0;
  double index_ms = 0;
  for (auto _ : state) {
    PageFileCache cache;
    auto start = Clock::now();
    if (!workspace->load_all_pages(cache)) state.SkipWithError("load failed");
    load_ms = ms_since(start);
    start = Clock::now();
    auto corpus = SearchCorpus::build(
        std::shared_ptr<const std::vector<WikiPage>>(cache.loaded, &cache.loaded->pages), false);
    index_ms = ms_since(start);
    benchmark::DoNotOptimize(corpus);
  }
  state.counters["load_ms"] = load_ms;
  state.counters["index_ms"] = index_ms;
}
BENCHMARK(FirstBuild)->Arg(10'000)->Iterations(3)->Unit(benchmark::kMillisecond);

void Memory(benchmark::State& state) {
  const auto pages = static_cast<std::size_t>(state.range(0));
  BenchCorpus& bench = corpus_of(pages);
  auto workspace = MemoryWorkspace::create(bench.config);
  const auto heap = [] { return static_cast<double>(mallinfo2().uordblks); };
  double pages_mb = 0;
  double index_mb = 0;
  double counted_mb = 0;
  for (auto _ : state) {
    PageFileCache cache;
    const double before = heap();
    if (!workspace->load_all_pages(cache)) state.SkipWithError("load failed");
    const double loaded = heap();
    auto corpus = SearchCorpus::build(
        std::shared_ptr<const std::vector<WikiPage>>(cache.loaded, &cache.loaded->pages), false);
    pages_mb = (loaded - before) / 1e6;
    index_mb = (heap() - loaded) / 1e6;
    counted_mb = static_cast<double>(corpus->memory_bytes()) / 1e6;
  }
  // What the pages hold, by field (string capacities and record sizes).
  {
    PageFileCache cache;
    const double before = heap();
    if (!workspace->load_all_pages(cache)) state.SkipWithError("load failed");
    const double cached = heap() - before;
    const auto text = [](const std::string& t) { return static_cast<double>(t.capacity()); };
    const auto opt = [&](const std::optional<std::string>& t) { return t ? text(*t) : 0.0; };
    double body = 0, values = 0, relations = 0, other = 0, records = 0;
    for (const auto& p : cache.loaded->pages) {
      records += sizeof(WikiPage);
      body += text(p.body) + text(p.excerpt);
      for (const auto& v : p.values) {
        records += sizeof(v);
        values += text(v.id) + text(v.key) + text(v.summary) + text(v.text) + opt(v.source) +
                  opt(v.created_at) + opt(v.updated_at);
      }
      for (const auto& r : p.relations) {
        records += sizeof(r);
        relations += text(r.relation) + text(r.target) + opt(r.target_page_id) +
                     opt(r.target_title) + opt(r.context);
      }
      other += text(p.title) + text(p.summary) + text(p.id) + text(p.slug) + text(p.relative_path);
    }
    state.counters["cached_load_mb"] = cached / 1e6;
    state.counters["page_body_mb"] = body / 1e6;
    state.counters["page_values_mb"] = values / 1e6;
    state.counters["page_relations_mb"] = relations / 1e6;
    state.counters["page_records_mb"] = records / 1e6;
    state.counters["page_names_mb"] = other / 1e6;
  }
  const double files_mb = static_cast<double>(bench.corpus.bytes) / 1e6;
  state.counters["files_mb"] = files_mb;
  state.counters["pages_mb"] = pages_mb;
  state.counters["index_mb"] = index_mb;
  state.counters["index_counted_mb"] = counted_mb;
  state.counters["total_over_files"] = (pages_mb + index_mb) / files_mb;
}
BENCHMARK(Memory)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void FreshProbe(benchmark::State& state) {
  BenchCorpus& bench = corpus_of(10'000);
  const std::string probe =
      std::string(ZENTOVA_BINARY_DIR) + "/desktop/tools/memory-probe/zentova_memory_probe";
  const auto run = [&](std::vector<std::string> args) {
    zentova::core::ProcessSpec spec;
    spec.program = probe;
    spec.args = {"--root", bench.config.root.string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    const auto start = Clock::now();
    auto out = zentova::core::run_process(spec);
    if (!out || !out->success()) std::abort();
    return ms_since(start);
  };
  const std::string query = bench.corpus.queries.front().query;
  double mounts_ms = 0;
  double search_ms = 0;
  for (auto _ : state) {
    mounts_ms += run({"mounts"});
    search_ms += run({"search", query});
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["mounts_ms"] = mounts_ms / n;
  state.counters["search_ms"] = search_ms / n;
  state.counters["search_over_mounts_ms"] = (search_ms - mounts_ms) / n;
}
BENCHMARK(FreshProbe)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
