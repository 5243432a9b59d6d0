#include <benchmark/benchmark.h>

#include <string>

#include "desktop/application/chat_provider/model_json.hpp"
#include "desktop/infrastructure/providers/sse_line_buffer.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"

namespace {

using zentova::infra::SseLineBuffer;
using Json = nlohmann::json;

// A typical streamed body: short data lines with JSON deltas and blank separators.
std::string stream_body() {
  std::string body;
  for (int i = 0; i < 2000; ++i) {
    body +=
        "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{"
        "\"index\":0,\"delta\":{\"content\":\"token h\xC3\xA9llo " +
        std::to_string(i) + "\"}}]}\n\n";
  }
  return body;
}

void BM_SseLineBuffer(benchmark::State& state) {
  const std::string body = stream_body();
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    SseLineBuffer buffer;
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < body.size(); pos += chunk) {
      buffer.feed_each(std::string_view(body).substr(pos, chunk), [&](std::string&& line) {
        lines += line.size() + 1;
        return true;
      });
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SseLineBuffer)->Arg(7)->Arg(512)->Arg(16384);

std::vector<Json> tools(int count) {
  std::vector<Json> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(Json::parse(
        R"({"name":"tool_)" + std::to_string(i) +
        R"(","description":"Does something useful with the given arguments.","input_schema":{"type":"object","anyOf":[{"required":["a"]}],
      "properties":{"a":{"type":"string","description":"first"},"b":{"type":"integer"},
      "c":{"type":"array","items":{"type":"string"}}},"required":["a"]}})"));
  }
  return out;
}

void BM_ToolExportAnthropic(benchmark::State& state) {
  const auto neutral = tools(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(zentova::infra::count_top_level_composition_schemas(neutral));
    benchmark::DoNotOptimize(zentova::infra::to_anthropic_format(neutral));
  }
}
BENCHMARK(BM_ToolExportAnthropic)->Arg(128);

void BM_ToolExportOpenAi(benchmark::State& state) {
  const auto neutral = tools(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zentova::infra::to_openai_format_iter(neutral));
}
BENCHMARK(BM_ToolExportOpenAi)->Arg(128);

void BM_ExtractJsonObjectsAdversarial(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), '{');
  for (auto _ : state) benchmark::DoNotOptimize(zentova::app::extract_json_objects(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExtractJsonObjectsAdversarial)->Range(1 << 10, 1 << 18)->Complexity();

}  // namespace
