#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "desktop/infrastructure/mcp/mcp_manager.hpp"

namespace zentova::infra::mcp {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

// A client whose start, tools and calls the test scripts.
class FakeClient final : public McpServerClient {
 public:
  std::function<Result<void, std::string>()> on_start = [] { return Result<void, std::string>(); };
  std::vector<McpTool> tools;
  std::vector<std::string> allowed;
  std::atomic<int> stops{0};
  std::atomic<int> calls{0};
  // A call waits for a stop (at most ten seconds), as one whose server hangs.
  bool calls_wait_for_stop = false;
  McpToolResult result;

  Result<void, std::string> start() override { return on_start(); }
  void stop() override { ++stops; }
  std::vector<McpTool> get_tools() const override { return tools; }
  bool is_tool_allowed(std::string_view tool) const override {
    return allowed.empty() || std::find(allowed.begin(), allowed.end(), tool) != allowed.end();
  }
  void set_allowed_tools(std::vector<std::string> list) override { allowed = std::move(list); }
  Result<McpToolResult, std::string> call_tool(std::string_view tool,
                                               std::optional<Json>) override {
    ++calls;
    for (int i = 0; calls_wait_for_stop && stops == 0 && i < 1000; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (stops > 0) return core::fail(std::string("stopped"));
    if (!is_tool_allowed(tool)) return core::fail(std::string("refused ") + std::string(tool));
    return result;
  }
};

McpTool tool(std::string name) { return McpTool{std::move(name), std::nullopt, Json::object()}; }

McpServerSpec stdio(std::string name, std::vector<std::string> allowed = {}) {
  McpStdioServerConfig config;
  config.name = std::move(name);
  config.allowed_tools = std::move(allowed);
  return config;
}

struct Harness {
  std::vector<std::shared_ptr<FakeClient>> made;
  std::function<void(FakeClient&)> prepare = [](FakeClient&) {};
  std::vector<std::string> hooks_run;
  Result<void, std::string> hook_result;
  Result<bool, std::string> repair_result = false;

