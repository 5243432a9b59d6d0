// The memory search beside SQLite FTS5 on one generated workspace (10,000 pages of about 3 KB by
// default; ZENTOVA_MEMORY_BENCH_PAGES changes it, ZENTOVA_MEMORY_BENCH_KEEP=1 keeps the folder).
// One run prints, for both and their ratio: build time, the first query, warm p50/p95 overall
// and per query class (each query once), memory, MRR@10 and recall@5 against the planted pages;
// for our search also the first search after one page changed and searches from 8 threads.

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/search_text.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"

namespace {

using namespace zentova::memory;
namespace testsupport = zentova::testsupport;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

std::size_t heap_bytes() { return mallinfo2().uordblks; }

struct Side {
  double build_ms = 0;
  double first_ms = 0;
  std::map<std::string, std::vector<double>> times;  // per class; "all" too
  double mrr = 0;
  double recall5 = 0;
  std::size_t judged = 0;
  double memory_mb = 0;
  void record(const testsupport::MemoryCorpusQuery& q, double ms,
              const std::vector<std::string>& ids) {
    times[q.kind].push_back(ms);
    times["all"].push_back(ms);
    if (q.planted.empty()) return;
    ++judged;
    for (std::size_t i = 0; i < ids.size() && i < 10; ++i) {
      if (std::find(q.planted.begin(), q.planted.end(), ids[i]) != q.planted.end()) {
        mrr += 1.0 / static_cast<double>(i + 1);
        break;
      }
    }
    for (std::size_t i = 0; i < ids.size() && i < 5; ++i) {
      if (std::find(q.planted.begin(), q.planted.end(), ids[i]) != q.planted.end()) {
        recall5 += 1;
        break;
      }
    }
  }
  void finish() {
    if (judged == 0) return;
    mrr /= static_cast<double>(judged);
    recall5 /= static_cast<double>(judged);
  }
};

// The query's words that are not stopwords, each quoted, joined with OR. Words split at ASCII
// blanks and punctuation only, so non-ASCII words reach the Unicode tokenizer whole.
std::string fts_query(const std::string& query) {
  std::vector<std::string> words;
  std::string word;
  const auto flush = [&] {
    if (!word.empty() && !is_query_stopword(zentova::core::unicode_lower(word)))
      words.push_back(word);
    word.clear();
  };
  for (const char c : query) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u)) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += " OR ";
    out += "\"" + w + "\"";
  }
  return out;
}

std::string structured_text(const WikiPage& p) {
  std::string out;
  for (const auto& f : p.facts) out += f.label + " " + f.value + "\n";
  for (const auto& v : p.values) out += memory_value_search_text(v) + "\n";
  for (const auto& r : p.relations) out += memory_relation_search_text(r) + "\n";
  for (const auto& t : p.timeline) out += t.summary + "\n";
  return out;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " ") + i;
  return out;
}

void print_side(const char* name, const Side& s) {
  std::printf(
      "%-8s build %9.1f ms  first %8.2f ms  warm p50 %7.3f ms  p95 %7.3f ms  memory %7.1f MB"
      "  MRR@10 %.3f  recall@5 %.3f\n",
      name, s.build_ms, s.first_ms, percentile(s.times.at("all"), 0.5),
      percentile(s.times.at("all"), 0.95), s.memory_mb, s.mrr, s.recall5);
}

