// preprocess_message_input through the IPC test driver with real videos and ffmpeg, and in one
// process: the pipeline's asset looked at again through the core tool handler's video_frame_at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "desktop/commands/catalog/command_catalog.hpp"
#include "desktop/infrastructure/agent_next_gen/core_tool_handler.hpp"
#include "desktop/infrastructure/media/media_asset_registry.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "testsupport/files.hpp"
#include "testsupport/media/media_fixture.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testsupport::TestVideo;

struct DriverReply {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class PreprocessCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    videos_ = new testsupport::TempDir("zentova-preprocess-videos");
    ASSERT_TRUE(testsupport::make_test_video(
        videos_->path() / "long.mp4", TestVideo{.seconds = 95, .width = 1280, .height = 720}));
    ASSERT_TRUE(testsupport::make_test_video(videos_->path() / "other.mp4",
                                             TestVideo{.seconds = 40, .source = "smptebars"}));
  }
  static void TearDownTestSuite() {
    delete videos_;
    videos_ = nullptr;
  }
  static std::string video(const char* name) { return (videos_->path() / name).string(); }

  DriverReply drive(const json& args, std::optional<std::string> path_value = std::nullopt) const {
    core::ProcessSpec spec;
    spec.program = ZENTOVA_BINARY_DIR "/desktop/tools/ipc-driver/zentova_ipc_driver";
    spec.args = {"preprocess_message_input", args.dump()};
    spec.env_overrides["HOME"] = home.path().string();
    if (path_value) spec.env_overrides["PATH"] = *path_value;
    spec.stdin_mode = core::Stdio::Null;
    DriverReply reply;
    auto out = core::run_process(spec);
    if (!out) return reply;
    reply.exit_code = out->exit_code;
    reply.out = core::trim(out->stdout_text);
    reply.err = core::trim(out->stderr_text);
    return reply;
  }

  testsupport::TempHome home;
  static testsupport::TempDir* videos_;
};

testsupport::TempDir* PreprocessCommand::videos_ = nullptr;

