#include "desktop/infrastructure/agent_next_gen/image_tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/text/text.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::agent_next_gen {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(ImageMediaType, ContentFirstThenName) {
  const std::string png = "\x89PNG\r\n\x1a\nrest";
  const std::string jpeg = "\xFF\xD8\xFFrest";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {jpeg, "photo.png", "image/jpeg"},
      {png, "photo.jpg", "image/png"},
      {"GIF89a", "x", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "x.bin", "image/webp"},
      {"RIFF....WEB", "x.bin", "image/png"},  // too short for WebP
      {"??", "PHOTO.HEIC", "image/heic"},
      {"??", "a.JPEG", "image/jpeg"},
      {"??", "d.svg", "image/svg+xml"},
      {"??", "d.bmp", "image/bmp"},
      {"??", "d.avif", "image/avif"},
      {"??", "d.heif", "image/heif"},
      {"??", "d.webp", "image/webp"},
      {"??", "data.bin", "image/png"},
  };
  for (const auto& [bytes, name, type] : cases) {
    EXPECT_EQ(image_media_type(bytes, name), type) << name;
  }
}

TEST(ImageNormalizer, PassesTheFourFormatsAndRefusesOthers) {
  const auto png = pass_through_image_normalizer("\x89PNG\r\n\x1a\nxx", "image/jpeg");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->media_type, "image/png");  // the bytes decide, not the declared type
  EXPECT_EQ(png->data_base64, core::base64_encode("\x89PNG\r\n\x1a\nxx"));
  EXPECT_EQ(pass_through_image_normalizer("", "image/png").error(), "image payload is empty");
  const auto bmp = pass_through_image_normalizer("BM....", "image/bmp");
  ASSERT_FALSE(bmp);
  EXPECT_NE(bmp.error().find("image/bmp"), std::string::npos);
}

TEST(VideoFrameTimestamps, ReadAsNumbersOrDecimalTexts) {
  const std::vector<std::pair<json, std::optional<double>>> cases{{12.5, 12.5},
                                                                  {"12.5", 12.5},
                                                                  {" 7 ", 7.0},
                                                                  {-3, -3.0},
                                                                  {"1e3", 1000.0},
                                                                  {"+2", 2.0},
                                                                  {".5", 0.5},
                                                                  {"12.5s", std::nullopt},
                                                                  {"", std::nullopt},
                                                                  {"0x10", std::nullopt},
                                                                  {"1e", std::nullopt},
                                                                  {true, std::nullopt},
                                                                  {nullptr, std::nullopt},
                                                                  {json::array({1}), std::nullopt}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(read_timestamp_seconds(value), expected) << value.dump();
  }
  EXPECT_TRUE(std::isnan(*read_timestamp_seconds("NaN")));
  EXPECT_EQ(read_timestamp_seconds("inf"), INFINITY);
  EXPECT_EQ(read_timestamp_seconds("-Infinity"), -INFINITY);
}

// Writes a small file per still asked for and counts the calls.
class FakeStills final : public VideoFrameExtractor {
 public:
  explicit FakeStills(fs::path dir) : dir_(std::move(dir)) {}
  std::optional<media::TimestampedFrame> extract(const std::string& video,
                                                 double seconds) override {
    ++calls;
    last_video = video;
    if (fail) return std::nullopt;
    const fs::path still = dir_ / ("still_" + std::to_string(calls) + ".png");
    std::ofstream(still, std::ios::binary) << "png at " << seconds;
    return media::TimestampedFrame{still.string(), seconds};
  }
  int calls = 0;
  bool fail = false;
  std::string last_video;

 private:
  fs::path dir_;
};

class VideoFrameAt : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = std::make_shared<media::SharedInMemoryMediaAssetRegistry>();
    stills = std::make_shared<FakeStills>(dir.path());
    context = MediaToolRuntimeContext{registry, stills, std::make_shared<FrameCache>()};
    with_duration =
        registry->register_asset({"placeholder", media::MediaAssetKind::Video, "/v42.mp4", 42.0});
    without_duration =
        registry->register_asset({"placeholder", media::MediaAssetKind::Video, "/v.mp4", {}});
  }
  Result<std::string, std::string> frame(const std::string& id, json timestamp) {
    return handle_video_frame_at(context, {{"video_id", id}, {"timestamp_seconds", timestamp}});
  }
  json answer(const std::string& id, json timestamp) {
    auto out = frame(id, std::move(timestamp));
    EXPECT_TRUE(out.has_value()) << out.error();
    return out ? json::parse(*out) : json();
  }

  testsupport::TempDir dir;
  std::shared_ptr<media::SharedInMemoryMediaAssetRegistry> registry;
  std::shared_ptr<FakeStills> stills;
  std::optional<MediaToolRuntimeContext> context;
  std::string with_duration;
  std::string without_duration;
};