void MemorySearchBesideFts5(benchmark::State& state) {
  const char* env_pages = std::getenv("ZENTOVA_MEMORY_BENCH_PAGES");
  const std::size_t pages = env_pages ? std::strtoul(env_pages, nullptr, 10) : 10'000;
  char tmpl[] = "/tmp/zentova-memory-search-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  auto corpus = testsupport::generate_memory_corpus(dir / "root", {.pages = pages, .seed = 11});
  std::ofstream(dir / "queries.json") << testsupport::memory_corpus_queries_json(corpus);
  WorkspaceConfig config;
  config.root = dir / "root";
  auto workspace = MemoryWorkspace::create(config);
  if (!workspace) {
    state.SkipWithError(workspace.error().message().c_str());
    return;
  }

  for (auto _ : state) {
    Side ours;
    Side fts;
    // ---- Ours
    const std::size_t heap_before = heap_bytes();
    auto start = Clock::now();
    auto snapshot = current_search_snapshot(*workspace);
    ours.build_ms = ms_since(start);
    ours.memory_mb = static_cast<double>(heap_bytes() - heap_before) / 1e6;
    start = Clock::now();
    auto first = search_memory(*workspace, corpus.queries.front().query, 10);
    ours.first_ms = ms_since(start);
    for (const auto& q : corpus.queries) {
      start = Clock::now();
      auto results = search_memory(*workspace, q.query, 10);
      const double ms = ms_since(start);
      std::vector<std::string> ids;
      if (results)
        for (const auto& r : *results) ids.push_back(r.page.id);
      ours.record(q, ms, ids);
    }
    ours.finish();

    // One page changed, then the next search.
    {
      std::ofstream(corpus.pages[pages / 2].path, std::ios::app) << "\nAn added line.\n";
      start = Clock::now();
      auto after = search_memory(*workspace, corpus.queries.back().query, 10);
      const double changed_ms = ms_since(start);
      std::printf("ours: first search after one page changed %.1f ms\n", changed_ms);
      state.counters["ours_after_change_ms"] = changed_ms;
    }
    // Eight threads, each query once per thread.
    {
      std::vector<double> thread_times;
      std::mutex m;
      start = Clock::now();
      std::vector<std::jthread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
          std::vector<double> local;
          for (const auto& q : corpus.queries) {
            const auto s = Clock::now();
            auto r = search_memory(*workspace, q.query, 10);
            local.push_back(ms_since(s));
          }
          std::lock_guard lock(m);
          thread_times.insert(thread_times.end(), local.begin(), local.end());
        });
      }
      threads.clear();
      const double wall = ms_since(start);
      std::printf("ours, 8 threads: %zu searches in %.0f ms, p50 %.3f ms, p95 %.3f ms\n",
                  thread_times.size(), wall, percentile(thread_times, 0.5),
                  percentile(thread_times, 0.95));
    }

    // ---- FTS5
    const auto db_path = dir / "fts.sqlite";
    auto loaded = workspace->load_all_pages();
    sqlite3_int64 high_before = sqlite3_memory_highwater(1);
    start = Clock::now();
    {
      SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(
          "CREATE VIRTUAL TABLE pages USING fts5(id UNINDEXED, title, aliases, tags, summary, "
          "body, structured, tokenize='porter unicode61 remove_diacritics 2')");
      SQLite::Transaction tx(db);
      SQLite::Statement insert(db, "INSERT INTO pages VALUES (?, ?, ?, ?, ?, ?, ?)");
      for (const auto& p : loaded->pages) {
        if (p.archived) continue;
        insert.bind(1, p.id);
        insert.bind(2, p.title);
        insert.bind(3, join(p.aliases));
        insert.bind(4, join(p.tags));
        insert.bind(5, p.summary);
        insert.bind(6, p.body);
        insert.bind(7, structured_text(p));
        insert.exec();
        insert.reset();
      }
      tx.commit();
    }
    fts.build_ms = ms_since(start);
    {
      SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
      SQLite::Statement select(db,
                               "SELECT id, snippet(pages, 5, '', '', '...', 16) FROM pages "
                               "WHERE pages MATCH ? ORDER BY bm25(pages, 0, 10, 8, 4, 5, 1, 2) "
                               "LIMIT 10");
      bool first_done = false;
      for (const auto& q : corpus.queries) {
        const std::string match = fts_query(q.query);
        start = Clock::now();
        std::vector<std::string> ids;
        if (!match.empty()) {
          select.bind(1, match);
          while (select.executeStep()) ids.push_back(select.getColumn(0).getString());
          select.reset();
        }
        const double ms = ms_since(start);
        if (!first_done) {
          fts.first_ms = ms;
          first_done = true;
        }
        fts.record(q, ms, ids);
      }
    }
    fts.finish();
    fts.memory_mb = static_cast<double>(std::filesystem::file_size(db_path)) / 1e6;
    const double fts_high = static_cast<double>(sqlite3_memory_highwater(0) - high_before) / 1e6;

    std::printf("\n%zu pages, %.1f MB of page files, %zu queries\n", pages,
                static_cast<double>(corpus.bytes) / 1e6, corpus.queries.size());
    print_side("ours", ours);
    print_side("fts5", fts);
    std::printf("fts5 memory above is the database size; SQLite heap high-water %.1f MB\n",
                fts_high);
    std::printf("memory over page-file bytes: ours %.2fx, fts5 database %.2fx\n",
                ours.memory_mb * 1e6 / static_cast<double>(corpus.bytes),
                fts.memory_mb * 1e6 / static_cast<double>(corpus.bytes));
    std::printf("ratio ours/fts5: warm p50 %.2f  p95 %.2f\n",
                percentile(ours.times.at("all"), 0.5) / percentile(fts.times.at("all"), 0.5),
                percentile(ours.times.at("all"), 0.95) / percentile(fts.times.at("all"), 0.95));
    std::printf("%-10s %10s %10s %10s %10s\n", "class", "ours p50", "ours p95", "fts p50",
                "fts p95");
    for (const auto& [kind, times] : ours.times) {
      std::printf("%-10s %10.3f %10.3f %10.3f %10.3f\n", kind.c_str(), percentile(times, 0.5),
                  percentile(times, 0.95), percentile(fts.times[kind], 0.5),
                  percentile(fts.times[kind], 0.95));
    }
    std::fflush(stdout);
    state.counters["ours_p50_ms"] = percentile(ours.times.at("all"), 0.5);
    state.counters["fts5_p50_ms"] = percentile(fts.times.at("all"), 0.5);
    state.counters["ours_mrr10"] = ours.mrr;
    state.counters["fts5_mrr10"] = fts.mrr;
  }
  const char* keep = std::getenv("ZENTOVA_MEMORY_BENCH_KEEP");
  if (keep == nullptr || std::string(keep) != "1") {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  } else {
    std::printf("kept %s\n", dir.c_str());
  }
}
BENCHMARK(MemorySearchBesideFts5)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
