// The embedding side of the memory at 10,000 pages of 384 components (ZENTOVA_MEMORY_BENCH_PAGES
// changes the page count): refreshing the index when nothing changed (through a search's cache,
// and reading the file cold), parsing the file, semantic hits, fusion of 50 + 200 hits, the
// atlas on one thread and on every hardware thread (and at 2,000 pages), and a search over a
// generated workspace with the stub provider against the hashing provider.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "modules/zentova-memory/embedding/embedding_atlas.hpp"
#include "modules/zentova-memory/embedding/embedding_store.hpp"
#include "modules/zentova-memory/search/hybrid_fusion.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"
#include "testsupport/memory_embeddings/test_embedding_providers.hpp"
#include "testsupport/temp_home.hpp"

namespace {

using namespace zentova::memory;
namespace testsupport = zentova::testsupport;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDimension = 384;

std::size_t page_count() {
  const char* env = std::getenv("ZENTOVA_MEMORY_BENCH_PAGES");
  return env != nullptr ? std::max<std::size_t>(10, std::strtoull(env, nullptr, 10)) : 10000;
}

// Random unit-ish vectors, one per page, as a provider would give.
class RandomProvider final : public LocalEmbeddingProvider {
 public:
  std::string_view model_id() const override { return kLocalEmbeddingModelId; }
  zentova::Result<std::vector<EmbeddingVector>, MemoryError> embed_passages(
      const std::vector<std::string>& texts) const override {
    std::vector<EmbeddingVector> out;
    for (const auto& text : texts) out.push_back(vector_for(text));
    return out;
  }
  zentova::Result<EmbeddingVector, MemoryError> embed_query(std::string_view text) const override {
    return vector_for(text);
  }
  static EmbeddingVector vector_for(std::string_view text) {
    std::mt19937 rng(static_cast<std::uint32_t>(fnv1a_64(text)));
    std::normal_distribution<float> noise(0, 1);
    EmbeddingVector v(kDimension);
    for (auto& x : v) x = noise(rng);
    return v;
  }
};

// Pages in memory and their index file on disk.
struct Store {
  testsupport::TempDir dir;
  WorkspaceConfig config;
  std::shared_ptr<const std::vector<WikiPage>> pages;
  std::optional<MemoryWorkspace> workspace;
  std::shared_ptr<const LocalEmbeddingProvider> provider = std::make_shared<RandomProvider>();
  MemoryEmbeddingIndex index;
  std::string file_text;

  explicit Store(std::size_t n) {
    config.root = dir.path() / "memory";
    workspace.emplace(*MemoryWorkspace::create(config));
    std::vector<WikiPage> list(n);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < n; ++i) {
      auto& p = list[i];
      p.id = "notes::page-" + std::to_string(100000 + i);
      p.title = "Page " + std::to_string(i);
      p.summary = "Summary of page " + std::to_string(i);
      p.body.assign(1500, 'x');
      for (auto& c : p.body) c = static_cast<char>('a' + rng() % 26);
      p.area = "area/" + std::to_string(i % 17);
      p.updated_at = "2026-01-01T00:00:00+00:00";
    }
    pages = std::make_shared<const std::vector<WikiPage>>(std::move(list));
    auto built = read_or_rebuild_embedding_index(*workspace, *pages, *provider);
    index = std::move(built->index);
    file_text = embedding_index_json(index);
  }
};

Store& store() {
  static Store s(page_count());
  return s;
}

void BM_RefreshUnchangedWarm(benchmark::State& state) {
  auto& s = store();
  EmbeddingIndexCache cache;
  (void)cache.refresh(*s.workspace, s.pages, s.provider);
  for (auto _ : state) {
    auto refreshed = cache.refresh(*s.workspace, s.pages, s.provider);
    benchmark::DoNotOptimize(refreshed);
  }
}
BENCHMARK(BM_RefreshUnchangedWarm)->Unit(benchmark::kMillisecond);

void BM_RefreshUnchangedReadingTheFile(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto refreshed = read_or_rebuild_embedding_index(*s.workspace, *s.pages, *s.provider);
    benchmark::DoNotOptimize(refreshed);
  }
}
BENCHMARK(BM_RefreshUnchangedReadingTheFile)->Unit(benchmark::kMillisecond);

void BM_ParseIndexFile(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto parsed = parse_embedding_index(s.file_text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["MB"] = static_cast<double>(s.file_text.size()) / 1e6;
}
BENCHMARK(BM_ParseIndexFile)->Unit(benchmark::kMillisecond);

void BM_WriteIndexText(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) benchmark::DoNotOptimize(embedding_index_json(s.index));
}
BENCHMARK(BM_WriteIndexText)->Unit(benchmark::kMillisecond);

