// Personal-data tools: the to-do list over 2,000 tasks against the bare `task` export it runs,
// the habit history over a 100,000-line log, and the git history step when nothing changed.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/process/process.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"
#include "desktop/infrastructure/tools/process_operations/user_data_git.hpp"

namespace zentova {
namespace {

namespace fs = std::filesystem;
namespace managed = infra::tools::managed;

const fs::path& scratch() {
  static const fs::path root = [] {
    std::string templ = (fs::temp_directory_path() / "zentova-bench-personal-XXXXXX").string();
    fs::path dir = ::mkdtemp(templ.data());
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("ZENTOVA_LOG_PATH", (dir / "zentova.log").c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return dir;
  }();
  return root;
}

fs::path user_data() { return scratch() / ".zentova" / "user_data"; }

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void prepare_tasks() {
  static const bool ready = [] {
    // One call creates the folders and the configuration; then 2,000 pending tasks.
    managed::todos({{"action", "list"}}, std::nullopt);
    std::string data;
    for (int i = 0; i < 2000; ++i) {
      char uuid[40];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
      data += "[description:\"Task number " + std::to_string(i) +
              " with a description of ordinary length\" entry:\"1700000000\" status:\"pending\""
              " uuid:\"" +
              uuid + "\"]\n";
    }
    write(user_data() / "taskwarrior" / "taskdata" / "pending.data", data);
    managed::todos({{"action", "list"}}, std::nullopt);
    return true;
  }();
  (void)ready;
}

void BM_TodosListOver2000Tasks(benchmark::State& state) {
  scratch();
  prepare_tasks();
  for (auto _ : state) {
    auto out = managed::todos({{"action", "list"}, {"limit", 2000}}, std::nullopt);
    if (out.output.rfind("Found 2000 task(s)", 0) != 0) state.SkipWithError(out.output.c_str());
  }
}
BENCHMARK(BM_TodosListOver2000Tasks)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same export run directly: the difference to the list above is the tool's own share.
void BM_BareTaskExportOf2000Tasks(benchmark::State& state) {
  scratch();
  prepare_tasks();
  const fs::path root = user_data() / "taskwarrior";
  core::ProcessSpec spec;
  spec.program = "task";
  spec.args = {"status:pending", "export"};
  spec.env_overrides = {{"HOME", (root / "home").string()},
                        {"TASKDATA", (root / "taskdata").string()},
                        {"TASKRC", (root / "taskrc").string()}};
  spec.stdin_mode = core::Stdio::Null;
  for (auto _ : state) {
    auto out = core::run_process(spec);
    if (!out || !out->success()) state.SkipWithError("task export failed");
  }
}
BENCHMARK(BM_BareTaskExportOf2000Tasks)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HabitsHistoryOver100kLines(benchmark::State& state) {
  scratch();
  static const bool ready = [] {
    managed::habits({{"action", "add"}, {"habit", "Read"}});
    std::string log = "date,habit,status\n";
    for (int i = 0; i < 100000; ++i) {
      log += "2025-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28) +
             (i % 7 == 0 ? ",\"Read, 20 pages\",s\n" : ",Read,y\n");
    }
    write(user_data() / "habits" / "log.csv", log);
    return true;
  }();
  (void)ready;
  for (auto _ : state) {
    auto out = managed::habits({{"action", "history"}});
    if (out.is_error) state.SkipWithError(out.output.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HabitsHistoryOver100kLines)->Unit(benchmark::kMillisecond);

void BM_GitTrackingWithNothingChanged(benchmark::State& state) {
  scratch();
  write(user_data() / "notes" / "a.txt", "x\n");
  managed::maybe_track_user_data_git("bench setup");
  for (auto _ : state) managed::maybe_track_user_data_git("bench");
}
BENCHMARK(BM_GitTrackingWithNothingChanged)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentova
