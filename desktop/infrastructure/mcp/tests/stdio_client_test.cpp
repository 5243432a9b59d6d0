#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "desktop/infrastructure/mcp/mcp_client.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::mcp {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

class StdioClient : public ::testing::Test {
 protected:
  McpStdioServerConfig config(const std::string& mode, std::vector<std::string> allowed = {}) {
    McpStdioServerConfig out;
    out.name = "fixture";
    out.command = "python3";
    out.args = {std::string(ZENTOVA_TEST_DATA_DIR) + "/fixture_mcp_server.py", mode,
                notes_path().string()};
    out.allowed_tools = std::move(allowed);
    return out;
  }
  std::filesystem::path notes_path() const { return dir_.path() / "notes.txt"; }
  std::string notes() const {
    std::ifstream in(notes_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The pid noted after `label ` in the notes.
  int noted_pid(const std::string& label) const {
    const std::string text = notes();
    const auto at = text.find(label + " ");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + label.size() + 1));
  }

  testsupport::TempDir dir_;
};

bool process_alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

bool gone_within(int pid, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return !process_alive(pid);
}

TEST_F(StdioClient, HandshakeToolsCallsAndIdsAcrossRestart) {
  McpClient client(config("normal"));
  ASSERT_TRUE(client.start());
  // A non-JSON line and a notification before the first answer are skipped.
  const auto tools = client.get_tools();
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools[0].name, "read");
  EXPECT_EQ(tools[1].description, "capital");
  auto echoed = client.call_tool("echo", std::nullopt);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->content[0].text, "id 3");  // initialize 1, tools/list 2
  EXPECT_THAT(notes(), HasSubstr("got notifications/initialized"));
  EXPECT_THAT(notes(), HasSubstr(R"(params {"name": "echo"})"));  // no "arguments": null

  const int first_pid = *client.child_pid();
  EXPECT_TRUE(client.start());  // running already: nothing spawned
  EXPECT_EQ(*client.child_pid(), first_pid);

  client.stop();
  EXPECT_TRUE(client.get_tools().empty());
  EXPECT_TRUE(gone_within(first_pid, 2s));
  auto after_stop = client.write_request_line("{}");
  ASSERT_FALSE(after_stop);
  EXPECT_EQ(after_stop.error(), "MCP server 'fixture' is not running");

  ASSERT_TRUE(client.start());
  auto again = client.call_tool("echo", Json{{"x", 1}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->content[0].text, "id 6");  // ids go on counting
}

TEST_F(StdioClient, StartFailures) {
  McpStdioServerConfig missing;
  missing.name = "ghost";
  missing.command = "zentova-no-such-mcp-server";
  McpClient ghost(missing);
  auto started = ghost.start();
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error(), HasSubstr("Failed to start MCP server 'ghost': "));
  EXPECT_FALSE(ghost.child_pid());

  McpClient refusing(config("init_error"));
  auto refused = refusing.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "MCP error: nope (code: -32000)");
  EXPECT_THAT(notes(), ::testing::Not(HasSubstr("notifications/initialized")));
}

TEST_F(StdioClient, AllowListRefusesWithoutSending) {
  McpClient client(config("normal", {"read"}));
  ASSERT_TRUE(client.start());
  const auto exposed = client.get_exposed_tools();
  ASSERT_EQ(exposed.size(), 1u);
  EXPECT_EQ(exposed[0].name, "read");
  auto refused = client.call_tool("Read", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Tool execution failed: tool 'Read' is disabled by allowlist for MCP server 'fixture'");
  EXPECT_THAT(notes(), ::testing::Not(HasSubstr("tools/call")));
  client.set_allowed_tools({});
  EXPECT_EQ(client.get_exposed_tools().size(), 4u);
}

TEST_F(StdioClient, ToolErrorsAndMissingAnswers) {
  McpClient client(config("normal"));
  ASSERT_TRUE(client.start());
  auto failed = client.call_tool("fail", std::nullopt);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->is_error);
  auto unknown = client.send_request("nope/method", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "MCP error: no nope/method (code: -32601)");
  client.set_request_timeout(300ms);
  auto silent = client.call_tool("silent", std::nullopt);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "MCP server 'fixture' timed out waiting for response (300 ms)");
}

TEST_F(StdioClient, ServerDyingMidCallFailsTheCallerAtOnce) {
  for (const char* tool : {"exit", "kill9"}) {
    McpClient client(config("normal"));
    ASSERT_TRUE(client.start());
    const auto began = std::chrono::steady_clock::now();
    auto died = client.call_tool(tool, std::nullopt);
    ASSERT_FALSE(died) << tool;
    EXPECT_EQ(died.error(), "MCP server 'fixture' closed the connection before responding");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << tool;
    // Later calls fail too, until the server is stopped.
    EXPECT_FALSE(client.call_tool("echo", std::nullopt));
  }
}

TEST_F(StdioClient, OversizedLineEndsTheReaderAndFailsCallers) {
  McpClient client(config("normal"));
  ASSERT_TRUE(client.start());
  auto big = client.call_tool("big", std::nullopt);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "MCP server 'fixture' closed the connection before responding");
  auto after = client.call_tool("echo", std::nullopt);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "MCP server 'fixture' closed the connection before responding");
}

TEST_F(StdioClient, LineThatIsNotUtf8EndsTheReader) {
  McpClient client(config("normal"));
  ASSERT_TRUE(client.start());
  auto bad = client.call_tool("badutf8", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "MCP server 'fixture' closed the connection before responding");
}

TEST_F(StdioClient, ServerRequestReusingAPendingIdIsAnswered) {
  McpClient client(config("roots"));
  auto started = client.start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(client.get_tools().size(), 4u);  // the real tools/list answer, not the request
  EXPECT_THAT(notes(),
              HasSubstr(R"(roots answer {"id": 2, "jsonrpc": "2.0", "result": {"roots": []}})"));
}

TEST_F(StdioClient, ConcurrentCallsAreAnsweredOutOfOrder) {
  McpClient client(config("normal"));
  ASSERT_TRUE(client.start());
  auto slow = std::async(std::launch::async, [&] {
    return client.call_tool("sleep", Json{{"seconds", 1}});
  });
  std::this_thread::sleep_for(100ms);
  // The fixture handles one line at a time; a fast call queued behind the slow one still gets
  // its own answer.
  auto fast = client.call_tool("echo", std::nullopt);
  ASSERT_TRUE(fast);
  auto slept = slow.get();
  ASSERT_TRUE(slept);
  EXPECT_THAT(slept->content[0].text, HasSubstr("slept"));
  EXPECT_THAT(fast->content[0].text, HasSubstr("id"));
}

TEST_F(StdioClient, StopKillsAServerIgnoringSigtermWithItsGroup) {
  McpClient client(config("ignore_term"));
  ASSERT_TRUE(client.start());
  const int server = noted_pid("pid");
  const int grandchild = noted_pid("grandchild");
  ASSERT_TRUE(process_alive(server));
  ASSERT_TRUE(process_alive(grandchild));
  client.stop();
  EXPECT_TRUE(gone_within(server, 3s));
  EXPECT_TRUE(gone_within(grandchild, 3s));
}

TEST_F(StdioClient, StderrFloodNeverBlocksTheServer) {
  McpClient client(config("stderr_flood"));
  auto started = client.start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(client.call_tool("echo", std::nullopt));
}

TEST_F(StdioClient, StopOfANeverStartedClientIsQuiet) {
  McpClient client(config("normal"));
  client.stop();
  EXPECT_FALSE(client.child_pid());
}

}  // namespace
}  // namespace zentova::infra::mcp
