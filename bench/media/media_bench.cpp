// Media: stills of a 10-minute 720p video in one ffmpeg run against one run per still, purges of
// a large media registry with lookups from several threads, and image analysis up to the model
// call.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/infrastructure/agent_next_gen/image_tools.hpp"
#include "desktop/infrastructure/media/frame_extractor.hpp"
#include "desktop/infrastructure/media/media_asset_registry.hpp"
#include "desktop/infrastructure/media/media_programs.hpp"
#include "testsupport/media/media_fixture.hpp"

namespace zentova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path& scratch() {
  static const fs::path root = [] {
    std::string templ = (fs::temp_directory_path() / "zentova-bench-media-XXXXXX").string();
    fs::path dir = ::mkdtemp(templ.data());
    fs::create_directories(dir / "home");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return dir;
  }();
  return root;
}

// A 10-minute 720p video, made once per run (10 frames a second keeps making it short).
const fs::path& ten_minute_video() {
  static const fs::path video = [] {
    const fs::path path = scratch() / "ten_minutes.mp4";
    testsupport::make_test_video(path, {.seconds = 600, .width = 1280, .height = 720, .rate = 10});
    return path;
  }();
  return video;
}

void BM_StillsOfTenMinutes_OneRun(benchmark::State& state) {
  const auto program = infra::media::build_or_find_frame_extractor();
  if (!program) return state.SkipWithError("ffmpeg is not on PATH");
  const auto times = infra::media::timestamps_for_duration(600);
  const fs::path& video = ten_minute_video();
  for (auto _ : state) {
    auto lines = infra::media::run_frames_program(*program, video, scratch(), times, 60s);
    if (!lines || lines->size() != times.size() || lines->back().empty()) {
      return state.SkipWithError("no stills came");
    }
  }
}
BENCHMARK(BM_StillsOfTenMinutes_OneRun)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StillsOfTenMinutes_TenRuns(benchmark::State& state) {
  const auto program = infra::media::build_or_find_frame_extractor();
  if (!program) return state.SkipWithError("ffmpeg is not on PATH");
  const auto times = infra::media::timestamps_for_duration(600);
  const fs::path& video = ten_minute_video();
  for (auto _ : state) {
    for (double time : times) {
      auto lines = infra::media::run_frames_program(*program, video, scratch(), {time}, 60s);
      if (!lines || lines->front().empty()) return state.SkipWithError("no still came");
    }
  }
}
BENCHMARK(BM_StillsOfTenMinutes_TenRuns)->Unit(benchmark::kMillisecond)->Iterations(3);

struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(0);
  infra::media::SharedInMemoryMediaAssetRegistry::Clock clock() const {
    return [now = now] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now->load()));
    };
  }
};

infra::media::MediaAsset asset(int i) {
  return {"placeholder", infra::media::MediaAssetKind::Video,
          "/videos/" + std::to_string(i) + ".mp4", 95.0};
}

// state.range(0): 0 keeps every entry (a full scan), 1 removes them all.
void BM_PurgeOf100000Entries(benchmark::State& state) {
  ManualClock clock;
  infra::media::SharedInMemoryMediaAssetRegistry registry(clock.clock());
  const bool expire = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    if (registry.size() == 0) {
      for (int i = 0; i < 100'000; ++i) registry.register_asset(asset(i));
    }
    *clock.now +=
        expire ? std::chrono::nanoseconds(infra::media::kMediaAssetTimeToLive).count() : 0;
    state.ResumeTiming();
    registry.purge_expired(infra::media::kMediaAssetTimeToLive);
  }
}
BENCHMARK(BM_PurgeOf100000Entries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Thread 0 purges a 100,000-entry registry (nothing expires) over and over; the others resolve.
void BM_ResolveDuringPurges(benchmark::State& state) {
  static infra::media::SharedInMemoryMediaAssetRegistry* registry = nullptr;
  static std::vector<std::string> ids;
  if (state.thread_index() == 0) {
    registry = new infra::media::SharedInMemoryMediaAssetRegistry();
    ids.clear();
    for (int i = 0; i < 100'000; ++i) ids.push_back(registry->register_asset(asset(i)));
  }
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    if (state.thread_index() == 0) {
      registry->purge_expired(std::chrono::hours(1));
    } else {
      benchmark::DoNotOptimize(registry->resolve(ids[i++ % ids.size()]));
    }
  }
  if (state.thread_index() == 0) {
    delete registry;
    registry = nullptr;
  }
}
BENCHMARK(BM_ResolveDuringPurges)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A model service that answers at once, so only the work up to the call is measured.
class InstantProvider final : public app::ChatProvider {
 public:
  app::ProviderId provider_id() const override { return app::ProviderId::openai_compatible("x"); }
  app::ProviderInfo provider_info() const override { return {}; }
  std::vector<app::ModelInfo> available_models() const override {
    app::ModelInfo model("eye", "eye");
    model.supports_vision = true;
    return {model};
  }
  Result<void, std::string> validate_credentials(const core::CancellationToken&) override {
    return {};
  }
  Result<app::ChatResponse, std::string> chat(const std::string&,
                                              std::vector<app::ChatMessage> messages,
                                              const app::ChatConfig&, app::ChatEventHandler*,
                                              const core::CancellationToken&) override {
    app::ChatResponse reply;
    reply.content = std::to_string(messages.front().images->front().data.size());
    return reply;
  }
  Result<std::vector<app::ModelInfo>, std::string> fetch_models(
      const core::CancellationToken&) override {
    return available_models();
  }
};

void BM_AnalyzeImagePathUpToTheModelCall(benchmark::State& state) {
  const fs::path image = scratch() / "big.png";
  {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes.resize(4'500'000, 'p');
    std::ofstream(image, std::ios::binary) << bytes;
  }
  infra::agent_next_gen::ImageToolRuntimeContext context;
  context.provider_id = "openai-compatible:x";
  context.model_id = "eye";
  context.provider = std::make_shared<InstantProvider>();
  for (auto _ : state) {
    auto out =
        infra::agent_next_gen::analyze_image_path(image.string(), "What is it?", 1800, context);
    if (!out) return state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AnalyzeImagePathUpToTheModelCall)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentova
