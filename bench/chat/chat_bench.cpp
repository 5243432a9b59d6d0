// The window event handler under a stream of small answer fragments, and reading a long
// send-message request.
#include <benchmark/benchmark.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "desktop/application/chat/send_message_request.hpp"
#include "desktop/application/chat/system_prompt.hpp"
#include "desktop/application/chat/window_event_handler.hpp"

namespace {

using namespace zentova;

class CountingSink final : public platform::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override { ++events; }
  std::atomic<std::size_t> events{0};
};

// 100,000 fragments of 1 to 8 bytes each; "bytes_per_chunk" is the average size of the
// "stream-chunk" events they became.
void BM_HandlerDeltas(benchmark::State& state) {
  constexpr int kDeltas = 100'000;
  std::vector<std::string> fragments;
  fragments.reserve(kDeltas);
  std::size_t bytes = 0;
  for (int i = 0; i < kDeltas; ++i) {
    fragments.emplace_back(static_cast<std::size_t>(i % 8) + 1, 'x');
    bytes += fragments.back().size();
  }
  std::size_t chunks = 0;
  for (auto _ : state) {
    CountingSink sink;
    app::chat::WindowEventHandler handler(sink, 128000u, "bench");
    for (const auto& fragment : fragments) handler.on_event(app::chat_event::TextDelta{fragment});
    handler.flush_pending_text();
    chunks = sink.events;
  }
  state.SetItemsProcessed(state.iterations() * kDeltas);
  state.counters["ns_per_delta"] =
      benchmark::Counter(static_cast<double>(kDeltas) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_chunk"] = static_cast<double>(bytes) / static_cast<double>(chunks);
}
BENCHMARK(BM_HandlerDeltas)->Unit(benchmark::kMillisecond);

// Reading a request that carries 2,000 earlier messages.
void BM_ReadLongRequest(benchmark::State& state) {
  nlohmann::json history = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i) {
    history.push_back({{"role", i % 2 == 0 ? "user" : "assistant"},
                       {"content", std::string(200, static_cast<char>('a' + i % 26))}});
  }
  const nlohmann::json request = {{"message", "hi"},      {"sessionId", "c1"},
                                  {"provider", "openai"}, {"modelId", "gpt-4o"},
                                  {"history", history},   {"settings", {{"stream_content", true}}}};
  for (auto _ : state) {
    auto read = app::chat::read_send_message_request(request);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadLongRequest)->Unit(benchmark::kMillisecond);

// The standard prompt with sources whose memory never fits, so the full 15-request loop runs.
void BM_SystemPrompt(benchmark::State& state) {
  app::chat::PromptSources sources = app::chat::default_prompt_sources();
  const std::string too_long(5000, 'm');
  sources.memory = [&](std::size_t) -> Result<std::string, std::string> { return too_long; };
  sources.profile = [](std::size_t budget) { return std::string(budget / 2, 'p') + "\n\n"; };
  sources.skills = [](std::size_t budget) {
    return "\n\n## Skills\n\n" + std::string(budget / 2, 's');
  };
  const core::Logger logger("/dev/null");
  const auto window = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto prompt = app::chat::build_system_prompt_with_context_window(
        sources, std::string("/work"), window, std::string("Ada"), std::string("Be brief."),
        logger);
    benchmark::DoNotOptimize(prompt);
  }
}
BENCHMARK(BM_SystemPrompt)->Arg(8000)->Arg(200000)->Unit(benchmark::kMicrosecond);

}  // namespace
