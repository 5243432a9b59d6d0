// Deterministic condensation (no model route) of a 1 MB tool output.

#include <benchmark/benchmark.h>

#include <string>

#include "desktop/infrastructure/tool_output/tool_output_condenser.hpp"

namespace zentova {
namespace {

void BM_DeterministicCondensation1MB(benchmark::State& state) {
  std::string output;
  for (int line = 0; output.size() < (1u << 20); ++line) {
    output += "2026-01-01 12:00:" + std::to_string(line % 60) + " worker-" +
              std::to_string(line % 17) +
              (line % 97 == 0 ? " ERROR build failed in step " : " ok ") + std::to_string(line) +
              " étape ✓\n";
  }
  infra::tool_output::CondensationRequest request;
  request.tool_name = "grep_search";
  request.input = nlohmann::json{{"pattern", "ERROR"}, {"purpose", "find the failing build step"}};
  request.output = output;
  for (auto _ : state) {
    benchmark::DoNotOptimize(infra::tool_output::condense_tool_output(request));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_DeterministicCondensation1MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentova
