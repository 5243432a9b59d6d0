// Costs of the internal MCP bridge: a bridge process from start to its first reply (no
// extensions), tools/list and a search over 300 tools, relay round trips with 200 callers at
// once, and one lazy meta-tool call (which builds and drops a bridge runtime).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/process/process.hpp"
#include "desktop/infrastructure/internal_mcp/app_tool_dispatch.hpp"
#include "desktop/infrastructure/internal_mcp/app_tool_meta.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_server.hpp"
#include "desktop/infrastructure/internal_tool_relay/internal_tool_relay.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zentova;
using namespace zentova::infra::internal_mcp;

const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path dir =
        fs::temp_directory_path() / ("zentova-bench-bridge-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }();
  return home;
}

void BM_BridgeStartToFirstReply(benchmark::State& state) {
  core::ProcessSpec spec;
  spec.program = ZENTOVA_BINARY_DIR "/desktop/main/zentova";
  spec.args = {"--cli", "--internal-mcp-bridge"};
  spec.env_overrides = {{"HOME", bench_home().string()},
                        {"ZENTOVA_LOG_PATH", (bench_home() / "zentova.log").string()},
                        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
                        {"ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT",
                         R"({"preset_id":"codex","model_id":"gpt-5","supports_vision":true})"}};
  spec.stdin_data = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  for (auto _ : state) {
    auto out = core::run_process(spec);
    if (!out || out->stdout_text.empty()) {
      state.SkipWithError("the bridge gave no reply");
      return;
    }
  }
}
BENCHMARK(BM_BridgeStartToFirstReply)->Unit(benchmark::kMillisecond);

class Quiet final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation) override {
    return agent::ToolOutput::success("");
  }
};

agent::ToolRegistry registry_of(int count) {
  agent::ToolRegistry registry;
  auto handler = std::make_shared<Quiet>();
  for (int i = 0; i < count; ++i) {
    const std::string name = "tool_" + std::to_string(i) + (i % 3 == 0 ? "_chat" : "_file");
    registry.register_spec(agent::ToolSpec(
        name, "Does thing number " + std::to_string(i) + " with files, chats and sessions.",
        core::Json{{"type", "object"},
                   {"properties",
                    {{"path", {{"type", "string"}, {"description", "Where."}}},
                     {"limit", {{"type", "integer"}}}}}}));
    registry.register_handler(name, handler);
  }
  return registry;
}

void BM_ComputerToolsListOf300(benchmark::State& state) {
  BridgeServer server("zentova-computer", InternalMcpBridgeRuntime{registry_of(300), {}, {}}, "/",
                      RelayEndpoint{}, core::Logger("/dev/null"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(server.handle_line(R"({"id":1,"method":"tools/list"})"));
  }
}
BENCHMARK(BM_ComputerToolsListOf300)->Unit(benchmark::kMillisecond);

void BM_SearchOver300(benchmark::State& state) {
  const auto registry = registry_of(300);
  const core::Json input = {{"mode", "search"}, {"query", "list the active chat sessions"}};
  for (auto _ : state) {
    auto text = handle_search_zentova_tool(registry, input);
    if (!text) state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SearchOver300)->Unit(benchmark::kMillisecond);

// `state.range(0)` callers at once (1 and 200), each making relayed calls one after another for the
// whole run; reports the median and the 99th percentile of single calls. The relay serves them with
// a fixed pool.
void BM_RelayRoundTrip(benchmark::State& state) {
  infra::relay::InternalToolRelayServices services;
  services.execute_app_tool = [](std::string_view, const core::Json&,
                                 const std::optional<std::string>&) {
    return infra::relay::InternalToolRelayResponse{"ok", false};
  };
  infra::relay::set_internal_tool_relay_services(services);
  if (!infra::relay::start_internal_tool_relay()) {
    state.SkipWithError("the relay did not start");
    return;
  }
  const auto env = infra::relay::internal_tool_relay_env();
  RelayEndpoint endpoint;
  endpoint.url = env.at("ZENTOVA_INTERNAL_TOOL_RELAY_URL");
  endpoint.token = env.at("ZENTOVA_INTERNAL_TOOL_RELAY_TOKEN");
  const int caller_count = static_cast<int>(state.range(0));
  constexpr int kCallsEach = 20;
  std::vector<double> latencies;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::vector<double>> per_caller(caller_count);
    std::vector<std::thread> callers;
    for (int i = 0; i < caller_count; ++i) {
      callers.emplace_back([&, i] {
        for (int call = 0; call < kCallsEach; ++call) {
          const auto start = std::chrono::steady_clock::now();
          auto result = relay_internal_tool_call(endpoint, "app_state_overview",
                                                 core::Json::object(), std::nullopt);
          per_caller[i].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
          if (!result) ++failures;
        }
      });
    }
    for (auto& caller : callers) caller.join();
    for (const auto& list : per_caller) latencies.insert(latencies.end(), list.begin(), list.end());
  }
  infra::relay::shutdown_internal_tool_relay();
  if (failures != 0) {
    state.SkipWithError("a relayed call failed");
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["calls"] = static_cast<double>(latencies.size());
  state.counters["p50_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  state.counters["relay_threads"] = static_cast<double>(infra::relay::kRelayWorkerThreads);
}
BENCHMARK(BM_RelayRoundTrip)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LazyMetaToolCall(benchmark::State& state) {
  ::setenv("HOME", bench_home().c_str(), 1);
  agent::ToolRegistry registry;
  register_lazy_zentova_tools(registry);
  const auto handler = registry.handler("search_zentova_tool");
  for (auto _ : state) {
    agent::ToolInvocation invocation;
    invocation.name = "search_zentova_tool";
    invocation.input = {{"mode", "search"}, {"query", "read file"}};
    auto result = handler->handle(invocation);
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_LazyMetaToolCall)->Unit(benchmark::kMillisecond);

}  // namespace
