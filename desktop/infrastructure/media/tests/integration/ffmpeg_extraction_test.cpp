// Stills, durations and sound tracks cut by the real ffmpeg from videos the tests make.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "desktop/infrastructure/media/audio_extractor.hpp"
#include "desktop/infrastructure/media/frame_extractor.hpp"
#include "desktop/infrastructure/media/media_programs.hpp"
#include "testsupport/files.hpp"
#include "testsupport/media/media_fixture.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::media {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::TestVideo;

class FfmpegExtraction : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    videos_ = new testsupport::TempDir("zentova-media-videos");
    const fs::path dir = videos_->path();
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    ASSERT_TRUE(testsupport::make_test_video(dir / "silent95.mp4", TestVideo{.seconds = 95}));
    ASSERT_TRUE(testsupport::make_test_video(
        dir / "sound45.mp4",
        TestVideo{.seconds = 45, .width = 1280, .height = 720, .with_sound = true}));
    // Same file name, other pictures: their stills must not share files.
    ASSERT_TRUE(testsupport::make_test_video(dir / "a/clip.mp4", TestVideo{.seconds = 20}));
    ASSERT_TRUE(testsupport::make_test_video(dir / "b/clip.mp4",
                                             TestVideo{.seconds = 20, .source = "smptebars"}));
  }
  static void TearDownTestSuite() {
    delete videos_;
    videos_ = nullptr;
  }
  static fs::path video(const char* name) { return videos_->path() / name; }

  testsupport::TempHome home;
  static testsupport::TempDir* videos_;
};

testsupport::TempDir* FfmpegExtraction::videos_ = nullptr;

TEST_F(FfmpegExtraction, StillsOfA95SecondVideo) {
  ASSERT_TRUE(build_or_find_frame_extractor());
  EXPECT_EQ(get_video_duration_secs(video("silent95.mp4").string()), 95.0);
  const auto frames = extract_video_thumbnails(video("silent95.mp4").string());
  ASSERT_EQ(frames.size(), 4u);
  const std::vector<double> times{19, 38, 57, 76};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].timestamp_secs, times[i]);
    const fs::path still = frames[i].frame_path;
    EXPECT_EQ(still.filename().string(),
              "frame_" + std::to_string(int(times[i]) * 1000) + "_" + std::to_string(i) + ".png");
    EXPECT_EQ(still.parent_path().parent_path(), home.data_dir() / "video_thumbs");
    EXPECT_EQ(testsupport::png_dimensions(still), std::make_pair(320u, 240u));
    struct stat info {};
    ASSERT_EQ(::stat(still.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST_F(FfmpegExtraction, LargeFramesFitIn640AndStillsAtATime) {
  const auto frames = extract_video_thumbnails(video("sound45.mp4").string());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].timestamp_secs, 15);
  EXPECT_EQ(frames[1].timestamp_secs, 30);
  EXPECT_EQ(testsupport::png_dimensions(frames[0].frame_path), std::make_pair(640u, 360u));

  const auto at = extract_frame_at(video("sound45.mp4").string(), -4);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->timestamp_secs, 0);
  EXPECT_EQ(fs::path(at->frame_path).filename(), "frame_0_0.png");
  EXPECT_TRUE(testsupport::decodes_as_png(at->frame_path));
  // Past the end no still comes, and none is made up.
  EXPECT_EQ(extract_frame_at(video("sound45.mp4").string(), 500), std::nullopt);
  EXPECT_EQ(extract_frame_at(video("sound45.mp4").string(), 1e300), std::nullopt);
}

TEST_F(FfmpegExtraction, VideosWithOneNameKeepTheirOwnStills) {
  const auto first = extract_video_thumbnails(video("a/clip.mp4").string());
  ASSERT_EQ(first.size(), 1u);
  const std::string before = testsupport::read_file(first[0].frame_path);
  const auto second = extract_video_thumbnails(video("b/clip.mp4").string());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0].frame_path, second[0].frame_path);
  EXPECT_EQ(fs::path(first[0].frame_path).filename(), fs::path(second[0].frame_path).filename());
  EXPECT_EQ(testsupport::read_file(first[0].frame_path), before);
  EXPECT_NE(testsupport::read_file(second[0].frame_path), before);
}

