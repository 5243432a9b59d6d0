// The reader passes of the memory search (reader reranker and evidence selector).
//
// ReaderPassesQuality: one generated workspace (10,000 pages by default;
// ZENTOVA_MEMORY_BENCH_PAGES changes it) searched with the generator's classed queries in four
// configurations (both passes off, reranker only, selector only, both on); prints MRR@10,
// recall@5 and p50/p95 of the per-query median of ZENTOVA_MEMORY_BENCH_REPEAT runs (3 by
// default), overall and per query class, and the queries the passes slow down most.
// ZENTOVA_MEMORY_BENCH_DUMP=FILE also writes every ranking there, one JSON line per query and
// configuration (class, query, planted ids, top ten with scores and reader details), so the
// figures can be recomputed and the queries that moved inspected.
// ZENTOVA_MEMORY_BENCH_READER=1 adds the generator's reader questions (counts, orders, current
// holders, durations, dates, weekdays, list items, recommendations), shown per class and together
// as "reader".
// Every query runs once with both passes on before the timed runs, so the snapshot's page memos
// are built ("warm"); the memo bytes are then printed beside the text of the pages they stand for.
// The others time the passes alone: 50 hits of about 3 KB, a 2,000-word question over them, and
// a candidate holding 10,000 values; "Warm" reads
// the snapshot's memos (built by the first iteration), "Cold" builds every memo in every iteration.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/json/json.hpp"
#include "modules/zentova-memory/model/page_summary.hpp"
#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/search/evidence/evidence_selection.hpp"
#include "modules/zentova-memory/search/evidence/page_memo.hpp"
#include "modules/zentova-memory/search/evidence/reader_reranker.hpp"
#include "modules/zentova-memory/search/lexical_search.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"

namespace {

using namespace zentova::memory;
namespace testsupport = zentova::testsupport;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

struct Scores {
  double mrr = 0;
  double recall5 = 0;
  std::size_t judged = 0;
  std::vector<double> times;
};

void dump_ranking(std::FILE* out, const char* config, const testsupport::MemoryCorpusQuery& q,
                  const std::vector<MemorySearchResult>& results) {
  zentova::core::Json hits = zentova::core::Json::array();
  for (const auto& r : results) {
    zentova::core::Json signals = zentova::core::Json::object();
    for (const auto& s : r.signals)
      signals[s.label] = zentova::core::Json{{"score", s.score}, {"detail", s.detail}};
    hits.push_back({{"id", r.page.id}, {"score", r.score}, {"signals", std::move(signals)}});
  }
  const zentova::core::Json line = {{"config", config},
                                    {"class", q.kind},
                                    {"query", q.query},
                                    {"planted", q.planted},
                                    {"hits", std::move(hits)}};
  std::fprintf(out, "%s\n", line.dump().c_str());
}

void set_passes(bool reranker, bool selector) {
  ::setenv("ZENTOVA_MEMORY_DISABLE_READER_RERANKER", reranker ? "0" : "1", 1);
  ::setenv("ZENTOVA_MEMORY_DISABLE_EVIDENCE_SELECTOR", selector ? "0" : "1", 1);
}

struct Workspace {
  std::filesystem::path dir;
  testsupport::MemoryCorpus corpus;
  std::shared_ptr<const SearchCorpus> snapshot;

