// Image analysis and screenshots through the run's model: the OpenAI-compatible provider talking
// to the fake model service.
#include <gtest/gtest.h>

#include <fstream>

#include "core/text/text.hpp"
#include "desktop/infrastructure/agent_next_gen/image_tools.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_provider.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::agent_next_gen {
namespace {

using nlohmann::json;
using testsupport::FakeProviderServer;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;
using testsupport::ScriptedToolCall;
namespace fs = std::filesystem;

// The provider with the model list a test gives it.
class ListedModelsProvider final : public openai_compatible::OpenAiCompatibleProvider {
 public:
  ListedModelsProvider(openai_compatible::OpenAiCompatibleConfig config,
                       std::vector<app::ModelInfo> models)
      : OpenAiCompatibleProvider(std::move(config)), models_(std::move(models)) {}
  std::vector<app::ModelInfo> available_models() const override { return models_; }

 private:
  std::vector<app::ModelInfo> models_;
};

app::ModelInfo model(std::string id, bool vision) {
  app::ModelInfo info(id, id);
  info.supports_vision = vision;
  return info;
}

class RecordingCollector final : public app::trace_runtime::TraceRunCollector {
 public:
  void record_phase_start(app::trace_runtime::RuntimePhase) override {}
  void record_phase_finish(app::trace_runtime::RuntimePhase) override {}
  void set_effective_runtime_config_graph(
      std::optional<domain::EffectiveRuntimeConfigGraph>) override {}
  void set_known_subagent_names(std::vector<std::string>) override {}
  void persist(std::string, std::optional<std::string>) override {}
  void record_supporting_runtime_config_graph(domain::EffectiveRuntimeConfigGraph graph) override {
    graphs.push_back(std::move(graph));
  }
  std::vector<domain::EffectiveRuntimeConfigGraph> graphs;
};

class ImageAnalysis : public ::testing::Test {
 protected:
  ImageToolRuntimeContext context(const std::string& model_id,
                                  std::vector<app::ModelInfo> models) const {
    openai_compatible::OpenAiCompatibleConfig config;
    config.endpoint_id = "fake";
    config.base_url = server.base_url() + "/v1";
    config.api_key = "test";
    ImageToolRuntimeContext out;
    out.provider_id = "openai-compatible:fake";
    out.model_id = model_id;
    out.provider = std::make_shared<ListedModelsProvider>(config, std::move(models));
    return out;
  }
  ImageToolRuntimeContext vision() const { return context("eye", {model("eye", true)}); }

  std::string image(const std::string& name, std::string bytes) const {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  static std::string png_of_size(std::size_t size) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes.resize(size, 'p');
    return bytes;
  }
  std::size_t chat_requests() const { return server.request_count(kOpenAiChatPath); }

  FakeProviderServer server;
  testsupport::TempDir dir;
};

TEST_F(ImageAnalysis, SendsOneUserMessageWithTheImageAndTheFixedPrompt) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"  A red ", "square.  "}));
  const std::string path = image("big.png", png_of_size(4'500'000));
  auto collector = std::make_shared<RecordingCollector>();
  const auto out =
      analyze_image_path(path, "What is it?", 1800, vision().with_trace_collector(collector));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "A red square.");

  const auto requests = server.requests_for(kOpenAiChatPath);
  ASSERT_EQ(requests.size(), 1u);
  const json body = requests[0].json();
  EXPECT_EQ(body["model"], "eye");
  EXPECT_EQ(body.count("tools"), 0u) << body.dump().substr(0, 300);
  const json messages = body["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"], kImageAnalysisSystemPrompt);
  EXPECT_EQ(messages[1]["role"], "user");
  const std::string sent = messages[1].dump();
  EXPECT_NE(sent.find("What is it?"), std::string::npos);
  EXPECT_NE(sent.find("data:image/png;base64," + core::base64_encode(png_of_size(4'500'000))),
            std::string::npos);

  ASSERT_EQ(collector->graphs.size(), 1u);
  const std::string expected_scope =
      "openai-compatible:fake:image-analysis:" + domain::stable_hash("eye:What is it?");
  EXPECT_EQ(collector->graphs[0], domain::EffectiveRuntimeConfigGraph::supporting_invocation(
                                      expected_scope, "openai-compatible:fake", "eye",
                                      domain::kConsumerImageAnalysisTool));
}

TEST_F(ImageAnalysis, ImageChecksComeBeforeAnyModelCall) {
  const std::string too_big = image("huge.png", png_of_size(4'500'001));
  EXPECT_EQ(
      analyze_image_path(too_big, "p", 1800, vision()).error(),
      "Image '" + too_big + "' is too large (4500001 bytes > 4500000 bytes). Use a smaller image.");
  const std::string empty = image("empty.png", "");
  EXPECT_EQ(analyze_image_path(empty, "p", 1800, vision()).error(),
            "Image '" + empty + "' is empty");
  EXPECT_EQ(analyze_image_path(dir.path().string(), "p", 1800, vision()).error(),
            "Failed to read image '" + dir.path().string() + "': Is a directory (os error 21)");
  const std::string bmp = image("picture.bmp", "BM not really");
  EXPECT_EQ(analyze_image_path(bmp, "p", 1800, vision())
                .error()
                .rfind("Failed to normalize image '" + bmp + "': ", 0),
            0u);
  EXPECT_EQ(chat_requests(), 0u);
}

TEST_F(ImageAnalysis, ContentDecidesTheMediaType) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"a photo"}));
  const std::string jpeg = image("named.png", "\xFF\xD8\xFF\xE0 jpeg body");
  ASSERT_TRUE(analyze_image_path(jpeg, "p", 1800, vision()));
  const std::string sent = server.requests_for(kOpenAiChatPath)[0].json()["messages"][1].dump();
  EXPECT_NE(sent.find("data:image/jpeg;base64,"), std::string::npos);
}

TEST_F(ImageAnalysis, ModelsThatCannotSeeAreRefusedBeforeTheCall) {
  const std::string path = image("a.png", png_of_size(100));
  EXPECT_EQ(analyze_image_path(path, "p", 1800, context("text-only", {model("text-only", false)}))
                .error(),
            "Vision is not supported on the current model 'text-only'. Please switch to a "
            "vision-capable model and try again.");
  EXPECT_EQ(analyze_image_path(path, "p", 1800, context("ghost", {model("eye", true)})).error(),
            "Vision is unavailable because the current model 'ghost' is missing from provider "
            "model metadata. Refresh the provider models or switch to a vision-capable model and "
            "try again.");
  EXPECT_EQ(analyze_image_path(path, "p", 1800, std::nullopt).error(),
            "Image analyzer context is unavailable for this run");
  EXPECT_EQ(chat_requests(), 0u);
}

TEST_F(ImageAnalysis, RepliesAreTrimmedCutOrRefused) {
  const std::string path = image("a.png", png_of_size(100));
  // Characters count, not bytes: 2000 two-byte characters.
  auto repeat = [](const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
  };
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({repeat("\u00e9", 2000)}));
  EXPECT_EQ(*analyze_image_path(path, "p", 1800, vision()), repeat("\u00e9", 1800) + "\u2026");
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({std::string(1800, 'y')}));
  EXPECT_EQ(*analyze_image_path(path, "p", 1800, vision()), std::string(1800, 'y'));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"ab"}));
  EXPECT_EQ(*analyze_image_path(path, "p", 0, vision()), "a\u2026");

  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"   \n "}));
  EXPECT_EQ(analyze_image_path(path, "p", 1800, vision()).error(),
            "Image analyzer returned an empty response (provider=openai-compatible:fake, "
            "model=eye)");
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({ScriptedToolCall{"c1", "read_file", "{}"}}));
  EXPECT_EQ(analyze_image_path(path, "p", 1800, vision()).error(),
            "Image analyzer requested tool calls unexpectedly (provider=openai-compatible:fake, "
            "model=eye)");
  server.enqueue(kOpenAiChatPath, ScriptedReply::error(500, R"({"error":{"message":"boom"}})"));
  EXPECT_EQ(analyze_image_path(path, "p", 1800, vision())
                .error()
                .rfind("Image analysis failed (provider=openai-compatible:fake, model=eye): ", 0),
            0u);
}

agent::ToolInvocation call(std::string name, json input) {
  agent::ToolInvocation invocation;
  invocation.id = "c1";
  invocation.name = std::move(name);
  invocation.input = std::move(input);
  return invocation;
}

TEST_F(ImageAnalysis, ToolHandlerAnalysesImagesAndScreenshots) {
  const std::string shot = image("shot.png", png_of_size(64));
  int captures = 0;
  std::string answer =
      json{{"image_path", shot}, {"image_width", 800}, {"image_height", 600}}.dump();
  auto executor = [&](const json&, const std::optional<std::string>&) {
    ++captures;
    return domain::tools::ToolOutput::success(answer);
  };

  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"a window"}));
  CoreToolHandler handler(vision(), executor);
  auto out = handler.handle(call("take_screenshot", {{"question", "what is open?"}}));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->output,
            "Screenshot captured at " + shot + " (800x600 pixels).\nAnalysis:\na window");
  EXPECT_NE(server.requests_for(kOpenAiChatPath).back().body.find("what is open?"),
            std::string::npos);

  answer = json{{"image_path", shot}, {"image_width", 800}}.dump();
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"again"}));
  EXPECT_EQ(handler.handle(call("take_screenshot", json::object()))->output,
            "Screenshot captured at " + shot + ".\nAnalysis:\nagain");
  EXPECT_NE(server.requests_for(kOpenAiChatPath)
                .back()
                .body.find("Describe the screenshot and highlight the most relevant details"),
            std::string::npos);

  answer = "not json";
  EXPECT_EQ(handler.handle(call("take_screenshot", json::object()))
                .error()
                .message()
                .rfind("Screenshot tool returned invalid JSON: ", 0),
            0u);
  answer = R"({"image_path":3})";
  EXPECT_EQ(handler.handle(call("take_screenshot", json::object())).error().message(),
            "Screenshot tool output did not include 'image_path'");

  // A model that cannot see: refused before anything is captured.
  const int before = captures;
  CoreToolHandler blind(context("text-only", {model("text-only", false)}), executor);
  EXPECT_EQ(blind.handle(call("take_screenshot", json::object()))
                .error()
                .message()
                .rfind("Vision is not supported on the current model 'text-only'.", 0),
            0u);
  EXPECT_EQ(captures, before);

  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"a square"}));
  out = handler.handle(call("analyze_image", {{"image_path", " " + shot + " "}}));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, agent::ToolOutput::success("a square"));
  EXPECT_NE(server.requests_for(kOpenAiChatPath)
                .back()
                .body.find("Describe this image and answer what appears most important."),
            std::string::npos);
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
