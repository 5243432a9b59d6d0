// Whole-process time of the command line: `zentova --cli --help` and one light `--json`
// command, with the login-shell import running a warm bash start-up, and with the import cut
// short (no shell in PATH, so it cannot start). BM_CliHelp_AgainstFloor runs the help and the
// floor (an empty program linked against the same libraries) pair by pair and reports both
// medians and the median ratio; the goal is at most 1.3 times the floor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/process/process.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kZentova = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";
const std::string kFloor = std::string(ZENTOVA_BINARY_DIR) + "/bench/entry/bench_entry_floor";

const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path dir =
        fs::temp_directory_path() / ("zentova-bench-entry-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A typical small start-up file.
    std::ofstream(dir / ".bashrc") << "export PATH=\"$HOME/.local/bin:$PATH\"\n"
                                      "alias ll='ls -l'\nexport EDITOR=vi\n";
    return dir;
  }();
  return home;
}

void run_zentova(benchmark::State& state, std::vector<std::string> args, bool import_shell) {
  zentova::core::ProcessSpec spec;
  spec.program = kZentova;
  spec.args = std::move(args);
  spec.env_overrides = {{"HOME", bench_home().string()},
                        {"SHELL", "/bin/bash"},
                        {"ZENTOVA_LOG_PATH", (bench_home() / "zentova.log").string()},
                        {"ZENTOVA_SECRET_STORE_BACKEND", "file"}};
  if (!import_shell) spec.env_overrides["PATH"] = (bench_home() / "no-shell-here").string();
  for (auto _ : state) {
    auto out = zentova::core::run_process(spec);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->stdout_text.size());
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_CliHelp_AgainstFloor(benchmark::State& state) {
  zentova::core::ProcessSpec help;
  help.program = kZentova;
  help.args = {"--cli", "--help"};
  help.env_overrides = {{"HOME", bench_home().string()},
                        {"PATH", (bench_home() / "no-shell-here").string()},
                        {"ZENTOVA_LOG_PATH", (bench_home() / "zentova.log").string()}};
  zentova::core::ProcessSpec floor;
  floor.program = kFloor;
  floor.env_overrides = help.env_overrides;
  auto timed = [](const zentova::core::ProcessSpec& spec) -> double {
    const auto start = std::chrono::steady_clock::now();
    auto out = zentova::core::run_process(spec);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!out || !out->success()) return -1.0;
    return std::chrono::duration<double, std::milli>(took).count();
  };
  std::vector<double> help_ms;
  std::vector<double> floor_ms;
  std::vector<double> ratios;
  for (auto _ : state) {
    const double f = timed(floor);
    const double h = timed(help);
    if (f <= 0 || h <= 0) {
      state.SkipWithError("a run failed");
      return;
    }
    floor_ms.push_back(f);
    help_ms.push_back(h);
    ratios.push_back(h / f);
  }
  state.counters["help_median_ms"] = median(help_ms);
  state.counters["floor_median_ms"] = median(floor_ms);
  state.counters["ratio_median"] = median(ratios);
}

void BM_CliHelp_WarmShellImport(benchmark::State& state) {
  run_zentova(state, {"--cli", "--help"}, true);
}
void BM_CliHelp_ImportCutShort(benchmark::State& state) {
  run_zentova(state, {"--cli", "--help"}, false);
}
void BM_CliJson_WarmShellImport(benchmark::State& state) {
  run_zentova(state, {"--cli", "--json", "settings", "get"}, true);
}
void BM_CliJson_ImportCutShort(benchmark::State& state) {
  run_zentova(state, {"--cli", "--json", "settings", "get"}, false);
}

BENCHMARK(BM_CliHelp_AgainstFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(31);
BENCHMARK(BM_CliHelp_WarmShellImport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CliHelp_ImportCutShort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CliJson_WarmShellImport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CliJson_ImportCutShort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
