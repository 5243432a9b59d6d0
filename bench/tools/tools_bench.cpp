// Built-in tools: catalogue build, path resolution, glob walk, grep overhead over bare ripgrep,
// and the memory taken by read_file on a 2 GB file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/process/process.hpp"
#include "desktop/domain/tools/tool_catalogue.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "desktop/infrastructure/tools/file_access_policy.hpp"

namespace zentova {
namespace {

namespace fs = std::filesystem;

// One scratch folder for the whole run, with HOME pointed into it.
const fs::path& scratch() {
  static const fs::path root = [] {
    std::string templ = (fs::temp_directory_path() / "zentova-bench-tools-XXXXXX").string();
    fs::path dir = ::mkdtemp(templ.data());
    fs::create_directories(dir / "home/.zentova/v1");
    std::ofstream(dir / "home/.zentova/v1/app_settings.json") << R"({"toolApprovalMode":"prompt"})";
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("ZENTOVA_LOG_PATH", (dir / "zentova.log").c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return dir;
  }();
  return root;
}

// A tree of `files` small files in folders of 100.
fs::path tree_of(const std::string& name, int files) {
  const fs::path root = scratch() / name;
  if (fs::exists(root)) return root;
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".txt"))
        << "line one of file " << i << "\nsome more text here\n";
  }
  return root;
}

void BM_WithBuiltinTools(benchmark::State& state) {
  for (auto _ : state) {
    auto registry = domain::tools::registry::ToolRegistry::with_builtin_tools();
    benchmark::DoNotOptimize(registry);
  }
}
BENCHMARK(BM_WithBuiltinTools)->Unit(benchmark::kMillisecond);

void BM_ResolveToolPathWarm(benchmark::State& state) {
  const fs::path folder = scratch() / "resolve/project";
  fs::create_directories(folder / "src/sub");
  std::ofstream(folder / "src/sub/file.txt") << "x";
  infra::tools::file_operations::resolve_tool_path(folder.string(), "src/sub/file.txt");
  for (auto _ : state) {
    auto resolved =
        infra::tools::file_operations::resolve_tool_path(folder.string(), "src/sub/file.txt");
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_ResolveToolPathWarm)->Unit(benchmark::kMicrosecond);

void BM_GlobNoMatch200kEntries(benchmark::State& state) {
  const fs::path root = tree_of("glob200k", 198'000);  // plus 1,980 folders
  const nlohmann::json input{{"pattern", "**/*.nomatch"}, {"base_path", root.string()}};
  for (auto _ : state) {
    auto out = infra::tools::AgentTools().execute_with_context("glob_search", input, std::nullopt,
                                                               std::nullopt);
    if (out.is_error) state.SkipWithError(out.output.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GlobNoMatch200kEntries)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GrepRareMatch20kFiles(benchmark::State& state) {
  const fs::path root = tree_of("grep20k", 20'000);
  const nlohmann::json input{{"pattern", "file 12345$"}, {"path", root.string()}};
  for (auto _ : state) {
    auto out = infra::tools::AgentTools().execute_with_context("grep_search", input, std::nullopt,
                                                               std::nullopt);
    if (out.is_error) state.SkipWithError(out.output.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GrepRareMatch20kFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareRipgrep20kFiles(benchmark::State& state) {
  const fs::path root = tree_of("grep20k", 20'000);
  core::ProcessSpec spec;
  spec.program = "rg";
  spec.args = {"--color=never", "--line-number", "--max-count=50", "--",
               "file 12345$",   root.string()};
  for (auto _ : state) {
    auto out = core::run_process(spec);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareRipgrep20kFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepMatchEverything(benchmark::State& state) {
  const fs::path root = tree_of("grep20k", 20'000);
  const nlohmann::json input{{"pattern", "."}, {"path", root.string()}};
  for (auto _ : state) {
    auto out = infra::tools::AgentTools().execute_with_context("grep_search", input, std::nullopt,
                                                               std::nullopt);
    if (out.output.rfind("Search results (truncated):", 0) != 0) {
      state.SkipWithError("expected a cut answer");
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GrepMatchEverything)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident size since the last reset_peak_rss(), in KiB (VmHWM).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A 2 GB sparse file (zero bytes are valid UTF-8): the whole file is checked, 50 KB kept.
void BM_ReadFile2GB(benchmark::State& state) {
  const fs::path file = scratch() / "big.txt";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, 2'000'000'000) != 0) state.SkipWithError("no sparse file");
    ::close(fd);
  }
  const nlohmann::json input{{"path", file.string()}};
  reset_peak_rss();
  const long before = current_rss_kib();
  for (auto _ : state) {
    auto out = infra::tools::AgentTools().execute_with_context("read_file", input, std::nullopt,
                                                               std::nullopt);
    if (out.is_error) state.SkipWithError(out.output.c_str());
    benchmark::DoNotOptimize(out);
  }
  state.counters["rss_growth_kib"] = static_cast<double>(peak_rss_kib() - before);
  fs::remove(file);
}
BENCHMARK(BM_ReadFile2GB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zentova
