// The recall pack and the prompt's memory section over generated workspaces (pages of about
// 2 KB; ZENTOVA_MEMORY_BENCH_PAGES overrides the pack's 10,000 pages).
//
// RecallPack: a warm retrieval pack per corpus query, beside the search alone, the pack's own
// work (frame, brief, graph context, hints on the loaded pages and given hits), the refresh of
// the loaded pages and one full load_all_pages, with the shares they take of the pack.
// PromptSectionEveryN: the chat prompt asks for 15, 14, ..., 1 entries; one brief of 15 rendered
// for each n, beside fifteen plain calls, both against one load_all_pages.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "modules/zentova-memory/recall/brief_builder.hpp"
#include "modules/zentova-memory/recall/prompt_context.hpp"
#include "modules/zentova-memory/recall/retrieval_pack.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"

namespace {

using namespace zentova::memory;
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

// One generated workspace per page count, kept for the whole run and removed at exit.
struct BenchWorkspace {
  std::filesystem::path dir;
  testsupport::MemoryCorpus corpus;
  std::optional<MemoryWorkspace> workspace;
  ~BenchWorkspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

BenchWorkspace& bench_workspace(std::size_t pages) {
  static std::map<std::size_t, std::unique_ptr<BenchWorkspace>> cache;
  auto& slot = cache[pages];
  if (!slot) {
    slot = std::make_unique<BenchWorkspace>();
    char tmpl[] = "/tmp/zentova-memory-recall-bench-XXXXXX";
    slot->dir = ::mkdtemp(tmpl);
    slot->corpus = testsupport::generate_memory_corpus(
        slot->dir / "root", {.pages = pages, .seed = 5, .body_bytes = 1500});
    WorkspaceConfig config;
    config.root = slot->dir / "root";
    auto workspace = MemoryWorkspace::create(config);
    if (workspace) slot->workspace.emplace(std::move(*workspace));
  }
  return *slot;
}

std::size_t pack_pages() {
  const char* env = std::getenv("ZENTOVA_MEMORY_BENCH_PAGES");
  return env ? std::strtoul(env, nullptr, 10) : 10'000;
}

double load_all_pages_ms(const MemoryWorkspace& ws, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto loaded = ws.load_all_pages();
    benchmark::DoNotOptimize(loaded);
    times.push_back(ms_since(start));
  }
  return median(times);
}

void RecallPack(benchmark::State& state) {
  auto& bw = bench_workspace(pack_pages());
  if (!bw.workspace) {
    state.SkipWithError("workspace could not be created");
    return;
  }
  const MemoryWorkspace& ws = *bw.workspace;
  std::vector<std::string> queries;
  for (const auto& q : bw.corpus.queries) {
    if (q.kind != "paste") queries.push_back(q.query);
    if (queries.size() == 12) break;
  }
  const MemoryRetrievalOptions options{.limit = 10};
  for (auto _ : state) {
    const auto warm_start = Clock::now();
    if (!retrieval_pack(ws, "warm up", options)) {
      state.SkipWithError("pack failed");
      return;
    }
    const double first_ms = ms_since(warm_start);
    std::vector<double> pack, search, own, refresh, frame_ms, brief_ms, graph_ms;
    std::size_t relations = 0;
    for (const auto& query : queries) {
      auto start = Clock::now();
      auto packed = retrieval_pack(ws, query, options);
      pack.push_back(ms_since(start));
      benchmark::DoNotOptimize(packed);

      start = Clock::now();
      auto results = search_memory(ws, query, options.limit);
      search.push_back(ms_since(start));

      start = Clock::now();
      auto snapshot = current_search_snapshot(ws);
      refresh.push_back(ms_since(start));
      const SearchCorpus& corpus = **snapshot;

      start = Clock::now();
      auto frame = build_memory_query_frame(query, corpus.pages(), corpus.relation_vocabulary());
      frame_ms.push_back(ms_since(start));
      auto step = Clock::now();
      auto brief =
          build_brief_from_corpus(corpus, frame, options.brief_max_entries, options.brief_max_chars,
                                  std::chrono::system_clock::now());
      brief_ms.push_back(ms_since(step));
      step = Clock::now();
      auto edges = build_retrieval_graph_context(
          corpus.pages(), *results, std::chrono::system_clock::now(), options.graph_edge_limit);
      auto hints = build_retrieval_repair_hints(edges);
      graph_ms.push_back(ms_since(step));
      own.push_back(ms_since(start));
      benchmark::DoNotOptimize(brief);
      benchmark::DoNotOptimize(hints);
      if (relations == 0) {
        for (const auto& page : corpus.pages()) relations += page.relations.size();
        state.counters["relations_per_page"] =
            static_cast<double>(relations) / static_cast<double>(corpus.size());
      }
    }
    const double load_ms = load_all_pages_ms(ws, 3);
    state.counters["pages"] = static_cast<double>(bw.corpus.pages.size());
    state.counters["first_pack_ms"] = first_ms;
    state.counters["pack_p50_ms"] = median(pack);
    state.counters["pack_max_ms"] = *std::max_element(pack.begin(), pack.end());
    state.counters["search_p50_ms"] = median(search);
    state.counters["own_work_p50_ms"] = median(own);
    state.counters["own_frame_p50_ms"] = median(frame_ms);
    state.counters["own_brief_p50_ms"] = median(brief_ms);
    state.counters["own_graph_p50_ms"] = median(graph_ms);
    state.counters["own_work_max_ms"] = *std::max_element(own.begin(), own.end());
    state.counters["page_refresh_p50_ms"] = median(refresh);
    state.counters["load_all_pages_ms"] = load_ms;
    // The warm pack reads the pages through the refreshed snapshot twice (its own, the search's).
    state.counters["page_load_share_warm"] = 2 * median(refresh) / median(pack);
    state.counters["load_all_pages_over_pack"] = load_ms / median(pack);
  }
}
BENCHMARK(RecallPack)->Iterations(1)->Unit(benchmark::kMillisecond);

void PromptSectionEveryN(benchmark::State& state) {
  auto& bw = bench_workspace(static_cast<std::size_t>(state.range(0)));
  if (!bw.workspace) {
    state.SkipWithError("workspace could not be created");
    return;
  }
  const MemoryWorkspace& ws = *bw.workspace;
  constexpr std::size_t kBudget = 2400;
  constexpr std::size_t kMostEntries = 15;
  for (auto _ : state) {
    if (!prompt_context(ws, kMostEntries, kBudget)) {
      state.SkipWithError("prompt context failed");
      return;
    }
    std::vector<double> once, plain;
    for (int run = 0; run < 5; ++run) {
      auto start = Clock::now();
      const auto brief = working_memory_brief(ws, std::nullopt, kMostEntries, kBudget);
      for (std::size_t n = kMostEntries; n >= 1; --n) {
        auto text = render_prompt_context(*brief, n, kBudget);
        benchmark::DoNotOptimize(text);
      }
      once.push_back(ms_since(start));

      start = Clock::now();
      for (std::size_t n = kMostEntries; n >= 1; --n) {
        auto text = prompt_context(ws, n, kBudget);
        benchmark::DoNotOptimize(text);
      }
      plain.push_back(ms_since(start));
    }
    const double load_ms = load_all_pages_ms(ws, 3);
    state.counters["every_n_once_ms"] = median(once);
    state.counters["every_n_plain_ms"] = median(plain);
    state.counters["load_all_pages_ms"] = load_ms;
    state.counters["once_over_load"] = median(once) / load_ms;
    state.counters["plain_over_load"] = median(plain) / load_ms;
  }
}
BENCHMARK(PromptSectionEveryN)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
