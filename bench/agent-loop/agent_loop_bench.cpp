// Overhead of the agent loop itself: model calls that answer at once, tools that do nothing,
// 200 registered tools; and compaction of a long history.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "modules/agent-core/src/agent/agent.hpp"
#include "modules/agent-core/src/agent_tokens.hpp"

namespace zentova::agent {
namespace {

constexpr int kToolCount = 200;
constexpr int kIterationsPerRun = 10;

class InstantProvider final : public AgentProvider {
 public:
  explicit InstantProvider(int calls_per_reply) : calls_per_reply_(calls_per_reply) {}

  tl::expected<AgentProviderResponse, std::string> call(std::vector<AgentMessage> messages,
                                                        const AgentConfig&, const std::string&,
                                                        const std::shared_ptr<EventEmitter>&,
                                                        const core::CancellationToken&) override {
    AgentProviderResponse response;
    // Each run starts with one user message; every iteration adds an assistant message and
    // one tool message per call.
    const auto iteration = (messages.size() - 1) / (1 + calls_per_reply_);
    if (iteration >= kIterationsPerRun) {
      response.content = "done";
      return response;
    }
    for (std::size_t i = 0; i < calls_per_reply_; ++i) {
      const int tool = static_cast<int>((iteration * 7 + i * 13) % kToolCount);
      response.tool_calls.push_back(
          {"",
           "tool_" + std::to_string(tool),
           {{"path", "src/file_" + std::to_string(iteration) + ".cpp"}, {"line", i}}});
    }
    return response;
  }

 private:
  const std::size_t calls_per_reply_;
};

class NoOpTool final : public ToolHandler {
 public:
  ToolResult handle(ToolInvocation) override { return ToolOutput::success("ok"); }
};

class CountingEmitter final : public EventEmitter {
 public:
  void emit(AgentEvent) override { count.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<std::uint64_t> count{0};
};

ToolRegistry registry_of_200(bool parallel_safe) {
  ToolRegistry registry;
  auto handler = std::make_shared<NoOpTool>();
  for (int i = 0; i < kToolCount; ++i) {
    ToolSpec spec(
        "tool_" + std::to_string(i), "A tool used by the benchmark.",
        {{"type", "object"},
         {"properties", {{"path", {{"type", "string"}}}, {"line", {{"type", "integer"}}}}},
         {"required", {"path"}}});
    spec.parallel_safe = parallel_safe;
    registry.register_spec(spec);
    registry.register_handler(spec.name, handler);
  }
  return registry;
}

void run_loop(benchmark::State& state, int calls_per_reply, bool parallel_safe) {
  auto emitter = std::make_shared<CountingEmitter>();
  Agent agent = AgentBuilder(std::make_shared<InstantProvider>(calls_per_reply), "bench-model")
                    .with_tool_router(ToolRouter(registry_of_200(parallel_safe)))
                    .with_approval_mode(0)
                    .build(emitter, nullptr, std::make_shared<NeverStop>());
  for (auto _ : state) {
    auto result = agent.run_message({}, AgentMessage::text(AgentRole::User, "go"));
    if (!result || *result != "done") state.SkipWithError("run did not finish");
    benchmark::DoNotOptimize(result);
  }
  // One extra model call per run gives the final answer.
  const double iterations = static_cast<double>(state.iterations()) * (kIterationsPerRun + 1);
  state.counters["per_iteration"] =
      benchmark::Counter(iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoopIteration_OneSequentialTool(benchmark::State& state) { run_loop(state, 1, false); }
void BM_LoopIteration_ParallelGroupOfFour(benchmark::State& state) { run_loop(state, 4, true); }

BENCHMARK(BM_LoopIteration_OneSequentialTool)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LoopIteration_ParallelGroupOfFour)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::vector<AgentMessage> history_of(std::size_t count) {
  std::vector<AgentMessage> history;
  history.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    switch (i % 3) {
      case 0:
        history.push_back(AgentMessage::text(
            AgentRole::User, "Please look at file number " + std::to_string(i) +
                                 " and tell me what   it does;\nit is somewhere in the tree."));
        break;
      case 1:
        history.push_back(
            AgentMessage::text(AgentRole::Assistant, "Reading it now.")
                .with_tool_calls(
                    {{"c" + std::to_string(i), "read_file", {{"path", "f" + std::to_string(i)}}}}));
        break;
      default: {
        AgentMessage tool = AgentMessage::text(AgentRole::Tool, std::string(400, 'x'));
        tool.tool_call_id = "c" + std::to_string(i - 1);
        history.push_back(std::move(tool));
      }
    }
  }
  return history;
}

void BM_CompactTenThousandMessages(benchmark::State& state) {
  const auto history = history_of(10'000);
  AgentConfig config;
  config.context_window_tokens = 200'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto messages = history;
    state.ResumeTiming();
    auto result = compact_messages_with_preserved_edges(config, messages, 0, 0);
    if (!result) state.SkipWithError("no compaction");
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_CompactTenThousandMessages)->Unit(benchmark::kMicrosecond);

void BM_EstimateTenThousandMessages(benchmark::State& state) {
  const auto history = history_of(10'000);
  for (auto _ : state) benchmark::DoNotOptimize(estimate_total_tokens(history));
}
BENCHMARK(BM_EstimateTenThousandMessages)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentova::agent
