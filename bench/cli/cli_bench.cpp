// Command-line start-up and answer times: in process (parse, route, render) and for the whole
// `zentova` process, with the login-shell import warm (empty start-up files) and cut short (a
// start-up file that hangs until the import's time limit).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/process/process.hpp"
#include "desktop/cli/cli.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

void BM_InProcessHelp(benchmark::State& state) {
  for (auto _ : state) {
    std::ostringstream out, err;
    std::istringstream in;
    auto code = cli_main({"--cli", "--help"}, CliIo{out, err, in}, {}, default_cli_catalogue());
    benchmark::DoNotOptimize(code);
  }
}
BENCHMARK(BM_InProcessHelp);

void BM_InProcessJsonCommand(benchmark::State& state) {
  for (auto _ : state) {
    std::ostringstream out, err;
    std::istringstream in;
    auto code = cli_main({"--cli", "desktop", "open", "--json"}, CliIo{out, err, in}, {},
                         default_cli_catalogue());
    benchmark::DoNotOptimize(code);
  }
}
BENCHMARK(BM_InProcessJsonCommand);

void run_whole_process(benchmark::State& state, const std::vector<std::string>& args,
                       bool hanging_start_up_file) {
  testsupport::TempDir home("zentova-bench-home");
  for (const char* name : {".bashrc", ".bash_profile", ".profile"}) {
    std::ofstream(home.path() / name) << "";
  }
  if (hanging_start_up_file) std::ofstream(home.path() / ".bashrc") << "sleep 60\n";
  core::ProcessSpec spec;
  spec.program = (std::filesystem::path(ZENTOVA_BINARY_DIR) / "desktop/main/zentova").string();
  spec.args = args;
  spec.env_overrides["HOME"] = home.path().string();
  spec.env_overrides["SHELL"] = "/bin/bash";
  spec.env_overrides["ZENTOVA_LOG_PATH"] = (home.path() / "zentova.log").string();
  spec.timeout = std::chrono::seconds(30);
  for (auto _ : state) {
    auto output = core::run_process(spec);
    if (!output || output->exit_code > 1) state.SkipWithError("zentova did not run as expected");
  }
}

void BM_ProcessHelpWarmImport(benchmark::State& state) {
  run_whole_process(state, {"--cli", "--help"}, false);
}
BENCHMARK(BM_ProcessHelpWarmImport)->Unit(benchmark::kMillisecond);

void BM_ProcessJsonCommandWarmImport(benchmark::State& state) {
  run_whole_process(state, {"--cli", "desktop", "open", "--json"}, false);
}
BENCHMARK(BM_ProcessJsonCommandWarmImport)->Unit(benchmark::kMillisecond);

void BM_ProcessHelpImportCutShort(benchmark::State& state) {
  run_whole_process(state, {"--cli", "--help"}, true);
}
BENCHMARK(BM_ProcessHelpImportCutShort)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ProcessJsonCommandImportCutShort(benchmark::State& state) {
  run_whole_process(state, {"--cli", "desktop", "open", "--json"}, true);
}
BENCHMARK(BM_ProcessJsonCommandImportCutShort)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace zentova::cli
