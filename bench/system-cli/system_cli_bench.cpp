// Whole-process timings of the mcp and system command families, and the data reset against rm.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;

struct BenchHome {
  testsupport::TempDir home{"zentova-bench-home"};

  core::ProcessSpec spec(std::vector<std::string> args) const {
    core::ProcessSpec spec;
    spec.program = (fs::path(ZENTOVA_BINARY_DIR) / "desktop/main/zentova").string();
    spec.args = std::move(args);
    spec.env = std::map<std::string, std::string>{
        {"HOME", home.path().string()},
        {"PATH", "/usr/bin:/bin"},
        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
        {"ZENTOVA_LOG_PATH", (home.path() / "zentova.log").string()}};
    spec.timeout = std::chrono::seconds(60);
    return spec;
  }
};

void time_process(benchmark::State& state, const core::ProcessSpec& spec) {
  for (auto _ : state) {
    auto output = core::run_process(spec);
    if (!output || output->exit_code != 0) state.SkipWithError("the command failed");
  }
}

void BM_McpStatusFiftyServers(benchmark::State& state) {
  BenchHome bench;
  core::Json servers = core::Json::object();
  for (int i = 0; i < 50; ++i) {
    servers["s" + std::to_string(i)] = {{"command", "node"},
                                        {"args", {"server.js"}},
                                        {"env", {{"API_TOKEN", "t"}}},
                                        {"disabled", i % 2 == 0}};
  }
  fs::create_directories(bench.home.path() / ".zentova");
  std::ofstream(bench.home.path() / ".zentova" / "mcp_servers.json")
      << core::Json{{"mcpServers", servers}}.dump();
  time_process(state, bench.spec({"--cli", "mcp", "status", "--json"}));
}
BENCHMARK(BM_McpStatusFiftyServers)->Unit(benchmark::kMillisecond);

void BM_SystemStatus(benchmark::State& state) {
  BenchHome bench;
  time_process(state, bench.spec({"--cli", "system", "status", "--json"}));
}
BENCHMARK(BM_SystemStatus)->Unit(benchmark::kMillisecond);

void BM_SystemPermissionsWithoutBusOrDisplay(benchmark::State& state) {
  BenchHome bench;
  auto spec = bench.spec({"--cli", "system", "permissions", "--json"});
  (*spec.env)["XDG_RUNTIME_DIR"] = bench.home.path().string();
  time_process(state, spec);
}
BENCHMARK(BM_SystemPermissionsWithoutBusOrDisplay)->Unit(benchmark::kMillisecond);

void BM_ShTrue(benchmark::State& state) {
  core::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "true"};
  time_process(state, spec);
}
BENCHMARK(BM_ShTrue)->Unit(benchmark::kMillisecond);

void BM_RunBashTrueAllowedByRule(benchmark::State& state) {
  BenchHome bench;
  auto rule = bench.spec(
      {"--cli", "settings", "set", "shellApproval",
       R"({"defaultAction":"ask","rules":[{"pattern":"true","action":"allow"}]})", "--json"});
  if (auto set = core::run_process(rule); !set || set->exit_code != 0) {
    state.SkipWithError("the rule was not stored");
    return;
  }
  time_process(state, bench.spec({"--cli", "system", "run-bash", "--yes", "true", "--json"}));
}
BENCHMARK(BM_RunBashTrueAllowedByRule)->Unit(benchmark::kMillisecond);

// 100,000 files in 100 folders under the memory store.
void fill_memory(const fs::path& root) {
  for (int d = 0; d < 100; ++d) {
    const auto dir = root / std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < 1000; ++f) std::ofstream(dir / std::to_string(f)) << "x";
  }
}

void BM_DataResetHundredThousandFiles(benchmark::State& state) {
  BenchHome bench;
  const auto memory = bench.home.path() / ".zentova" / "zentova_memory";
  const auto reset = bench.spec({"--cli", "system", "data-reset", "execute", "--yes", "--payload",
                                 R"({"categoryIds":["memory"]})", "--json"});
  for (auto _ : state) {
    state.PauseTiming();
    fill_memory(memory);
    state.ResumeTiming();
    auto output = core::run_process(reset);
    if (!output || output->exit_code != 0 || fs::exists(memory)) state.SkipWithError("not reset");
  }
}
BENCHMARK(BM_DataResetHundredThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RmRfHundredThousandFiles(benchmark::State& state) {
  testsupport::TempDir root("zentova-bench-rm");
  const auto memory = root.path() / "zentova_memory";
  core::ProcessSpec rm;
  rm.program = "/bin/rm";
  rm.args = {"-rf", memory.string()};
  for (auto _ : state) {
    state.PauseTiming();
    fill_memory(memory);
    state.ResumeTiming();
    auto output = core::run_process(rm);
    if (!output || output->exit_code != 0) state.SkipWithError("rm failed");
  }
}
BENCHMARK(BM_RmRfHundredThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace zentova::cli