TEST_F(FfmpegExtraction, SoundTrackIsExportedBesideTheStills) {
  const auto sound = extract_audio_with_transcript(video("sound45.mp4").string());
  ASSERT_TRUE(sound.audio_path);
  EXPECT_EQ(fs::path(*sound.audio_path).filename(), "sound45.mp4.m4a");
  EXPECT_EQ(fs::path(*sound.audio_path).parent_path().parent_path(),
            home.data_dir() / "video_thumbs");
  EXPECT_GT(fs::file_size(*sound.audio_path), 0u);
  // No transcriber installed: no transcript.
  EXPECT_EQ(sound.transcript, AudioTranscript{});

  set_speech_transcriber([](const std::string& audio, const std::string& locale) {
    return std::optional<SpeechRecognition>(
        {"heard " + fs::path(audio).extension().string(), locale});
  });
  const auto heard = extract_audio_with_transcript(video("sound45.mp4").string());
  set_speech_transcriber(nullptr);
  EXPECT_EQ(heard.transcript.transcript_text, "heard .m4a");
  EXPECT_EQ(heard.transcript.language, "en-US");
  EXPECT_EQ(heard.transcript.audio_path, std::nullopt);

  EXPECT_EQ(extract_audio_with_transcript(video("silent95.mp4").string()), AudioExtraction{});
}

TEST_F(FfmpegExtraction, UnreadableInputsGiveNothing) {
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "notes.mp4") << "just text\n";
  std::ofstream(dir.path() / "empty.mp4");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.mp4").c_str(), 0600), 0);
  for (const fs::path& path : {dir.path() / "missing.mp4", dir.path() / "notes.mp4",
                               dir.path() / "empty.mp4", dir.path() / "pipe.mp4", dir.path()}) {
    EXPECT_EQ(get_video_duration_secs(path.string()), std::nullopt) << path;
    EXPECT_TRUE(extract_video_thumbnails(path.string()).empty()) << path;
    EXPECT_EQ(extract_frame_at(path.string(), 1), std::nullopt) << path;
    EXPECT_EQ(extract_audio_with_transcript(path.string()), AudioExtraction{}) << path;
  }
}

TEST_F(FfmpegExtraction, ProtocolLikeNamesAreReadAsFiles) {
  testsupport::TempDir dir;
  fs::copy_file(video("a/clip.mp4"), dir.path() / "concat:clip.mp4");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // Relative names that ffmpeg would otherwise take as protocols.
  const auto frames = extract_video_thumbnails("concat:clip.mp4");
  const auto nothing = extract_video_thumbnails("concat:clip.mp4|clip.mp4");
  const auto remote = get_video_duration_secs("http://127.0.0.1:9/clip.mp4");
  fs::current_path(before);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].timestamp_secs, 10);
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(remote, std::nullopt);
}

TEST_F(FfmpegExtraction, RunsPastTheirDeadlineAreKilledQuietly) {
  const auto saved = set_media_deadlines({1ms, 1ms, 1ms, 1ms});
  const auto frames = extract_video_thumbnails(video("sound45.mp4").string());
  const auto sound = extract_audio_with_transcript(video("sound45.mp4").string());
  const auto duration = get_video_duration_secs(video("sound45.mp4").string());
  set_media_deadlines(saved);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(sound, AudioExtraction{});
  EXPECT_EQ(duration, std::nullopt);
  // The killed export leaves no partial audio file behind.
  for (const auto& entry : fs::recursive_directory_iterator(home.data_dir())) {
    EXPECT_NE(entry.path().extension(), ".m4a") << entry.path();
  }

  // A stalled program (here one that never ends) is killed with its process group.
  testsupport::TempDir dir;
  const fs::path stall = dir.path() / "stall.sh";
  std::ofstream(stall) << "#!/bin/sh\nsleep 600 &\nwait\n";
  fs::permissions(stall, fs::perms::owner_all);
  EXPECT_EQ(run_frames_program(stall.string(), video("a/clip.mp4"), dir.path(), {1}, 200ms),
            std::nullopt);
}

}  // namespace
}  // namespace zentova::infra::media
