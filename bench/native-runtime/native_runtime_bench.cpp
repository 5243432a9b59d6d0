// A native turn's preparation, image type detection and pass-through image normalisation.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "core/text/text.hpp"
#include "desktop/application/image_input_normalizer/image_input_normalizer.hpp"
#include "desktop/application/native_runtime/native_runtime_session.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"

namespace {

using namespace zentova;

// Answers at once, so a turn's time is its preparation plus one trivial model call.
class InstantProvider final : public app::ChatProvider {
 public:
  app::ProviderId provider_id() const override { return app::ProviderId::custom("bench-instant"); }
  app::ProviderInfo provider_info() const override {
    return app::ProviderInfo("bench-instant", "Bench", "");
  }
  std::vector<app::ModelInfo> available_models() const override {
    return {app::ModelInfo("bench-model", "Bench model")};
  }
  Result<void, std::string> validate_credentials(const core::CancellationToken&) override {
    return {};
  }
  Result<app::ChatResponse, std::string> chat(const std::string&, std::vector<app::ChatMessage>,
                                              const app::ChatConfig&, app::ChatEventHandler*,
                                              const core::CancellationToken&) override {
    app::ChatResponse response;
    response.content = "done";
    return response;
  }
  Result<std::vector<app::ModelInfo>, std::string> fetch_models(
      const core::CancellationToken&) override {
    return available_models();
  }
};

class NoopTool final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation) override {
    return agent::ToolOutput::success("");
  }
};

app::native_runtime::RuntimePackageSnapshot package_of_50_tools() {
  auto package = app::native_runtime::RuntimePackageSnapshot::empty_no_tools();
  for (int i = 0; i < 50; ++i) {
    agent::ToolSpec spec(
        "tool_" + std::to_string(i), "A tool of the benchmark",
        {{"type", "object"},
         {"properties", {{"path", {{"type", "string"}}}, {"n", {{"type", "integer"}}}}}});
    package.tool_schemas.push_back(infra::agent_tool_spec_to_json(spec));
    package.tool_runtime.registry.register_handler(spec.name, std::make_shared<NoopTool>());
    package.tool_runtime.registry.register_spec(std::move(spec));
  }
  return package;
}

std::vector<app::ChatMessage> history_of_200_with_20_images() {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(20'000, '\x07');
  std::vector<app::ChatMessage> history;
  for (int i = 0; i < 200; ++i) {
    app::ChatMessage m;
    m.role = i % 2 == 0 ? app::ChatRole::User : app::ChatRole::Assistant;
    m.content = "Message " + std::to_string(i) + ": " + std::string(400, 'x');
    if (i % 2 == 0 && i < 40) {
      m.images =
          std::vector<app::ImageData>{{core::base64_encode(png + std::to_string(i)), "image/png"}};
    }
    history.push_back(std::move(m));
  }
  return history;
}

void BM_TurnPreparationAndTrivialRun(benchmark::State& state) {
  const auto cache = std::filesystem::temp_directory_path() / "zentova-bench-image-cache";
  app::native_runtime::set_image_reference_cache_root(cache);
  app::provider_registration_service::provider_registry().insert(
      std::make_shared<InstantProvider>());
  app::native_runtime::set_runtime_package_assembler(
      [](app::native_runtime::RuntimePackageAssemblyRequest) {
        return Result<app::native_runtime::RuntimePackageSnapshot, std::string>(
            package_of_50_tools());
      });
  const auto history = history_of_200_with_20_images();
  core::Logger logger("/dev/null");
  auto factory = std::make_shared<const app::agent_execution::NextGenApprovalHandlerFactory>(
      app::agent_execution::default_next_gen_approval_handler_factory);
  for (auto _ : state) {
    app::agent_execution::NextGenExecutionRequest request;
    request.conversation_id = "bench";
    request.provider_id = "bench-instant";
    request.model_id = "bench-model";
    request.message = "Go";
    request.history = history;
    request.chat_config.system_prompt = "Be brief.";
    auto result = app::native_runtime::run_next_gen_turn(
        {std::move(request), logger, factory, [] { return false; }}, {});
    if (!result) state.SkipWithError(result.error().c_str());
  }
  app::native_runtime::set_runtime_package_assembler(nullptr);
  std::filesystem::remove_all(cache);
}
BENCHMARK(BM_TurnPreparationAndTrivialRun)->Unit(benchmark::kMillisecond);

void BM_DetectImageMediaType(benchmark::State& state) {
  const std::vector<std::string> samples = {"\xFF\xD8\xFF\xE0",
                                            std::string("\x89PNG\r\n\x1A\n", 8),
                                            "GIF89a",
                                            std::string("\0\0\0\x18"
                                                        "ftypheic",
                                                        12),
                                            "   <svg xmlns='x'>",
                                            "plain text here"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::image_input_normalizer::detect_image_media_type_from_bytes(
        samples[i++ % samples.size()]));
  }
}
BENCHMARK(BM_DetectImageMediaType);

void BM_PassThroughJpeg4MB(benchmark::State& state) {
  std::mt19937 rng(3);
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  jpeg.resize(4 * 1024 * 1024);
  for (std::size_t k = 4; k < jpeg.size(); ++k) jpeg[k] = static_cast<char>(rng());
  const std::string data = "data:image/jpeg;base64," + core::base64_encode(jpeg);
  for (auto _ : state) {
    auto out =
        app::image_input_normalizer::normalize_provider_image_for_model_input({data, "image/jpeg"});
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(jpeg.size()));
}
BENCHMARK(BM_PassThroughJpeg4MB)->Unit(benchmark::kMillisecond);

}  // namespace