  McpManager manager() {
    McpManager::Hooks hooks;
    hooks.make_client = [this](const McpServerSpec& spec) -> std::shared_ptr<McpServerClient> {
      auto client = std::make_shared<FakeClient>();
      client->tools = {tool("read"), tool("Read"), tool("write")};
      std::visit([&](const auto& c) { client->allowed = c.allowed_tools; }, spec);
      prepare(*client);
      made.push_back(client);
      return client;
    };
    hooks.pre_start = [this](const core::Logger&, McpStdioServerConfig& config) {
      hooks_run.push_back(config.name);
      return hook_result;
    };
    hooks.repair_http = [this](const McpHttpServerConfig&) { return repair_result; };
    return McpManager(std::move(hooks));
  }
};

TEST(McpManager, StartListCallStop) {
  Harness h;
  auto manager = h.manager();
  ASSERT_TRUE(manager.start_server_spec(stdio("git", {"read", "nope"})));
  ASSERT_TRUE(manager.start_server_spec(stdio("docs")));
  EXPECT_TRUE(manager.is_server_running("git"));
  EXPECT_THAT(manager.get_running_servers(), UnorderedElementsAre("git", "docs"));
  EXPECT_EQ(manager.get_server_tools("git").size(), 1u);  // "Read" is not "read"
  EXPECT_EQ(manager.get_server_tools("docs").size(), 3u);
  EXPECT_TRUE(manager.get_server_tools("absent").empty());
  EXPECT_EQ(manager.get_all_tools().size(), 4u);
  EXPECT_EQ(manager.get_all_tools_unfiltered().size(), 6u);

  h.made[0]->result.is_error = true;
  auto flagged = manager.call_tool("git", "read", std::nullopt);
  ASSERT_TRUE(flagged);
  EXPECT_TRUE(flagged->is_error);
  auto missing = manager.call_tool("nope", "read", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "MCP server 'nope' not found");

  ASSERT_TRUE(manager.update_server_allowed_tools("git", {"write"}));
  EXPECT_EQ(manager.get_server_tools("git")[0].name, "write");
  EXPECT_TRUE(manager.update_server_allowed_tools("absent", {"x"}));

  ASSERT_TRUE(manager.stop_server("git"));
  EXPECT_EQ(h.made[0]->stops, 1);
  EXPECT_FALSE(manager.is_server_running("git"));
  EXPECT_TRUE(manager.stop_server("never-ran"));
  ASSERT_TRUE(manager.stop_all());
  EXPECT_TRUE(manager.get_running_servers().empty());
  EXPECT_EQ(h.made[1]->stops, 1);
}

TEST(McpManager, AStopEndsACallInFlight) {
  Harness h;
  h.prepare = [](FakeClient& client) { client.calls_wait_for_stop = true; };
  auto manager = h.manager();
  ASSERT_TRUE(manager.start_server_spec(stdio("slow")));
  auto call = std::async(std::launch::async,
                         [&] { return manager.call_tool("slow", "read", std::nullopt); });
  while (h.made[0]->calls == 0) std::this_thread::sleep_for(5ms);
  auto stopped = std::async(std::launch::async, [&] { return manager.stop_server("slow"); });
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "the stop waited for the call";
  auto ended = call.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "stopped");
}

TEST(McpManager, StopsReachAServerInTheMiddleOfItsStart) {
  for (const bool all : {true, false}) {
    Harness h;
    std::atomic<bool> starting{false};
    // A start that hangs until the client is stopped (at most ten seconds).
    h.prepare = [&](FakeClient& client) {
      client.on_start = [&client, &starting]() -> Result<void, std::string> {
        starting = true;
        for (int i = 0; client.stops == 0 && i < 1000; ++i) std::this_thread::sleep_for(10ms);
        return core::fail(std::string("closed before responding"));
      };
    };
    auto manager = h.manager();
    auto start =
        std::async(std::launch::async, [&] { return manager.start_server_spec(stdio("hung")); });
    while (!starting) std::this_thread::sleep_for(5ms);
    manager.cancel_start("other");  // another name is left alone
    EXPECT_EQ(h.made[0]->stops, 0);
    if (all) {
      ASSERT_TRUE(manager.stop_all());
    } else {
      manager.cancel_start("hung");
    }
    ASSERT_EQ(start.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(start.get());
    EXPECT_FALSE(manager.is_server_running("hung"));
    EXPECT_TRUE(manager.get_starting_servers().empty());
  }
}

TEST(McpManager, StartOfARunningNameKeepsTheRunningServer) {
  Harness h;
  auto manager = h.manager();
  ASSERT_TRUE(manager.start_server_spec(stdio("a", {"read"})));
  manager.record_server_error("a", "old");
  ASSERT_TRUE(manager.start_server_spec(stdio("a", {"write"})));
  EXPECT_EQ(h.made.size(), 1u);
  EXPECT_FALSE(manager.get_server_error("a"));
  EXPECT_EQ(manager.get_server_tools("a")[0].name, "read");
}

TEST(McpManager, OverlappingStartsOfOneNameCreateOneClient) {
  Harness h;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> in_start{false};
  h.prepare = [&](FakeClient& client) {
    client.on_start = [&, released]() -> Result<void, std::string> {
      in_start = true;
      released.wait();
      return {};
    };
  };
  auto manager = h.manager();
  auto first =
      std::async(std::launch::async, [&] { return manager.start_server_spec(stdio("s")); });
  while (!in_start) std::this_thread::sleep_for(1ms);
  EXPECT_THAT(manager.get_starting_servers(), ElementsAre("s"));
  EXPECT_TRUE(manager.start_server_spec(stdio("s")));  // returns at once
  release.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_EQ(h.made.size(), 1u);
  EXPECT_TRUE(manager.get_starting_servers().empty());
  EXPECT_TRUE(manager.is_server_running("s"));
}

TEST(McpManager, FailedStartsAreRecordedAndCleared) {
  Harness h;
  h.prepare = [](FakeClient& client) {
    client.on_start = [] { return Result<void, std::string>(core::fail(std::string("boom"))); };
  };
  auto manager = h.manager();
  auto failed = manager.start_server_spec(stdio("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "boom");
  EXPECT_EQ(manager.get_server_error("x"), "boom");
  EXPECT_FALSE(manager.is_server_running("x"));
  EXPECT_TRUE(manager.get_starting_servers().empty());
  EXPECT_EQ(h.made[0]->stops, 1);  // the client that failed is stopped

  h.prepare = [](FakeClient&) {};
  ASSERT_TRUE(manager.start_server_spec(stdio("x")));
  EXPECT_FALSE(manager.get_server_error("x"));
  manager.record_server_error("y", "e");
  EXPECT_TRUE(manager.stop_all());
  EXPECT_FALSE(manager.get_server_error("y"));
}

TEST(McpManager, FaultsInsideAStartBecomeItsError) {
  struct Case {
    std::function<void()> fault;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("bad state"); }, "MCP server 'p' startup panicked: bad state"},
      {[] { throw std::string("text fault"); }, "MCP server 'p' startup panicked: text fault"},
      {[] { throw 42; }, "MCP server 'p' startup panicked: unknown panic"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.prepare = [&](FakeClient& client) {
      client.on_start = [&]() -> Result<void, std::string> {
        c.fault();
        return {};
      };
    };
    auto manager = h.manager();
    auto started = manager.start_server_spec(stdio("p"));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.text);
    EXPECT_EQ(manager.get_server_error("p"), c.text);
    EXPECT_TRUE(manager.get_starting_servers().empty());
  }
}

TEST(McpManager, PreparationAndRepair) {
  Harness h;
  h.hook_result = core::fail(std::string("not ready"));
  auto manager = h.manager();
  auto refused = manager.start_server_spec(stdio("canvas"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not ready");
  EXPECT_EQ(manager.get_server_error("canvas"), "not ready");
  EXPECT_TRUE(h.made.empty());  // nothing created, nothing spawned

  h.repair_result = core::fail(std::string("vault down"));
  McpHttpServerConfig http;
  http.name = "executor";
  EXPECT_TRUE(manager.start_server_spec(http));  // a failed repair does not stop the start
  EXPECT_TRUE(manager.is_server_running("executor"));
}

TEST(McpManager, ToolNamesSplitOnTheLongestKnownServer) {
  struct Case {
    std::string name;
    std::vector<std::string> servers;
    std::optional<std::pair<std::string, std::string>> split;
  };
  const Case cases[] = {
      {"git__hub__status", {"git", "git__hub"}, std::make_pair("git__hub", "status")},
      {"git__hub__status", {"git__hub", "git"}, std::make_pair("git__hub", "status")},
      {"git__x", {"", "  "}, std::nullopt},
      {"git__", {"git"}, std::nullopt},
      {"git__x", {"Git"}, std::nullopt},
      {"docs__search", {"git"}, std::nullopt},
      {"a__b__c", {"a"}, std::make_pair("a", "b__c")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_prefixed_tool_name(c.name, "__", c.servers), c.split) << c.name;
  }
  EXPECT_EQ(mcp_tool_id("docs", "search"), "mcp__docs__search");
}

}  // namespace
}  // namespace zentova::infra::mcp
