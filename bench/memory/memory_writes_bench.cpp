// Native writes and the reads around them on large wikis: loading with relation resolution and
// mentions, one upsert with its index rewrite, listings, the atlas, and many writers at once.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/process/process.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace {

using namespace zentova::memory;

constexpr const char* kKinds[] = {"person", "organization", "place", "project"};

std::string name_of_page(int i) { return "Entity" + std::to_string(i) + " Halvorsen"; }

// Pages 0 .. candidates-1 are people, organizations, places and projects; every page's body
// names three of them and links one.
std::string page_text(int i, int candidates) {
  const bool candidate = i < candidates;
  std::string text =
      "---\nid: bench::page-" + std::to_string(i) +
      "\ntitle: " + (candidate ? name_of_page(i) : "Note " + std::to_string(i)) +
      "\nentityKind: " + (candidate ? kKinds[i % 4] : "note") +
      "\ntags: [alpha, beta]\nsummary: A page about item " + std::to_string(i) +
      "\nrelations:\n- relation: works_on\n  target: " + name_of_page((i * 7) % candidates) +
      "\n---\n\n# Page\n\n";
  text += "Met " + name_of_page((i * 13) % candidates) + " and " +
          name_of_page((i * 17) % candidates) + " at the office; see [[" +
          name_of_page((i * 19) % candidates) + "]].\n";
  while (text.size() < 2000) text += "More words about the plan and the team to fill the line.\n";
  return text;
}

class Corpus {
 public:
  Corpus(int pages, int candidates) {
    char tmpl[] = "/tmp/zentova-memory-writes-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    config_.root = dir_ / "root";
    for (int i = 0; i < pages; ++i) {
      const auto folder =
          config_.root / "wiki" / "resources" / ("folder-" + std::to_string(i % 40));
      std::filesystem::create_directories(folder);
      std::ofstream(folder / ("page-" + std::to_string(i) + ".md")) << page_text(i, candidates);
    }
  }
  ~Corpus() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const WorkspaceConfig& config() const { return config_; }

 private:
  std::filesystem::path dir_;
  WorkspaceConfig config_;
};

Corpus& corpus(int pages) {
  static std::map<int, std::unique_ptr<Corpus>> corpora;
  auto& slot = corpora[pages];
  if (!slot) slot = std::make_unique<Corpus>(pages, 2'000);
  return *slot;
}

MemoryWorkspace workspace_for(const WorkspaceConfig& config) {
  return std::move(MemoryWorkspace::create(config).value());
}

void BM_LoadAllPagesWithMentions(benchmark::State& state) {
  const auto ws = workspace_for(corpus(10'000).config());
  std::size_t relations = 0;
  for (auto _ : state) {
    auto loaded = ws.load_all_pages();
    if (!loaded || !loaded->skipped.empty()) {
      state.SkipWithError("load failed");
      return;
    }
    relations = 0;
    for (const auto& page : loaded->pages) relations += page.relations.size();
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["relations"] = static_cast<double>(relations);
}
BENCHMARK(BM_LoadAllPagesWithMentions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpsertWithIndexRewrite(benchmark::State& state) {
  const auto ws = workspace_for(corpus(static_cast<int>(state.range(0))).config());
  int round = 0;
  for (auto _ : state) {
    UpsertMemoryRequest request;
    request.id = "bench::page-1";
    request.title = "Entity1 Halvorsen";
    request.entity_kind = MemoryEntityKind::Organization;
    request.body = "Round " + std::to_string(round++);
    auto page = ws.upsert_native_memory(std::move(request));
    if (!page) {
      state.SkipWithError(page.error().message().c_str());
      return;
    }
  }
}
BENCHMARK(BM_UpsertWithIndexRewrite)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ListPages(benchmark::State& state) {
  const auto ws = workspace_for(corpus(5'000).config());
  for (auto _ : state) {
    auto pages = ws.list_pages({});
    if (!pages) {
      state.SkipWithError(pages.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(pages);
  }
}
BENCHMARK(BM_ListPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Atlas(benchmark::State& state) {
  const auto ws = workspace_for(corpus(10'000).config());
  for (auto _ : state) {
    auto atlas = ws.atlas();
    if (!atlas) {
      state.SkipWithError(atlas.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(atlas);
  }
}
BENCHMARK(BM_Atlas)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eight threads, fifty upserts each, all on one title, into a fresh wiki.
void BM_ThreadedUpsertsOnOneTitle(benchmark::State& state) {
  std::size_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto fresh_corpus = std::make_unique<Corpus>(0, 1);
    const Corpus& fresh = *fresh_corpus;
    state.ResumeTiming();
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
          const auto ws = workspace_for(fresh.config());
          for (int i = 0; i < 50; ++i) {
            UpsertMemoryRequest request;
            request.title = "Team Sync";
            request.body = "Item " + std::to_string(i);
            if (!ws.upsert_native_memory(std::move(request))) std::abort();
          }
        });
      }
    }
    total += 400;
  }
  state.counters["upserts_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThreadedUpsertsOnOneTitle)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Two processes, a hundred upserts each (one probe run per upsert), on one title.
void BM_TwoProcessesUpsertOnOneTitle(benchmark::State& state) {
  const std::string probe = (std::filesystem::path(ZENTOVA_BINARY_DIR) / "desktop" / "tools" /
                             "memory-probe" / "zentova_memory_probe")
                                .string();
  if (::access(probe.c_str(), X_OK) != 0) {
    state.SkipWithError("the memory probe is built with the tests");
    return;
  }
  std::size_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto fresh_corpus = std::make_unique<Corpus>(0, 1);
    const Corpus& fresh = *fresh_corpus;
    state.ResumeTiming();
    {
      std::vector<std::jthread> writers;
      for (int p = 0; p < 2; ++p) {
        writers.emplace_back([&] {
          for (int i = 0; i < 100; ++i) {
            zentova::core::ProcessSpec spec;
            spec.program = probe;
            spec.args = {"--root", fresh.config().root.string(), "upsert"};
            std::string request = R"({"title":"Team Sync","body":"Item )";
            request += std::to_string(i);
            request += "\"}";
            spec.stdin_data = std::move(request);
            auto out = zentova::core::run_process(spec);
            if (!out || !out->success()) std::abort();
          }
        });
      }
    }
    total += 200;
  }
  state.counters["upserts_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TwoProcessesUpsertOnOneTitle)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
