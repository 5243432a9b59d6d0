#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "desktop/infrastructure/media/frame_extractor.hpp"
#include "desktop/infrastructure/media/media_asset_registry.hpp"
#include "desktop/infrastructure/media/media_programs.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::media {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> now_ns =
      std::make_shared<std::atomic<std::int64_t>>(0);
  SharedInMemoryMediaAssetRegistry::Clock clock() const {
    return [now = now_ns] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now->load()));
    };
  }
  void advance(std::chrono::nanoseconds by) { *now_ns += by.count(); }
};

MediaAsset video(std::string path, std::optional<double> duration = std::nullopt) {
  return MediaAsset{"placeholder", MediaAssetKind::Video, std::move(path), duration};
}

TEST(MediaAssetRegistry, RegisterGivesFreshIdsAndResolveCopies) {
  SharedInMemoryMediaAssetRegistry registry;
  const auto first = registry.register_asset(video("/v.mp4", 95));
  const auto second = registry.register_asset(video("/v.mp4", 95));
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::regex_match(first, std::regex("vid_[0-9a-f]{32}"))) << first;
  EXPECT_EQ(registry.size(), 2u);
  const auto found = registry.resolve(first);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (MediaAsset{first, MediaAssetKind::Video, "/v.mp4", 95.0}));
  EXPECT_EQ(registry.resolve("vid_" + std::string(32, '0')), std::nullopt);
  EXPECT_EQ(registry.resolve(" " + first), std::nullopt);
}

TEST(MediaAssetRegistry, PurgeRemovesEntriesAtTheTimeToLive) {
  FakeClock clock;
  SharedInMemoryMediaAssetRegistry registry(clock.clock());
  const auto old = registry.register_asset(video("/old.mp4"));
  clock.advance(1s);
  const auto young = registry.register_asset(video("/young.mp4"));
  clock.advance(7199s);  // old: 7200 s, young: 7199 s
  // An expired entry is still found until a purge removes it.
  EXPECT_TRUE(registry.resolve(old));
  registry.purge_expired(kMediaAssetTimeToLive);
  EXPECT_EQ(registry.resolve(old), std::nullopt);
  EXPECT_TRUE(registry.resolve(young));
  clock.advance(1s);
  registry.purge_expired(kMediaAssetTimeToLive);
  EXPECT_EQ(registry.size(), 0u);
}

TEST(MediaAssetRegistry, SharedInstanceAndConcurrentUse) {
  EXPECT_EQ(media_asset_registry(), media_asset_registry());
  SharedInMemoryMediaAssetRegistry registry;
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const auto id = registry.register_asset(video("/v" + std::to_string(t)));
        if (registry.resolve(id)) ++found;
        if (i % 50 == 0) registry.purge_expired(1h);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(found.load(), 1600);
  EXPECT_EQ(registry.size(), 1600u);
}

TEST(MediaAsset, JsonKeepsKeyOrderAndLeavesOutUnknownDuration) {
  EXPECT_EQ(to_ordered_json(MediaAsset{"vid_1", MediaAssetKind::Video, "/a.mp4", 95.0}).dump(),
            R"({"id":"vid_1","kind":"video","sourcePath":"/a.mp4","durationSeconds":95.0})");
  EXPECT_EQ(to_ordered_json(MediaAsset{"vid_2", MediaAssetKind::Audio, "/a.m4a", {}}).dump(),
            R"({"id":"vid_2","kind":"audio","sourcePath":"/a.m4a"})");
}

TEST(FrameSampling, TimesForDurations) {
  const std::vector<std::pair<double, std::vector<double>>> cases{
      {45, {15, 30}},        {10, {5}}, {30, {15}}, {95, {19, 38, 57, 76}}, {0, {0.5}}, {-3, {0.5}},
      {std::nan(""), {0.5}},
  };
  for (const auto& [duration, expected] : cases) {
    EXPECT_EQ(timestamps_for_duration(duration), expected) << duration;
  }
  EXPECT_EQ(timestamps_for_duration(30.5).size(), 2u);
  const auto ten = timestamps_for_duration(600);
  ASSERT_EQ(ten.size(), 10u);
  for (int i = 1; i <= 10; ++i) EXPECT_DOUBLE_EQ(ten[i - 1], 600.0 * i / 11) << i;
  EXPECT_EQ(timestamps_for_duration(36000).size(), 10u);
}

