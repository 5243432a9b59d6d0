#include "desktop/application/chat_input/input_pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace zentova::app::chat_input {
namespace {

using infra::media::SharedInMemoryMediaAssetRegistry;

struct VideoScript {
  std::vector<TimestampedFrame> frames;
  std::optional<double> duration;
  AudioTranscript audio;
};

class ScriptedExtractors final : public FrameExtractor {
 public:
  std::map<std::string, VideoScript> videos;
  std::vector<TimestampedFrame> extract(const std::string& path) override {
    return videos[path].frames;
  }
  std::optional<double> duration_seconds(const std::string& path) override {
    return videos[path].duration;
  }
};

class ScriptedAudio final : public AudioExtractor {
 public:
  explicit ScriptedAudio(std::shared_ptr<ScriptedExtractors> source) : source_(std::move(source)) {}
  AudioTranscript extract(const std::string& path) override { return source_->videos[path].audio; }

 private:
  std::shared_ptr<ScriptedExtractors> source_;
};

class PipelineTest : public ::testing::Test {
 protected:
  PreparedInput run(std::vector<InputAttachment> attachments, std::string text = "look") {
    InputPipeline pipeline({std::make_shared<VideoPreprocessor>(
                                registry, extractors, std::make_shared<ScriptedAudio>(extractors)),
                            std::make_shared<ImagePreprocessor>(),
                            std::make_shared<DocumentPreprocessor>()});
    return pipeline.preprocess(RawInputBundle{std::move(text), std::move(attachments), {}});
  }
  static InputAttachment video(std::string path) {
    return {InputAttachmentKind::Video, std::move(path)};
  }

  std::shared_ptr<SharedInMemoryMediaAssetRegistry> registry =
      std::make_shared<SharedInMemoryMediaAssetRegistry>();
  std::shared_ptr<ScriptedExtractors> extractors = std::make_shared<ScriptedExtractors>();
};

TEST(ClockText, WholeSecondsAsHoursMinutesSeconds) {
  const std::vector<std::pair<double, const char*>> cases{
      {95, "00:01:35"}, {76.9, "00:01:16"}, {7205, "02:00:05"},         {360000, "100:00:00"},
      {-5, "00:00:00"}, {0.99, "00:00:00"}, {std::nan(""), "00:00:00"}, {59, "00:00:59"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clock_text(seconds), text) << seconds;
}

TEST_F(PipelineTest, SortsImagesAndDocumentsAndIgnoresAudio) {
  const auto out = run({{InputAttachmentKind::Image, "/a.png"},
                        {InputAttachmentKind::Document, "/d.pdf"},
                        {InputAttachmentKind::Audio, "/s.mp3"},
                        {InputAttachmentKind::Image, "/b.png"}});
  EXPECT_EQ(out.text, "look");
  EXPECT_EQ(out.images,
            (std::vector<PreparedImage>{{"/a.png", {}, {}, {}}, {"/b.png", {}, {}, {}}}));
  EXPECT_EQ(out.document_paths, std::vector<std::string>{"/d.pdf"});
  EXPECT_TRUE(out.context_notes.empty());
  EXPECT_TRUE(out.media_assets.empty());
  EXPECT_EQ(run({{InputAttachmentKind::Audio, "/s.mp3"}}, "t"),
            (PreparedInput{"t", {}, {}, {}, {}}));

  const auto pipeline = InputPipeline::default_with_registry(registry);
  std::vector<std::string> ids;
  for (const auto& step : pipeline.preprocessors()) ids.push_back(step->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"video", "image", "document"}));
}

