// MCP client costs: a stdio round trip, an HTTP round trip, many calls at once on one client,
// and listing the tools of many servers.
#include <benchmark/benchmark.h>

#include <thread>

#include "desktop/infrastructure/mcp/mcp_client.hpp"
#include "desktop/infrastructure/mcp/mcp_http_client.hpp"
#include "desktop/infrastructure/mcp/mcp_manager.hpp"
#include "testsupport/loopback_http_server.hpp"

namespace {

using namespace zentova::infra::mcp;

McpStdioServerConfig fixture_config() {
  McpStdioServerConfig config;
  config.name = "bench";
  config.command = "python3";
  config.args = {ZENTOVA_MCP_FIXTURE, "normal"};
  return config;
}

void BM_StdioRoundTrip(benchmark::State& state) {
  McpClient client(fixture_config());
  if (!client.start()) {
    state.SkipWithError("fixture server did not start");
    return;
  }
  for (auto _ : state) {
    auto result = client.call_tool("echo", std::nullopt);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_StdioRoundTrip)->Unit(benchmark::kMicrosecond);

// `state.range(0)` calls from as many threads at once on one client.
void BM_StdioConcurrentCalls(benchmark::State& state) {
  McpClient client(fixture_config());
  if (!client.start()) {
    state.SkipWithError("fixture server did not start");
    return;
  }
  const auto callers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&] {
        if (!client.call_tool("echo", std::nullopt)) ++failures;
      });
    }
    for (auto& thread : threads) thread.join();
    if (failures != 0) state.SkipWithError("a concurrent call failed");
  }
}
BENCHMARK(BM_StdioConcurrentCalls)->Arg(100)->Unit(benchmark::kMillisecond);

class SilentSecrets final : public SecretResolver {
 public:
  zentova::Result<std::optional<std::string>, std::string> lookup(std::string_view) const override {
    return std::optional<std::string>();
  }
};

void BM_HttpRoundTrip(benchmark::State& state) {
  zentova::testsupport::LoopbackHttpServer server;
  server.server().Post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
    const auto message = nlohmann::json::parse(req.body);
    nlohmann::json result = {{"content", {{{"type", "text"}, {"text", "ok"}}}}};
    if (message.value("method", "") == "initialize") {
      result = {{"protocolVersion", "2024-11-05"}, {"capabilities", nlohmann::json::object()}};
    } else if (message.value("method", "") == "tools/list") {
      result = {{"tools", nlohmann::json::array()}};
    } else if (!message.contains("id")) {
      res.status = 202;
      res.set_header("Content-Length", "0");
      return;
    }
    res.set_content(
        nlohmann::json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump(),
        "application/json");
  });
  // Without it the fake's header and body writes wait on delayed acknowledgements.
  server.server().set_tcp_nodelay(true);
  server.start();
  McpHttpServerConfig config;
  config.name = "bench";
  config.url = server.url("/mcp");
  McpHttpClient client(config, std::make_shared<SilentSecrets>());
  if (!client.start()) {
    state.SkipWithError("handshake failed");
    return;
  }
  for (auto _ : state) {
    auto result = client.call_tool("echo", std::nullopt);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_HttpRoundTrip)->Unit(benchmark::kMicrosecond);

class ListedClient final : public McpServerClient {
 public:
  explicit ListedClient(std::vector<McpTool> tools) : tools_(std::move(tools)) {}
  zentova::Result<void, std::string> start() override { return {}; }
  void stop() override {}
  std::vector<McpTool> get_tools() const override { return tools_; }
  bool is_tool_allowed(std::string_view) const override { return true; }
  void set_allowed_tools(std::vector<std::string>) override {}
  zentova::Result<McpToolResult, std::string> call_tool(std::string_view,
                                                        std::optional<Json>) override {
    return McpToolResult{};
  }

 private:
  std::vector<McpTool> tools_;
};

void BM_ListToolsOf50ServersWith100Tools(benchmark::State& state) {
  std::vector<McpTool> tools;
  for (int i = 0; i < 100; ++i) {
    tools.push_back(McpTool{"tool_" + std::to_string(i),
                            "A tool that does thing " + std::to_string(i),
                            Json{{"type", "object"},
                                 {"properties", {{"path", {{"type", "string"}}}}},
                                 {"required", {"path"}}}});
  }
  McpManager::Hooks hooks;
  hooks.make_client = [&](const McpServerSpec&) { return std::make_shared<ListedClient>(tools); };
  McpManager manager(std::move(hooks));
  for (int i = 0; i < 50; ++i) {
    McpStdioServerConfig config;
    config.name = "server_" + std::to_string(i);
    (void)manager.start_server_spec(config);
  }
  for (auto _ : state) {
    auto listed = manager.get_all_tools();
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListToolsOf50ServersWith100Tools)->Unit(benchmark::kMillisecond);

}  // namespace