TEST(FrameSampling, ArgumentsAndDurationText) {
  EXPECT_EQ(seconds_argument(15), "15");
  EXPECT_EQ(seconds_argument(2.5), "2.5");
  EXPECT_EQ(seconds_argument(0), "0");
  EXPECT_EQ(seconds_argument(600.0 / 11), "54.54545454545455");
  EXPECT_EQ(seconds_argument(1e-7), "0.000000");  // never an exponent form

  const std::vector<std::pair<std::string, std::optional<double>>> texts{
      {"95.000000\n", 95.0}, {" 12.25 ", 12.25},       {"N/A\n", std::nullopt},
      {"", std::nullopt},    {"(null)", std::nullopt}, {"0", std::nullopt},
      {"-4", std::nullopt},  {"inf", std::nullopt},    {"nan", std::nullopt},
      {"12s", std::nullopt}};
  for (const auto& [text, expected] : texts) EXPECT_EQ(parse_duration_text(text), expected) << text;
}

TEST(FrameSampling, PairingKeepsLinesNamingFiles) {
  testsupport::TempDir dir;
  const auto a = (dir.path() / "a.png").string();
  const auto b = (dir.path() / "b.png").string();
  std::ofstream(a) << "x";
  std::ofstream(b) << "x";
  // An empty line for the first time: only the second frame, with the second time.
  EXPECT_EQ(pair_frame_lines({1, 2}, {"", " " + b + " "}), (std::vector<TimestampedFrame>{{b, 2}}));
  // A missing file is left out; extra lines or times are ignored.
  EXPECT_EQ(pair_frame_lines({1, 2, 3}, {a, (dir.path() / "gone.png").string()}),
            (std::vector<TimestampedFrame>{{a, 1}}));
  EXPECT_EQ(pair_frame_lines({1}, {a, b}), (std::vector<TimestampedFrame>{{a, 1}}));
  EXPECT_TRUE(pair_frame_lines({1, 2}, {"", ""}).empty());
}

TEST(MediaPrograms, FindsOnlyExecutableFilesOnThePath) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "one/ffmpeg");  // a folder by that name
  fs::create_directories(dir.path() / "two");
  fs::create_directories(dir.path() / "three");
  std::ofstream(dir.path() / "two/ffmpeg") << "#!/bin/sh\n";  // not executable
  std::ofstream(dir.path() / "three/ffmpeg") << "#!/bin/sh\n";
  fs::permissions(dir.path() / "three/ffmpeg", fs::perms::owner_all);
  const std::string path = (dir.path() / "one").string() + "::" + (dir.path() / "two").string() +
                           ":" + (dir.path() / "three").string();
  EXPECT_EQ(find_program_in_path("ffmpeg", path), (dir.path() / "three/ffmpeg").string());
  EXPECT_EQ(find_program_in_path("ffmpeg", ""), std::nullopt);
}

TEST(MediaPrograms, EachVideoHasItsOwnPrivateFolder) {
  testsupport::TempHome home;
  const auto thumbs = video_thumbs_folder(false);
  ASSERT_TRUE(thumbs);
  EXPECT_EQ(*thumbs, home.path() / ".zentova/video_thumbs");
  const auto a = video_media_folder(*thumbs, "/videos/a/clip.mp4");
  const auto b = video_media_folder(*thumbs, "/videos/b/clip.mp4");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), *thumbs);
  EXPECT_EQ(a->filename().string().size(), 16u);
  EXPECT_EQ(video_media_folder(*thumbs, "/videos/a/clip.mp4"), a);
  for (const auto& dir : {home.data_dir(), *thumbs, *a}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(media_file_argument("/v/concat:a|b"), "file:/v/concat:a|b");
  EXPECT_EQ(absolute_video_path("/v/../w/./x.mp4"), fs::path("/w/x.mp4"));
  EXPECT_EQ(absolute_video_path(""), std::nullopt);
  EXPECT_EQ(absolute_video_path("concat:a|b")->parent_path(), fs::current_path());
}

TEST(MediaPrograms, WithoutHomeStillsGoUnderTmpOnlyWhereAllowed) {
  testsupport::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(video_thumbs_folder(false), std::nullopt);
  EXPECT_EQ(video_thumbs_folder(true), fs::path("/tmp/.zentova/video_thumbs"));
  EXPECT_EQ(extract_frame_at("/nowhere.mp4", 1), std::nullopt);
}

}  // namespace
}  // namespace zentova::infra::media