TEST_F(PipelineTest, VideoGetsAnAssetStillsAndNotes) {
  extractors->videos["/v.mp4"] = {
      {{"/f1.png", 19}, {"/f2.png", 38}, {"/f3.png", 57}, {"/f4.png", 76}}, 95.0, {}};
  const auto out = run({{InputAttachmentKind::Image, "/a.png"}, video("/v.mp4")});
  ASSERT_EQ(out.media_assets.size(), 1u);
  const auto& asset = out.media_assets[0];
  EXPECT_EQ(asset.source_path, "/v.mp4");
  EXPECT_EQ(asset.duration_seconds, 95.0);
  EXPECT_EQ(registry->resolve(asset.id), asset);
  ASSERT_EQ(out.images.size(), 5u);
  EXPECT_EQ(out.images[0], (PreparedImage{"/a.png", {}, {}, {}}));
  EXPECT_EQ(out.images[1],
            (PreparedImage{"/f1.png", asset.id, 19.0, "Video 1 frame 1 @ 00:00:19"}));
  EXPECT_EQ(out.images[4].label, "Video 1 frame 4 @ 00:01:16");
  EXPECT_EQ(out.context_notes,
            (std::vector<std::string>{
                "[Video 1] id=" + asset.id +
                    " (duration 00:01:35). Use the `video_frame_at` tool with this id and a "
                    "`timestamp_seconds` to see any frame you need.",
                "[Video 1] frames included at: 00:00:19, 00:00:38, 00:00:57, 00:01:16."}));
}

TEST_F(PipelineTest, VideosAreNumberedAmongVideosOnly) {
  extractors->videos["/one.mp4"] = {{{"/1.png", 5}}, 10.0, {}};
  extractors->videos["/two.mp4"] = {{{"/2.png", 5}}, 10.0, {}};
  const auto out =
      run({video("/one.mp4"), {InputAttachmentKind::Image, "/i.png"}, video("/two.mp4")});
  ASSERT_EQ(out.media_assets.size(), 2u);
  EXPECT_NE(out.media_assets[0].id, out.media_assets[1].id);
  EXPECT_EQ(out.images.back().label, "Video 2 frame 1 @ 00:00:05");
  EXPECT_EQ(out.context_notes[2].rfind("[Video 2] id=" + out.media_assets[1].id, 0), 0u);
}

TEST_F(PipelineTest, DurationAndTranscriptVariants) {
  // Duration taken from the last still when the metadata has none.
  extractors->videos["/d.mp4"] = {{{"/a.png", 0.5}, {"/b.png", 12.25}}, std::nullopt, {}};
  // Nothing known at all.
  extractors->videos["/none.mp4"] = {{}, std::nullopt, {}};
  // Transcripts: only spaces; with a language; audio without transcript; nothing.
  extractors->videos["/spaces.mp4"] = {{}, 3.0, {"   ", std::nullopt, std::nullopt}};
  extractors->videos["/lang.mp4"] = {{}, 3.0, {"  hello there \n", "en-US", "/a.m4a"}};
  extractors->videos["/audio.mp4"] = {{}, 3.0, {"", std::nullopt, "/a.m4a"}};

  auto out = run({video("/d.mp4")});
  EXPECT_EQ(out.media_assets[0].duration_seconds, 12.25);
  EXPECT_NE(out.context_notes[0].find(" (duration 00:00:12). "), std::string::npos);
  EXPECT_EQ(out.context_notes[1], "[Video 1] frames included at: 00:00:00, 00:00:12.");

  out = run({video("/none.mp4")});
  EXPECT_EQ(out.media_assets[0].duration_seconds, std::nullopt);
  EXPECT_EQ(infra::media::to_ordered_json(out.media_assets[0]).count("durationSeconds"), 0u);
  EXPECT_NE(out.context_notes[0].find("id=" + out.media_assets[0].id + ". Use"), std::string::npos);
  EXPECT_EQ(out.context_notes[1],
            "[Video 1] no frames could be extracted; call `video_frame_at` if you need a specific "
            "moment.");
  EXPECT_EQ(out.context_notes.size(), 2u);

  EXPECT_EQ(run({video("/spaces.mp4")}).context_notes.back(), "[Video 1 transcript] ");
  EXPECT_EQ(run({video("/lang.mp4")}).context_notes.back(),
            "[Video 1 transcript (en-US)] hello there");
  EXPECT_EQ(run({video("/audio.mp4")}).context_notes.back(),
            "[Video 1] audio extracted but no transcript was produced (Speech permission may be "
            "denied).");
}

}  // namespace
}  // namespace zentova::app::chat_input
