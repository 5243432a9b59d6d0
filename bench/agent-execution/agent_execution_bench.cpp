// Agent execution: history sanitising, the run configuration graph, the turn lock and the
// runtime event bus.
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/json/json.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/agent_execution/agent_runtime_event_bus.hpp"
#include "desktop/application/agent_execution/runtime_config_graph.hpp"
#include "desktop/application/agent_execution/runtime_execution_policy.hpp"

namespace {

using namespace zentova;
namespace exec = app::agent_execution;

// 2,000 messages: user prompts, assistant tool calls with large inputs, 20 KB tool results and
// messages with images.
std::vector<app::ChatMessage> long_history() {
  std::vector<app::ChatMessage> history;
  history.reserve(2000);
  const std::string big_result(20'000, 'r');
  const std::string big_input(2'000, 'i');
  for (int i = 0; i < 500; ++i) {
    app::ChatMessage user;
    user.content = "Please look at file " + std::to_string(i);
    if (i % 10 == 0)
      user.images = std::vector<app::ImageData>{{std::string(50'000, 'A'), "image/png"}};
    app::ChatMessage assistant;
    assistant.role = app::ChatRole::Assistant;
    assistant.content = std::string(700, 'n');
    assistant.tool_calls =
        std::vector<app::ToolCall>{{"call-" + std::to_string(i), "write_file",
                                    nlohmann::json{{"path", "a"}, {"content", big_input}}}};
    app::ChatMessage tool;
    tool.role = app::ChatRole::Tool;
    tool.tool_call_id = "call-" + std::to_string(i);
    tool.content = big_result;
    app::ChatMessage answer;
    answer.role = app::ChatRole::Assistant;
    answer.content = "Done with " + std::to_string(i);
    history.push_back(std::move(user));
    history.push_back(std::move(assistant));
    history.push_back(std::move(tool));
    history.push_back(std::move(answer));
  }
  return history;
}

void BM_SanitizeHistory2000(benchmark::State& state) {
  const auto history = long_history();
  const auto& policy = exec::runtime_execution_policy_service();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = history;
    state.ResumeTiming();
    auto out = policy.sanitize_history_for_runtime(std::move(copy));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SanitizeHistory2000)->Unit(benchmark::kMillisecond);

void BM_BuildRunConfigGraphAndWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto request = exec::RuntimeConfigGraphRequest::make("conversation-1", "next_gen", "anthropic",
                                                         "claude-sonnet");
    request.approved_tools = {"read_file", "grep_search", "glob_search"};
    request.system_prompt = std::string(8'000, 's');
    auto graph = exec::build_runtime_config_graph(std::move(request));
    auto text = domain::graph_to_json_text(graph);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BuildRunConfigGraphAndWrite)->Unit(benchmark::kMicrosecond);

void BM_TurnLockAcquireRelease(benchmark::State& state) {
  static const auto lock = exec::ConversationTurnLock::make(nullptr);
  const std::string id = "conversation-" + std::to_string(state.thread_index());
  for (auto _ : state) {
    auto guard = lock->try_acquire(id);
    if (guard) guard->mark_completed();
    benchmark::DoNotOptimize(guard);
  }
}
BENCHMARK(BM_TurnLockAcquireRelease)->Threads(1)->Threads(16);

struct Immediate final : exec::AgentRuntimeEventListener {
  std::atomic<std::uint64_t> seen{0};
  void on_runtime_event(exec::AgentRuntimeEvent, const core::CancellationToken&) override {
    seen.fetch_add(1, std::memory_order_relaxed);
  }
};

void BM_PublishToThreeImmediateListeners(benchmark::State& state) {
  exec::AgentRuntimeEventBus bus({std::make_shared<Immediate>(), std::make_shared<Immediate>(),
                                  std::make_shared<Immediate>()});
  for (auto _ : state) {
    bus.publish(exec::runtime_event::RunStarted{"c1", "anthropic", "claude"});
  }
}
BENCHMARK(BM_PublishToThreeImmediateListeners)->Unit(benchmark::kMicrosecond);

}  // namespace