TEST_F(PreprocessCommand, ImageVideoDocumentAndAudio) {
  const auto reply = drive({{"raw",
                             {{"text", "what happens?"},
                              {"attachments",
                               {{{"kind", "image"}, {"path", "/photos/a.png"}},
                                {{"kind", "video"}, {"path", video("long.mp4")}},
                                {{"kind", "document"}, {"path", "/docs/d.pdf"}},
                                {{"kind", "audio"}, {"path", "/sounds/s.mp3"}}}}}}});
  ASSERT_EQ(reply.exit_code, 0) << reply.err;
  const json out = json::parse(reply.out);
  // Keys come in their declared order.
  EXPECT_EQ(reply.out.rfind(R"({"text":"what happens?","contextNotes":[)", 0), 0u);

  ASSERT_EQ(out["mediaAssets"].size(), 1u);
  const json asset = out["mediaAssets"][0];
  const std::string id = asset["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("vid_[0-9a-f]{32}"))) << id;
  EXPECT_EQ(asset["kind"], "video");
  EXPECT_EQ(asset["sourcePath"], video("long.mp4"));
  EXPECT_EQ(asset["durationSeconds"], 95);
  EXPECT_EQ(out["documentPaths"], json::array({"/docs/d.pdf"}));

  const json images = out["images"];
  ASSERT_EQ(images.size(), 5u);
  EXPECT_EQ(images[0], json({{"path", "/photos/a.png"}}));
  const std::vector<std::pair<double, std::string>> stills{
      {19, "00:00:19"}, {38, "00:00:38"}, {57, "00:00:57"}, {76, "00:01:16"}};
  for (std::size_t i = 0; i < stills.size(); ++i) {
    const json& image = images[i + 1];
    EXPECT_EQ(image["sourceMediaId"], id);
    EXPECT_EQ(image["timestampSeconds"], stills[i].first);
    EXPECT_EQ(image["label"], "Video 1 frame " + std::to_string(i + 1) + " @ " + stills[i].second);
    const fs::path still = image["path"].get<std::string>();
    EXPECT_EQ(testsupport::png_dimensions(still), std::make_pair(640u, 360u)) << still;
    EXPECT_TRUE(testsupport::decodes_as_png(still));
  }
  EXPECT_EQ(out["contextNotes"],
            json::array({"[Video 1] id=" + id +
                             " (duration 00:01:35). Use the `video_frame_at` tool with this id "
                             "and a `timestamp_seconds` to see any frame you need.",
                         "[Video 1] frames included at: 00:00:19, 00:00:38, 00:00:57, 00:01:16."}));

  // Another video's stills are other files, and this one's stay as they were.
  const std::string first_still = images[1]["path"];
  const std::string before = testsupport::read_file(first_still);
  const auto other =
      drive({{"raw", {{"attachments", {{{"kind", "video"}, {"path", video("other.mp4")}}}}}}});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  const json other_images = json::parse(other.out)["images"];
  ASSERT_EQ(other_images.size(), 2u);
  for (const auto& image : other_images) EXPECT_NE(image["path"], first_still);
  EXPECT_EQ(testsupport::read_file(first_still), before);
}

TEST_F(PreprocessCommand, EmptyBundleAndRefusedArguments) {
  auto reply = drive({{"raw", json::object()}});
  ASSERT_EQ(reply.exit_code, 0) << reply.err;
  EXPECT_EQ(reply.out,
            R"({"text":"","contextNotes":[],"images":[],"documentPaths":[],"mediaAssets":[]})");

  reply = drive({{"raw", {{"attachments", {{{"kind", "movie"}, {"path", "/v.mov"}}}}}}});
  EXPECT_EQ(reply.exit_code, 1);
  EXPECT_EQ(reply.err,
            "invalid args `raw` for command `preprocess_message_input`: unknown variant `movie`, "
            "expected one of `image`, `video`, `audio`, `document`");
  reply = drive({{"raw", {{"text", nullptr}}}});
  EXPECT_EQ(reply.exit_code, 1);
  EXPECT_EQ(reply.err,
            "invalid args `raw` for command `preprocess_message_input`: invalid type: null, "
            "expected a string");
  reply = drive(json::object());
  EXPECT_EQ(reply.exit_code, 1);
  EXPECT_EQ(reply.err,
            "invalid args `raw` for command `preprocess_message_input`: command "
            "preprocess_message_input missing required key raw");
}

TEST_F(PreprocessCommand, UnreadableVideosStillGetAnAssetAndNotes) {
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "notes.mp4") << "text, not a video\n";
  std::ofstream(dir.path() / "empty.mp4");
  // A FIFO without a writer would hold a reader at open for ever.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.mp4").c_str(), 0600), 0);
  json attachments = json::array();
  for (const std::string& path :
       {(dir.path() / "missing.mp4").string(), (dir.path() / "notes.mp4").string(),
        (dir.path() / "empty.mp4").string(), (dir.path() / "pipe.mp4").string(),
        "concat:" + video("long.mp4") + "|" + video("other.mp4")}) {
    attachments.push_back({{"kind", "video"}, {"path", path}});
  }
  const auto reply = drive({{"raw", {{"attachments", attachments}}}});
  ASSERT_EQ(reply.exit_code, 0) << reply.err;
  const json out = json::parse(reply.out);
  EXPECT_EQ(out["mediaAssets"].size(), 5u);
  EXPECT_TRUE(out["images"].empty());
  ASSERT_EQ(out["contextNotes"].size(), 10u);
  for (int n = 1; n <= 5; ++n) {
    const std::string id = out["mediaAssets"][n - 1]["id"];
    EXPECT_EQ(out["mediaAssets"][n - 1].count("durationSeconds"), 0u);
    EXPECT_EQ(out["contextNotes"][2 * (n - 1)],
              "[Video " + std::to_string(n) + "] id=" + id +
                  ". Use the `video_frame_at` tool with this id and a `timestamp_seconds` to see "
                  "any frame you need.");
    EXPECT_EQ(out["contextNotes"][2 * (n - 1) + 1],
              "[Video " + std::to_string(n) +
                  "] no frames could be extracted; call `video_frame_at` if you need a specific "
                  "moment.");
  }
}