  ~Workspace() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// One generated workspace per process, removed at exit.
Workspace& workspace() {
  static Workspace w;
  static const bool ready = [] {
    const char* env_pages = std::getenv("ZENTOVA_MEMORY_BENCH_PAGES");
    const std::size_t pages = env_pages ? std::strtoul(env_pages, nullptr, 10) : 10'000;
    char tmpl[] = "/tmp/zentova-memory-reader-bench-XXXXXX";
    w.dir = ::mkdtemp(tmpl);
    const char* env_reader = std::getenv("ZENTOVA_MEMORY_BENCH_READER");
    const bool reader = env_reader && std::string_view(env_reader) != "0";
    w.corpus = testsupport::generate_memory_corpus(
        w.dir / "root", {.pages = pages, .seed = 11, .reader_questions = reader});
    WorkspaceConfig config;
    config.root = w.dir / "root";
    auto ws = MemoryWorkspace::create(config);
    if (ws) {
      if (auto snap = current_search_snapshot(*ws)) w.snapshot = *snap;
    }
    return true;
  }();
  (void)ready;
  return w;
}

// The snapshot's memo bytes against the text of the pages they were built for: the reader
// chunks joined (what the memo reads) and the page's searchable text.
void report_memo_bytes(benchmark::State& state, const SearchCorpus& corpus) {
  const auto& memos = corpus.reader_memos();
  std::size_t evidence = 0;
  std::size_t searchable = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    if (!memos.built(i)) continue;
    evidence += reader_evidence_text(corpus.pages()[i]).size();
    searchable += corpus.page_text(i).size();
  }
  const double bytes = static_cast<double>(memos.memory_bytes());
  std::printf(
      "\nmemos: %zu pages, %.0f bytes; %.2fx their reader text (%zu bytes), %.2fx their "
      "searchable text (%zu bytes)\n",
      memos.built_count(), bytes, bytes / static_cast<double>(std::max<std::size_t>(evidence, 1)),
      evidence, bytes / static_cast<double>(std::max<std::size_t>(searchable, 1)), searchable);
  state.counters["memo_pages"] = static_cast<double>(memos.built_count());
  state.counters["memo_bytes"] = bytes;
  state.counters["memo_per_reader_text"] =
      bytes / static_cast<double>(std::max<std::size_t>(evidence, 1));
}

void ReaderPassesQuality(benchmark::State& state) {
  auto& w = workspace();
  if (!w.snapshot) {
    state.SkipWithError("the workspace could not be loaded");
    return;
  }
  struct Config {
    const char* name;
    const char* key;
    bool reranker;
    bool selector;
  };
  const Config configs[] = {{"both off", "off", false, false},
                            {"reranker", "reranker", true, false},
                            {"selector", "selector", false, true},
                            {"both on", "on", true, true}};
  const char* dump_path = std::getenv("ZENTOVA_MEMORY_BENCH_DUMP");
  std::FILE* dump = dump_path ? std::fopen(dump_path, "w") : nullptr;
  set_passes(true, true);
  for (const auto& q : w.corpus.queries)
    (void)search_corpus(*w.snapshot, q.query, 10, SearchWalk::Indexed);
  report_memo_bytes(state, *w.snapshot);
  const char* env_repeat = std::getenv("ZENTOVA_MEMORY_BENCH_REPEAT");
  const std::size_t repeat =
      std::max<std::size_t>(env_repeat ? std::strtoul(env_repeat, nullptr, 10) : 3, 1);
  std::map<std::string, std::map<std::string, double>> medians;  // by configuration and query
  std::map<std::string, std::map<std::size_t, std::vector<double>>> runs;
  for (auto _ : state) {
    std::printf("\n%zu pages, %zu queries, each timed %zu times (median)\n", w.snapshot->size(),
                w.corpus.queries.size(), repeat);
    std::printf("%-9s %-16s %7s %9s %9s %9s\n", "config", "class", "MRR@10", "recall@5", "p50 ms",
                "p95 ms");
    // Every query in the four configurations in turn, so a change of load on the machine
    // weighs on all four alike.
    std::map<std::string, std::vector<std::vector<MemorySearchResult>>> rankings;  // by config
    for (std::size_t r = 0; r < repeat; ++r) {
      for (std::size_t qi = 0; qi < w.corpus.queries.size(); ++qi) {
        const auto& q = w.corpus.queries[qi];
        for (const auto& [name, key, reranker, selector] : configs) {
          set_passes(reranker, selector);
          const auto start = Clock::now();
          auto results = search_corpus(*w.snapshot, q.query, 10, SearchWalk::Indexed);
          runs[key][qi].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          auto& kept = rankings[key];
          kept.resize(w.corpus.queries.size());
          kept[qi] = std::move(results);
        }
      }
    }
    for (const auto& [name, key, reranker, selector] : configs) {
      std::map<std::string, Scores> by_class;
      for (std::size_t qi = 0; qi < w.corpus.queries.size(); ++qi) {
        const auto& q = w.corpus.queries[qi];
        const auto& results = rankings[key][qi];
        const double ms = percentile(runs[key][qi], 0.5);
        medians[key][q.query] = ms;
        if (dump) dump_ranking(dump, key, q, results);
        std::vector<Scores*> rows = {&by_class[q.kind], &by_class["all"]};
        if (q.kind.rfind("reader_", 0) == 0) rows.push_back(&by_class["reader"]);
        for (auto* s : rows) {
          s->times.push_back(ms);
          if (q.planted.empty()) continue;
          ++s->judged;
          for (std::size_t i = 0; i < results.size() && i < 10; ++i) {
            if (std::find(q.planted.begin(), q.planted.end(), results[i].page.id) !=
                q.planted.end()) {
              s->mrr += 1.0 / static_cast<double>(i + 1);
              if (i < 5) s->recall5 += 1;
              break;
            }
          }
        }
      }
      for (auto& [kind, s] : by_class) {
        const double n = s.judged == 0 ? 1 : static_cast<double>(s.judged);
        std::printf("%-9s %-16s %7.3f %9.3f %9.3f %9.3f\n", name, kind.c_str(), s.mrr / n,
                    s.recall5 / n, percentile(s.times, 0.5), percentile(s.times, 0.95));
      }
      const auto& all = by_class["all"];
      state.counters[std::string(key) + "_mrr10"] =
          all.mrr / static_cast<double>(std::max<std::size_t>(all.judged, 1));
      state.counters[std::string(key) + "_p50_ms"] = percentile(all.times, 0.5);
    }
    // The queries the passes slow down most.
    std::vector<std::pair<double, std::string>> added;
    for (const auto& [query, on] : medians["on"])
      added.emplace_back(on - medians["off"][query], query);
    std::sort(added.rbegin(), added.rend());
    std::printf("\nlargest on - off (ms):\n");
    for (std::size_t i = 0; i < added.size() && i < 8; ++i)
      std::printf("  %+8.3f  %.70s\n", added[i].first, added[i].second.c_str());
    std::fflush(stdout);
  }
  if (dump) std::fclose(dump);
  ::unsetenv("ZENTOVA_MEMORY_DISABLE_READER_RERANKER");
  ::unsetenv("ZENTOVA_MEMORY_DISABLE_EVIDENCE_SELECTOR");
}
BENCHMARK(ReaderPassesQuality)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first 50 pages of the snapshot as hits for a count question. The pages are about 3 KB
// each, but pages with values and relations read one chunk per value and relation, each with
// the title and summary, so the hits read more than that (the counters say how much).
std::vector<MemorySearchResult> fifty_hits(const SearchCorpus& corpus) {
  std::vector<MemorySearchResult> hits;
  for (std::size_t i = 0; i < corpus.size() && hits.size() < 50; ++i) {
    const auto& page = corpus.pages()[i];
    if (page.archived) continue;
    MemorySearchResult r;
    r.page = WikiPageSummary::from(page);
    r.score = 100.0 - static_cast<double>(hits.size());
    hits.push_back(std::move(r));
  }
  return hits;
}

// Warm: through `memos` (built by the first iteration). Cold: memos built in every iteration.
void run_passes(benchmark::State& state, const std::vector<MemorySearchResult>& hits,
                const PageLookup& lookup, const std::string& question,
                const MemoSource* memos = nullptr) {
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    const MemoSource fresh;
    const MemoSource& source = memos ? *memos : fresh;
    auto reranked =
        rerank_results_with_reader_signals(hits, lookup, source, question, 50, true, now);
    auto selected = select_diverse_evidence_results(std::move(reranked), lookup, source, question,
                                                    10, true, kDefaultEvidencePackLimit);
    benchmark::DoNotOptimize(selected);
  }
}