void BM_SemanticResults(benchmark::State& state) {
  auto& s = store();
  const auto query = RandomProvider::vector_for(embedding_text((*s.pages)[42]));
  for (auto _ : state) {
    auto hits = semantic_results_from_index(s.index, *s.pages, query, 200);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SemanticResults)->Unit(benchmark::kMillisecond);

void BM_Fusion50And200(benchmark::State& state) {
  auto& s = store();
  std::vector<MemorySearchResult> lexical, semantic;
  for (std::size_t i = 0; i < 250; ++i) {
    MemorySearchResult r;
    r.page = WikiPageSummary::from((*s.pages)[i * 3 % s.pages->size()]);
    r.score = 30.0 - static_cast<double>(i % 50) * 0.5;
    r.matched_on = {"title", "bm25"};
    r.signals = {MemorySearchSignal::make("bm25", "", r.score)};
    r.excerpt = "excerpt";
    (i < 50 ? lexical : semantic).push_back(std::move(r));
  }
  for (auto _ : state) {
    auto fused = fuse_hybrid_results(lexical, semantic, 50);
    benchmark::DoNotOptimize(fused);
  }
}
BENCHMARK(BM_Fusion50And200)->Unit(benchmark::kMicrosecond);

void BM_Atlas(benchmark::State& state) {
  auto& s = store();
  const auto pages_n = static_cast<std::size_t>(state.range(0));
  MemoryEmbeddingIndex index = s.index;
  if (pages_n < index.entries.size()) index.entries.resize(pages_n);
  const auto map = atlas_page_map(*s.pages);
  for (auto _ : state) {
    auto atlas =
        build_embedding_atlas(index, map, AtlasOptions{static_cast<std::size_t>(state.range(1))});
    benchmark::DoNotOptimize(atlas);
  }
  state.counters["pages"] = static_cast<double>(index.entries.size());
  state.counters["threads"] = static_cast<double>(
      state.range(1) == 0 ? std::thread::hardware_concurrency() : state.range(1));
}
BENCHMARK(BM_Atlas)
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same on vectors gathered round 24 centres, as texts on a few topics give: the principal
// directions stand out and the power iteration settles early (random vectors above are the worst
// case, every component running all 120 steps).
void BM_AtlasClustered(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0, 1);
  std::vector<std::vector<float>> centres(24, std::vector<float>(kDimension));
  for (auto& c : centres) {
    for (auto& x : c) x = noise(rng);
  }
  MemoryEmbeddingIndex index;
  index.model_id = std::string(kLocalEmbeddingModelId);
  index.dimension = kDimension;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<float> v = centres[i % centres.size()];
    for (auto& x : v) x += 0.35f * noise(rng);
    index.entries.push_back({"p" + std::to_string(100000 + i), "t", "h", std::move(v)});
  }
  for (auto _ : state) {
    auto atlas =
        build_embedding_atlas(index, {}, AtlasOptions{static_cast<std::size_t>(state.range(1))});
    benchmark::DoNotOptimize(atlas);
  }
}
BENCHMARK(BM_AtlasClustered)
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A generated workspace searched with the stub (lexical) and with the hashing provider (hybrid):
// warm p50 over the corpus queries, after one warm-up pass each.
void BM_HybridSearchBesideLexical(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::MemoryCorpusOptions options;
  options.pages = page_count();
  const auto corpus = testsupport::generate_memory_corpus(dir.path() / "memory", options);
  WorkspaceConfig config;
  config.root = corpus.root;
  const auto workspace = *MemoryWorkspace::create(config);

  // At most 120 queries, spread over the classes.
  std::vector<std::string> queries;
  const std::size_t step = std::max<std::size_t>(1, corpus.queries.size() / 120);
  for (std::size_t i = 0; i < corpus.queries.size(); i += step)
    queries.push_back(corpus.queries[i].query);

  // `semantic` false: the lexical search alone on the current snapshot, no embedding step.
  const auto p50 = [&](const char* label, bool semantic = true) {
    const auto run = [&](const std::string& query) {
      if (semantic) return search_memory(workspace, query, 10);
      auto snapshot = current_search_snapshot(workspace);
      return zentova::Result<std::vector<MemorySearchResult>, MemoryError>(
          search_corpus(**snapshot, query, 10, SearchWalk::Indexed));
    };
    for (const auto& q : queries) (void)run(q);
    std::vector<double> times;
    for (const auto& q : queries) {
      const auto start = Clock::now();
      auto results = run(q);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      benchmark::DoNotOptimize(results);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-28s warm p50 %8.3f ms  p95 %8.3f ms  (%zu queries)\n", label, median,
                times[times.size() * 95 / 100], times.size());
    std::fflush(stdout);
    return median;
  };
  for (auto _ : state) {
    const double bare = p50("lexical step alone", false);
    const double lexical = p50("stub provider (lexical)");
    state.counters["bare_lexical_p50_ms"] = bare;
    auto hashing = std::make_shared<testsupport::HashingEmbeddingProvider>();
    const auto start = Clock::now();
    {
      testsupport::ScopedEmbeddingProvider scoped(hashing);
      (void)search_memory(workspace, "first search builds the index", 10);
      std::printf("%-28s %8.1f ms\n", "first hybrid search (embeds)",
                  std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      const double hybrid = p50("hashing provider (hybrid)");
      state.counters["lexical_p50_ms"] = lexical;
      state.counters["hybrid_p50_ms"] = hybrid;
      state.counters["ratio"] = hybrid / lexical;
    }
  }
}
BENCHMARK(BM_HybridSearchBesideLexical)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
