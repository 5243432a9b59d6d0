// Command runs and desktop tools: a 200 MB flood through a run, how fast a stop ends a group,
// kill_all over 20 children, a 1920x1080 capture with its PNG, and the reduction ladder on a
// 4000x3000 noise image.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "core/process/process.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/tools/screenshot_operations.hpp"
#include "desktop/platform/image/png_codec.hpp"
#include "desktop/platform/x11/x11_display.hpp"

namespace zentova {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path& scratch() {
  static const fs::path root = [] {
    std::string templ = (fs::temp_directory_path() / "zentova-bench-shell-XXXXXX").string();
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

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  auto paren = content.rfind(')');
  return paren != std::string::npos && paren + 2 < content.size() && content[paren + 2] != 'Z';
}

// 200 MB of output: read to the end, about 64 KiB kept.
void BM_FloodThroughRun(benchmark::State& state) {
  scratch();
  infra::ProcessManager manager;
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS:");
  for (auto _ : state) {
    auto out = manager.run_blocking_with_options("yes | head -c 200000000", std::nullopt, {});
    if (!out || out->exit_code != 0) state.SkipWithError("the run failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["rss_growth_kib"] = static_cast<double>(status_kib("VmHWM:") - before);
}
BENCHMARK(BM_FloodThroughRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// From signal_stop_for until the whole group, background job included, is dead.
void BM_ConversationStopUntilGroupDead(benchmark::State& state) {
  scratch();
  infra::ProcessManager manager;
  infra::ProcessRunOptions options;
  options.conversation_id = "bench";
  for (auto _ : state) {
    manager.reset_for("bench");
    std::atomic<pid_t> background{0};
    auto run = std::async(std::launch::async, [&] {
      return manager.run_streaming_with_options(
          "sleep 600 & echo $!; sleep 600", std::nullopt, options,
          [&](std::string_view line, bool) { background = std::atoi(std::string(line).c_str()); });
    });
    while (background.load() == 0) std::this_thread::sleep_for(1ms);
    const auto start = Clock::now();
    manager.signal_stop_for("bench");
    while (alive(background.load())) std::this_thread::sleep_for(1ms);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    run.get();
  }
}
BENCHMARK(BM_ConversationStopUntilGroupDead)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// kill_all over 20 registered children: one pause between SIGTERM and SIGKILL for all.
void BM_KillAllTwentyChildren(benchmark::State& state) {
  scratch();
  infra::ProcessManager manager;
  for (auto _ : state) {
    std::vector<core::ChildProcess> children;
    for (int i = 0; i < 20; ++i) {
      core::ProcessSpec spec;
      spec.program = "sleep";
      spec.args = {"600"};
      spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = core::Stdio::Null;
      auto child = core::ChildProcess::spawn(spec);
      if (!child) state.SkipWithError(child.error().c_str());
      manager.register_pid(static_cast<std::uint32_t>(child->pid()));
      children.push_back(std::move(*child));
    }
    const auto start = Clock::now();
    manager.kill_all();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_KillAllTwentyChildren)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A 1920x1080 Xvfb screen captured and encoded as PNG.
void BM_CaptureAndEncode1080p(benchmark::State& state) {
  core::ProcessSpec xvfb;
  xvfb.program = "Xvfb";
  xvfb.args = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
  xvfb.stdin_mode = xvfb.stderr_mode = core::Stdio::Null;
  xvfb.die_with_parent = true;
  auto server = core::ChildProcess::spawn(xvfb);
  if (!server) {
    state.SkipWithError("Xvfb could not start");
    return;
  }
  auto number = server->read_line(core::Stream::Stdout, {}, 30s);
  if (!number || !*number) {
    state.SkipWithError("Xvfb gave no display number");
    return;
  }
  ::setenv("DISPLAY", (":" + **number).c_str(), 1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto image = platform::capture_screen();
    if (!image) {
      state.SkipWithError(image.error().c_str());
      break;
    }
    auto png = platform::encode_png(*image);
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  ::unsetenv("DISPLAY");
}
BENCHMARK(BM_CaptureAndEncode1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole screenshot tool on a 4000x3000 noise capture: encode, then the reduction ladder.
void BM_ReductionLadderOnNoise(benchmark::State& state) {
  platform::RgbImage noise{4000, 3000, std::vector<std::uint8_t>(std::size_t{4000} * 3000 * 3)};
  std::mt19937 random(3);
  for (auto& byte : noise.pixels) byte = static_cast<std::uint8_t>(random());
  auto environment = infra::tools::screenshot_operations::default_screenshot_environment();
  environment.folder = scratch();
  environment.availability = [] { return platform::DisplayAvailability::Ready; };
  environment.capture = [&] { return Result<platform::RgbImage, std::string>(noise); };
  for (auto _ : state) {
    auto out = infra::tools::screenshot_operations::take_screenshot({}, environment);
    if (out.is_error) state.SkipWithError(out.output.c_str());
    benchmark::DoNotOptimize(out);
    for (const auto& entry : fs::directory_iterator(scratch())) {
      if (entry.path().extension() == ".png") fs::remove(entry.path());
    }
  }
}
BENCHMARK(BM_ReductionLadderOnNoise)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace zentova