void RerankAndSelectFiftyHits(benchmark::State& state, bool warm) {
  auto& w = workspace();
  if (!w.snapshot) return state.SkipWithError("no workspace");
  const auto* corpus = w.snapshot.get();
  const PageLookup lookup = [corpus](std::string_view id) { return corpus->page_by_id(id); };
  const MemoSource memos(corpus->reader_memos(), corpus->pages());
  const auto hits = fifty_hits(*corpus);
  std::size_t text = 0;
  std::size_t chunks = 0;
  for (const auto& hit : hits) {
    text += reader_evidence_text(*corpus->page_by_id(hit.page.id)).size();
    chunks += reader_chunks_for_page(*corpus->page_by_id(hit.page.id)).size();
  }
  state.counters["reader_text_kb"] = static_cast<double>(text) / 1024.0;
  state.counters["chunks"] = static_cast<double>(chunks);
  run_passes(state, hits, lookup, "how many times did i go hiking last year",
             warm ? &memos : nullptr);
}
BENCHMARK_CAPTURE(RerankAndSelectFiftyHits, Warm, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RerankAndSelectFiftyHits, Cold, false)->Unit(benchmark::kMillisecond);

void RerankAndSelectTwoThousandWordQuestion(benchmark::State& state, bool warm) {
  auto& w = workspace();
  if (!w.snapshot) return state.SkipWithError("no workspace");
  const auto* corpus = w.snapshot.get();
  const PageLookup lookup = [corpus](std::string_view id) { return corpus->page_by_id(id); };
  std::string question = "how many times did i ";
  for (std::size_t i = 0; i < 2000; ++i)
    question += corpus->term(static_cast<TermId>(i * 7 % corpus->vocabulary_size())) + " ";
  const MemoSource memos(corpus->reader_memos(), corpus->pages());
  run_passes(state, fifty_hits(*corpus), lookup, question, warm ? &memos : nullptr);
}
BENCHMARK_CAPTURE(RerankAndSelectTwoThousandWordQuestion, Warm, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RerankAndSelectTwoThousandWordQuestion, Cold, false)
    ->Unit(benchmark::kMillisecond);

void RerankAndSelectTenThousandValues(benchmark::State& state, bool warm) {
  std::vector<WikiPage> pages(2);
  pages[0].id = "values";
  pages[0].title = "Trips";
  for (int i = 0; i < 10000; ++i) {
    MemoryValue v;
    v.key = "trip " + std::to_string(i);
    v.summary = "hiking trip on 2024-03-0" + std::to_string(i % 9 + 1);
    v.text = "I went hiking at the lake with 3 friends.";
    pages[0].values.push_back(std::move(v));
  }
  pages[1].id = "other";
  pages[1].title = "Other";
  pages[1].body = "Nothing about it.";
  const PageListLookup list(pages);
  const PageLookup lookup = std::cref(list);
  std::vector<MemorySearchResult> hits;
  for (const auto& p : pages) {
    MemorySearchResult r;
    r.page = WikiPageSummary::from(p);
    r.score = 10;
    hits.push_back(std::move(r));
  }
  hits.push_back(hits[1]);
  hits.push_back(hits[1]);
  const MemoSource memos;  // kept across iterations
  run_passes(state, hits, lookup, "how many times did i go hiking", warm ? &memos : nullptr);
}
BENCHMARK_CAPTURE(RerankAndSelectTenThousandValues, Warm, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RerankAndSelectTenThousandValues, Cold, false)->Unit(benchmark::kMillisecond);

}  // namespace
