// Whole-process timings of `zentova --cli memory ...` over a wiki of 10,000 pages of about 3 KB.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/process/process.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;

class BenchHome {
 public:
  BenchHome() {
    testsupport::MemoryCorpusOptions options;
    options.pages = 10'000;
    testsupport::generate_memory_corpus(home_.path() / ".zentova" / "zentova_memory", options);
  }

  core::ProcessSpec spec(std::vector<std::string> words) const {
    core::ProcessSpec spec;
    spec.program = (fs::path(ZENTOVA_BINARY_DIR) / "desktop/main/zentova").string();
    spec.args = {"--cli", "memory"};
    spec.args.insert(spec.args.end(), words.begin(), words.end());
    spec.args.push_back("--json");
    spec.env = std::map<std::string, std::string>{
        {"HOME", home_.path().string()},
        {"PATH", "/usr/bin:/bin"},
        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
        {"ZENTOVA_LOG_PATH", (home_.path() / "zentova.log").string()}};
    spec.timeout = std::chrono::seconds(120);
    return spec;
  }

 private:
  testsupport::TempDir home_{"zentova-bench-memory-cli"};
};

const BenchHome& bench_home() {
  static const BenchHome home;
  return home;
}

void time_command(benchmark::State& state, std::vector<std::string> words) {
  const auto spec = bench_home().spec(std::move(words));
  for (auto _ : state) {
    auto output = core::run_process(spec);
    if (!output || output->exit_code != 0) state.SkipWithError("the command failed");
  }
}

void BM_MemoryList20(benchmark::State& state) { time_command(state, {"list", "--limit", "20"}); }
BENCHMARK(BM_MemoryList20)->Unit(benchmark::kMillisecond);

void BM_MemoryPages20(benchmark::State& state) { time_command(state, {"pages", "--limit", "20"}); }
BENCHMARK(BM_MemoryPages20)->Unit(benchmark::kMillisecond);

void BM_MemorySearch(benchmark::State& state) {
  time_command(state, {"search", "project timeline notes", "--limit", "10"});
}
BENCHMARK(BM_MemorySearch)->Unit(benchmark::kMillisecond);

void BM_MemoryMounts(benchmark::State& state) { time_command(state, {"mounts"}); }
BENCHMARK(BM_MemoryMounts)->Unit(benchmark::kMillisecond);

void BM_MemorySummary(benchmark::State& state) { time_command(state, {"summary"}); }
BENCHMARK(BM_MemorySummary)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentova::cli
