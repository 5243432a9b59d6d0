#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <random>
#include <regex>

#include "core/json/json.hpp"
#include "desktop/infrastructure/tools/screenshot_operations.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::tools::screenshot_operations {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The fixed clock of the tests, near the real one (files made now must not look stale).
const std::int64_t kNowMillis = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                        .count() *
                                    1000 +
                                123;

platform::RgbImage solid_red(std::uint32_t width, std::uint32_t height) {
  platform::RgbImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {255, 0, 0});
  return image;
}

platform::RgbImage noise(std::uint32_t width, std::uint32_t height) {
  platform::RgbImage image{width, height,
                           std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  std::mt19937 random(7);
  for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(random());
  return image;
}

struct ScreenshotTest : testing::Test {
  testsupport::TempDir folder;
  testsupport::TempDir logs;
  testsupport::ScopedEnv log_env{"ZENTOVA_LOG_PATH", (logs.path() / "zentova.log").string()};
  ScreenshotEnvironment environment = [this] {
    ScreenshotEnvironment out = default_screenshot_environment();
    out.folder = folder.path();
    out.now = [] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMillis));
    };
    out.availability = [] { return platform::DisplayAvailability::Ready; };
    out.capture = [] { return Result<platform::RgbImage, std::string>(solid_red(64, 40)); };
    return out;
  }();

  fs::path expected_path(const std::string& suffix = "") const {
    return folder.path() / ("zentova_screenshot_" + std::to_string(kNowMillis) + suffix + ".png");
  }
  std::string log() const { return testsupport::read_file(logs.path() / "zentova.log"); }
  std::size_t files() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
  }
};

TEST_F(ScreenshotTest, AnswerDescribesAPrivateFile) {
  auto out = take_screenshot(json::object(), environment);
  ASSERT_FALSE(out.is_error) << out.output;
  const std::string path = expected_path().string();
  EXPECT_EQ(out.output, R"({"capture_mode":"system_full_screen","image_height":40,"image_path":")" +
                            path +
                            R"(","image_width":64,"media_type":"image/png","region":"full",)"
                            R"("size_kb":0,"type":"screenshot"})");
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto decoded = platform::decode_png(testsupport::read_file(path));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, solid_red(64, 40).pixels);
}

TEST_F(ScreenshotTest, RequestedRegionsAreEchoedWithANote) {
  struct Case {
    json input;
    std::optional<std::string> requested;
  };
  const Case cases[] = {
      {json::object(), std::nullopt},       {json{{"region", "full"}}, std::nullopt},
      {json{{"region", 5}}, std::nullopt},  {json{{"region", "  "}}, std::nullopt},
      {json{{"region", " Full "}}, "Full"}, {json{{"region", "window"}}, "window"},
  };
  for (const Case& c : cases) {
    auto out = take_screenshot(c.input, environment);
    ASSERT_FALSE(out.is_error) << out.output;
    auto answer = json::parse(out.output);
    if (c.requested) {
      EXPECT_EQ(answer["requested_region"], *c.requested);
      EXPECT_EQ(answer["region_note"],
                "Legacy interactive screenshot regions are ignored; Zentova captured the full "
                "system screen.");
    } else {
      EXPECT_FALSE(answer.contains("requested_region")) << c.input.dump();
      EXPECT_FALSE(answer.contains("region_note"));
    }
  }
}

TEST_F(ScreenshotTest, DisplayStatesRefuseBeforeAnyFileIsMade) {
  struct Case {
    platform::DisplayAvailability state;
    const char* starts;
  };
  for (const Case& c :
       {Case{platform::DisplayAvailability::NoDisplay,
             "Screenshot capture unavailable: no active X display was found"},
        Case{platform::DisplayAvailability::WaylandWithoutX,
             "Screenshot capture unavailable: this is a Wayland session without an X display"},
        Case{platform::DisplayAvailability::Asleep,
             "Screenshot capture unavailable: the display is asleep"}}) {
    environment.availability = [state = c.state] { return state; };
    auto out = take_screenshot(json::object(), environment);
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.output.rfind(c.starts, 0), 0u) << out.output;
  }
  EXPECT_EQ(files(), 0u);

  environment.availability = [] { return platform::DisplayAvailability::Ready; };
  environment.capture = [] {
    return Result<platform::RgbImage, std::string>(fail(std::string("boom")));
  };
  EXPECT_EQ(take_screenshot(json::object(), environment),
            ToolOutput::error("Screenshot failed: boom"));
  EXPECT_EQ(files(), 0u);
}