TEST_F(VideoFrameAt, ClampsRoundsAndAnswersInKeyOrder) {
  struct Case {
    json requested;
    json requested_out;
    double resolved;
    const char* still_text;  // what the extractor was asked for
  };
  const std::vector<Case> cases{
      {-3, -3.0, 0, "png at 0"},       {99, 99.0, 42, "png at 42"},
      {2.5, 2.5, 2.5, "png at 3"},     {"12.5", 12.5, 12.5, "png at 13"},
      {"NaN", nullptr, 0, "png at 0"}, {"inf", nullptr, 42, "png at 42"},
  };
  for (const auto& c : cases) {
    context->frame_cache = std::make_shared<FrameCache>();
    const auto raw = frame(with_duration, c.requested);
    ASSERT_TRUE(raw.has_value()) << raw.error();
    const json out = json::parse(*raw);
    EXPECT_EQ(out["requested_timestamp_seconds"], c.requested_out) << c.requested;
    EXPECT_EQ(out["resolved_timestamp_seconds"], c.resolved) << c.requested;
    EXPECT_EQ(core::base64_decode(out["image_base64"].get<std::string>()).value(), c.still_text);
  }
  EXPECT_EQ(stills->last_video, "/v42.mp4");
  const auto text = frame(" " + with_duration + "\t", 1);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind(R"({"duration_seconds":42.0,"image_base64":")", 0), 0u) << *text;
  EXPECT_NE(text->find(R"(","media_type":"image/png","requested_timestamp_seconds":1.0,)"
                       R"("resolved_timestamp_seconds":1.0,"video_id":")" +
                       with_duration + "\"}"),
            std::string::npos)
      << *text;
  // Without a duration nothing bounds the time from above.
  EXPECT_EQ(answer(without_duration, 500)["duration_seconds"], nullptr);
  EXPECT_EQ(answer(without_duration, 500)["resolved_timestamp_seconds"], 500.0);
}

TEST_F(VideoFrameAt, CachesStillsPerWholeSecond) {
  answer(with_duration, 3.2);
  answer(with_duration, "2.6");
  EXPECT_EQ(stills->calls, 1);
  answer(with_duration, 3.6);
  EXPECT_EQ(stills->calls, 2);
  EXPECT_TRUE(MediaToolRuntimeContext::cached_frame(*context->frame_cache, with_duration, 3));
  EXPECT_TRUE(MediaToolRuntimeContext::cached_frame(*context->frame_cache, with_duration, 4));
  EXPECT_FALSE(MediaToolRuntimeContext::cached_frame(*context->frame_cache, with_duration, 5));

  // A cached still deleted meanwhile is a read error, and the entry stays.
  fs::remove(*MediaToolRuntimeContext::cached_frame(*context->frame_cache, with_duration, 3));
  for (int i = 0; i < 2; ++i) {
    const auto gone = frame(with_duration, 3);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "video_frame_at read error: No such file or directory (os error 2)");
  }
  EXPECT_EQ(stills->calls, 2);
}

TEST_F(VideoFrameAt, Refusals) {
  const std::string no_id =
      "video_frame_at requires 'video_id' (as surfaced in the video context note)";
  const std::string no_time =
      "video_frame_at requires 'timestamp_seconds' (number of seconds from the start of the "
      "video)";
  const std::vector<std::pair<json, std::string>> cases{
      {json::object(), no_id},
      {{{"video_id", "  "}, {"timestamp_seconds", 1}}, no_id},
      {{{"video_id", 7}, {"timestamp_seconds", 1}}, no_id},
      {json("text"), no_id},
      {{{"video_id", with_duration}}, no_time},
      {{{"video_id", with_duration}, {"timestamp_seconds", "12.5s"}}, no_time},
      {{{"video_id", with_duration}, {"timestamp_seconds", nullptr}}, no_time},
      {{{"video_id", " vid_unknown "}, {"timestamp_seconds", 1}},
       "video_frame_at: unknown video_id 'vid_unknown'. Pass an id surfaced by the input "
       "preprocessing pipeline."},
  };
  for (const auto& [input, expected] : cases) {
    const auto out = handle_video_frame_at(context, input);
    ASSERT_FALSE(out) << input.dump();
    EXPECT_EQ(out.error(), expected) << input.dump();
  }
  EXPECT_EQ(handle_video_frame_at(std::nullopt, {{"video_id", with_duration}}).error(),
            "video_frame_at is unavailable: media preprocessing is not wired into this runtime");

  stills->fail = true;
  EXPECT_EQ(frame(with_duration, 1).error(),
            "video_frame_at: frame extraction failed (the video may be unreadable or the "
            "AVFoundation helper is unavailable)");
  EXPECT_FALSE(MediaToolRuntimeContext::cached_frame(*context->frame_cache, with_duration, 1));

  // A purged asset is unknown.
  registry->purge_expired(std::chrono::nanoseconds(0));
  EXPECT_EQ(frame(with_duration, 1).error().rfind("video_frame_at: unknown video_id", 0), 0u);
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
