// Whole-process time of the command line: `zentova --cli --help` and one light `--json`
// command, with the login-shell import running a warm bash start-up, and with the import cut
// short (no shell in PATH, so it cannot start).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/process/process.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kZentova = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";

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

BENCHMARK(BM_CliHelp_WarmShellImport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CliHelp_ImportCutShort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CliJson_WarmShellImport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CliJson_ImportCutShort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