TEST_F(ScreenshotTest, APlantedLinkIsNeitherFollowedNorRemoved) {
  const fs::path target = folder.path() / "victim.txt";
  test::write_text(target, "keep me");
  fs::create_symlink(target, expected_path());
  auto out = take_screenshot(json::object(), environment);
  ASSERT_FALSE(out.is_error) << out.output;
  EXPECT_EQ(json::parse(out.output)["image_path"], expected_path("_1").string());
  EXPECT_EQ(test::read_text(target), "keep me");
  // Two calls in one millisecond get names of their own.
  EXPECT_EQ(json::parse(take_screenshot(json::object(), environment).output)["image_path"],
            expected_path("_2").string());

  // Old enough to clean up, but a link: the cleanup leaves it and its target alone.
  const auto old_seconds = kNowMillis / 1000 - 5000;
  struct timespec times[2] = {{old_seconds, 0}, {old_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, expected_path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  take_screenshot(json::object(), environment);
  EXPECT_TRUE(fs::is_symlink(expected_path()));
  EXPECT_EQ(test::read_text(target), "keep me");
}

TEST_F(ScreenshotTest, StaleScreenshotsOfOursAreRemovedAfterTwentyMinutes) {
  struct Case {
    std::string name;
    std::int64_t age_seconds;
    bool kept;
  };
  const Case cases[] = {
      {"zentova_screenshot_1.png", 1201, false},
      {"zentova_screenshot_2.png", 1200, true},
      {"zentova_screenshot_3.png.resized.png", 5000, false},
      {"zentova_screenshot_4.jpg", 5000, true},
      {"other_5.png", 5000, true},
      {"zentova_screenshot_6.png", -100, true},  // modified in the future
  };
  const std::int64_t now_seconds = kNowMillis / 1000;
  for (const Case& c : cases) {
    const fs::path path = folder.path() / c.name;
    test::write_text(path, "x");
    // The clock's fraction of a second does not count: 1200 s and 123 ms is not stale.
    struct timespec times[2] = {{now_seconds - c.age_seconds, 0}, {now_seconds - c.age_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  ASSERT_FALSE(take_screenshot(json::object(), environment).is_error);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder.path() / c.name), c.kept) << c.name;
}

TEST_F(ScreenshotTest, AnOversizedCaptureIsReducedAlongTheLadder) {
  environment.capture = [] { return Result<platform::RgbImage, std::string>(noise(400, 300)); };
  // Noise barely compresses: only the last step (320 pixels) brings it under this limit.
  environment.size_limit = 300'000;
  auto out = take_screenshot(json::object(), environment);
  ASSERT_FALSE(out.is_error) << out.output;
  auto answer = json::parse(out.output);
  EXPECT_EQ(answer["image_width"], 320);
  EXPECT_EQ(answer["image_height"], 240);
  EXPECT_EQ(answer["image_path"], expected_path().string());
  EXPECT_FALSE(fs::exists(expected_path().string() + ".resized.png"));
  EXPECT_NE(log().find("[INFO] Screenshot too large ("), std::string::npos);
  EXPECT_EQ(log().find("[WARN]"), std::string::npos);

  // A capture at exactly the limit is not reduced.
  environment.size_limit = platform::encode_png(noise(400, 300))->size();
  fs::remove(logs.path() / "zentova.log");
  ASSERT_FALSE(take_screenshot(json::object(), environment).is_error);
  EXPECT_EQ(log().find("Screenshot too large"), std::string::npos);
}

TEST_F(ScreenshotTest, EveryFailedReductionIsLoggedAndTheLimitReported) {
  environment.size_limit = 10;
  int calls = 0;
  environment.reduce = [&](const fs::path&, const fs::path&, std::uint32_t) {
    ++calls;
    return Result<void, std::string>(fail(std::string("no codec")));
  };
  auto out = take_screenshot(json::object(), environment);
  const auto size = fs::file_size(expected_path());
  EXPECT_EQ(out, ToolOutput::error(
                     "Screenshot captured but couldn't be reduced under size limit: Image still "
                     "too large after aggressive resizing (" +
                     std::to_string(size) +
                     " bytes > 10 bytes) (file: " + expected_path().string() + ")"));
  EXPECT_EQ(calls, 14);
  std::size_t warnings = 0;
  for (std::size_t at = log().find("[WARN] Resize attempt "); at != std::string::npos;
       at = log().find("[WARN] Resize attempt ", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 14u);
  EXPECT_NE(log().find("Resize attempt 14 failed: Image resize failed: no codec"),
            std::string::npos);
}

TEST_F(ScreenshotTest, ALinkPlantedAtTheReductionNameIsNeverWrittenThrough) {
  const fs::path target = folder.path() / "victim.txt";
  test::write_text(target, "keep me");
  fs::create_symlink(target, expected_path().string() + ".resized.png");
  environment.capture = [] { return Result<platform::RgbImage, std::string>(noise(64, 40)); };
  environment.size_limit = 1000;
  auto out = take_screenshot(json::object(), environment);
  EXPECT_TRUE(out.is_error);
  EXPECT_NE(log().find("Resize attempt 1 failed: Image resize failed: cannot create "),
            std::string::npos);
  EXPECT_EQ(test::read_text(target), "keep me");
  EXPECT_TRUE(fs::is_symlink(expected_path().string() + ".resized.png"));
}

TEST_F(ScreenshotTest, AJpegFileIsReportedAsJpeg) {
  environment.capture = [] { return Result<platform::RgbImage, std::string>(noise(64, 40)); };
  environment.size_limit = 1000;
  environment.reduce = [](const fs::path&, const fs::path& to, std::uint32_t) {
    // A minimal JPEG header with a 7x5 frame.
    const std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x05\x00\x07\x03", 12);
    test::write_text(to, jpeg);
    return Result<void, std::string>();
  };
  auto answer = json::parse(take_screenshot(json::object(), environment).output);
  EXPECT_EQ(answer["media_type"], "image/jpeg");
  EXPECT_EQ(answer["image_width"], 7);
  EXPECT_EQ(answer["image_height"], 5);
  EXPECT_EQ(answer["image_path"], expected_path().string());
}

}  // namespace
}  // namespace zentova::infra::tools::screenshot_operations