TEST_F(PreprocessCommand, WithoutFfmpegOnThePath) {
  const auto reply =
      drive({{"raw", {{"attachments", {{{"kind", "video"}, {"path", video("long.mp4")}}}}}}},
            "/nonexistent");
  ASSERT_EQ(reply.exit_code, 0) << reply.err;
  const json out = json::parse(reply.out);
  ASSERT_EQ(out["mediaAssets"].size(), 1u);
  EXPECT_EQ(out["mediaAssets"][0].count("durationSeconds"), 0u);
  EXPECT_TRUE(out["images"].empty());
  EXPECT_EQ(out["contextNotes"].size(), 2u);
  EXPECT_NE(out["contextNotes"][1].get<std::string>().find("no frames could be extracted"),
            std::string::npos);
}

// Counts the stills it is asked for and cuts them with the default extractor.
class CountingExtractor final : public infra::agent_next_gen::VideoFrameExtractor {
 public:
  std::optional<infra::media::TimestampedFrame> extract(const std::string& path,
                                                        double seconds) override {
    ++calls;
    asked.push_back(seconds);
    return inner.extract(path, seconds);
  }
  infra::agent_next_gen::DefaultVideoFrameExtractor inner;
  std::atomic<int> calls{0};
  std::vector<double> asked;
};

TEST_F(PreprocessCommand, FramesOfThePipelinesVideoThroughTheToolHandler) {
  platform::ShellConfig config;
  config.windows = platform::default_window_configs();
  auto shell = platform::HeadlessShell::build(std::move(config), {.handle_signals = false});
  ASSERT_TRUE(shell);
  auto reply = invoke_and_wait(
      program_command_table(), (*shell)->app(), "preprocess_message_input",
      json{{"raw", {{"attachments", {{{"kind", "video"}, {"path", video("long.mp4")}}}}}}});
  ASSERT_TRUE(reply) << reply.error().dump();
  const std::string id = json::parse(*reply)["mediaAssets"][0]["id"];

  auto extractor = std::make_shared<CountingExtractor>();
  infra::agent_next_gen::CoreToolHandler handler(
      std::nullopt, nullptr,
      infra::agent_next_gen::MediaToolRuntimeContext{
          infra::media::media_asset_registry(), extractor,
          std::make_shared<infra::agent_next_gen::FrameCache>()});
  auto call = [&](json timestamp) {
    agent::ToolInvocation invocation;
    invocation.id = "c";
    invocation.name = "video_frame_at";
    invocation.input = {{"video_id", " " + id + " "}, {"timestamp_seconds", timestamp}};
    return handler.handle(invocation);
  };
  const auto first = call(3.2);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const auto second = call("2.6");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(extractor->calls.load(), 1);
  EXPECT_EQ(extractor->asked, std::vector<double>{3});

  const json answer = json::parse(second->output);
  EXPECT_EQ(answer["requested_timestamp_seconds"], 2.6);
  EXPECT_EQ(answer["resolved_timestamp_seconds"], 2.6);
  EXPECT_EQ(answer["duration_seconds"], 95);
  EXPECT_EQ(answer["video_id"], id);
  const auto png = core::base64_decode(answer["image_base64"].get<std::string>());
  ASSERT_TRUE(png);
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "frame.png", std::ios::binary) << *png;
  EXPECT_TRUE(testsupport::decodes_as_png(dir.path() / "frame.png"));
  EXPECT_EQ(testsupport::png_dimensions(dir.path() / "frame.png"), std::make_pair(640u, 360u));
}

}  // namespace
}  // namespace zentova::commands
