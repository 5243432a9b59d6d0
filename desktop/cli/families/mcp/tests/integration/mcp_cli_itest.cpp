// Runs `zentova --cli mcp ...` as separate processes against the everything reference server.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/mcp_peers.hpp"
#include "testsupport/process_watch.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// A stdio MCP server of two tools: "die" ends the server in the middle of the call, "slow"
// starts a grandchild that never ends (its pid in sleep.pid beside the script) and waits for it.
// With the argument "hang", the handshake does what "slow" does.
constexpr std::string_view kFakeServer = R"(#!/bin/sh
dir=$(dirname "$0")
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9][0-9]*\).*/\1/p')
  case "$1:$line" in
    hang:*'"initialize"'*)
      sleep 600 &
      echo $! > "$dir/sleep.pid"
      wait ;;
    *'"initialize"'*)
      printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"fake","version":"1"}}}\n' "$id" ;;
    *'"tools/list"'*)
      printf '{"jsonrpc":"2.0","id":%s,"result":{"tools":[{"name":"slow","inputSchema":{"type":"object"}},{"name":"die","inputSchema":{"type":"object"}}]}}\n' "$id" ;;
    *'"tools/call"'*'"die"'*)
      exit 3 ;;
    *'"tools/call"'*'"slow"'*)
      sleep 600 &
      echo $! > "$dir/sleep.pid"
      wait ;;
  esac
done
)";

class McpCliTest : public ::testing::Test {
 protected:
  testsupport::TempDir root;
  fs::path home = root.path() / "home";
  const std::string program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";
  std::string entry;

  void SetUp() override {
    fs::create_directories(home);
    auto modules = testsupport::mcp_peers_modules(ZENTOVA_BINARY_DIR);
    if (!modules) return;
    // A link of our own, so that a leftover peer of this test can be told from any other.
    entry = (root.path() / "everything.js").string();
    fs::create_symlink(testsupport::server_everything_entry(*modules), entry);
  }

  core::ProcessSpec spec(std::vector<std::string> args) const {
    core::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env = std::map<std::string, std::string>{
        {"HOME", home.string()},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
        {"ZENTOVA_LOG_PATH", (root.path() / "log").string()},
        {"APP_LOG_SQLITE_PATH", (root.path() / "logs.sqlite").string()}};
    spec.timeout = std::chrono::seconds(120);
    return spec;
  }

  struct Ran {
    Json envelope;
    int exit_code = -1;
    std::string stderr_text;
  };

  Ran run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--cli", "mcp"});
    args.push_back("--json");
    auto out = core::run_process(spec(std::move(args)));
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    return {Json::parse(out->stdout_text, nullptr, false), out->exit_code, out->stderr_text};
  }

  Json server(const std::string& name, bool disabled = false) const {
    return Json{{"name", name},
                {"command", "node"},
                {"args", Json::array({entry, "stdio"})},
                {"disabled", disabled}};
  }

  // Whether a process still runs the reference server of this test.
  bool peer_left() const {
    // "[/]..." keeps the pattern from matching the shell that runs pgrep.
    FILE* pipe = ::popen(("pgrep -f '[/]" + entry.substr(1) + "'").c_str(), "r");
    char buffer[64] = {};
    const bool found = pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    if (pipe != nullptr) ::pclose(pipe);
    return found;
  }
};

TEST_F(McpCliTest, ConfigurationRoundTripMasksSecretsAndKeepsThemOnSave) {
  ASSERT_EQ(run({"init"}).envelope["result"]["initialized"], true);
  EXPECT_NE(run({"path"}).envelope["result"]["path"].get<std::string>().find(
                "/.zentova/mcp_servers.json"),
            std::string::npos);

  Json record = server("ev", true);
  record["env"] = {{"SERVICE_API_KEY", "sk-live"}, {"LEVEL", "debug"}};
  record["headers"] = {{"Authorization", "Bearer abc"}};
  ASSERT_EQ(run({"save", "--payload", Json::array({record}).dump()}).envelope["status"], "ok");

  const Json loaded = run({"load"}).envelope["result"]["servers"];
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]["env"]["SERVICE_API_KEY"], "[redacted]");
  EXPECT_EQ(loaded[0]["env"]["LEVEL"], "debug");
  EXPECT_EQ(loaded[0]["headers"]["Authorization"], "[redacted]");

  const Json status = run({}).envelope["result"];
  EXPECT_EQ(status["statuses"][0]["status"], "disabled");
  EXPECT_EQ(status["servers"][0]["env"]["SERVICE_API_KEY"], "[redacted]");
  EXPECT_EQ(status["runningServers"], Json::array());

  // Saving what was shown keeps the stored secrets.
  Json shown = loaded;
  shown[0]["env"]["LEVEL"] = "info";
  ASSERT_EQ(run({"save", "--payload", shown.dump()}).envelope["status"], "ok");
  std::ifstream file(home / ".zentova" / "mcp_servers.json");
  const Json stored = Json::parse(file);
  EXPECT_EQ(stored["mcpServers"]["ev"]["env"]["SERVICE_API_KEY"], "sk-live");
  EXPECT_EQ(stored["mcpServers"]["ev"]["env"]["LEVEL"], "info");
  EXPECT_EQ(stored["mcpServers"]["ev"]["headers"]["Authorization"], "Bearer abc");

  // A redacted value of a key that was never stored is refused; the file stays.
  shown[0]["env"]["NEW_TOKEN"] = "[redacted]";
  const Ran refused = run({"save", "--payload", shown.dump()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.envelope["message"].get<std::string>().find("NEW_TOKEN"), std::string::npos);
  std::ifstream again(home / ".zentova" / "mcp_servers.json");
  EXPECT_EQ(Json::parse(again)["mcpServers"]["ev"]["env"].size(), 2u);
}

TEST_F(McpCliTest, BadInputAndBrokenFile) {
  struct Case {
    std::vector<std::string> args;
    std::string message_part;
  };
  const std::vector<Case> cases{
      {{"frobnicate"}, "frobnicate"},
      {{"Status"}, "Status"},
      {{"stop"}, "--server"},
      {{"call"}, "--server"},
      {{"call", "ev"}, "--tool"},
      {{"save"}, "MCP config"},
      {{"save", "--payload", "{not json"}, "MCP config"},
      {{"save", "--payload", R"({"name":"x"})"}, "MCP config"},
      {{"start", "--payload", "[1]"}, "MCP server input"},
      {{"call", "ev", "echo", "--payload", "{"}, "MCP tool arguments"},
      {{"call", "ev", "echo"}, "MCP server 'ev' not found"},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.exit_code, 1) << c.args.front();
    EXPECT_EQ(ran.envelope["status"], "error") << c.args.front();
    EXPECT_NE(ran.envelope["message"].get<std::string>().find(c.message_part), std::string::npos)
        << ran.envelope.dump();
  }
  EXPECT_EQ(run({"stop", "--all", "ghost"}).envelope["result"]["stoppedAll"], true);
  EXPECT_EQ(run({"tools", "--server", " "}).envelope["result"]["tools"], Json::array());
  EXPECT_EQ(run({"running"}).envelope["result"]["runningServers"], Json::array());

  fs::create_directories(home / ".zentova");
  { std::ofstream(home / ".zentova" / "mcp_servers.json") << "{broken"; }
  for (const char* word : {"load", "status", "start"}) {
    const Ran ran = run({word});
    EXPECT_EQ(ran.exit_code, 1) << word;
    EXPECT_FALSE(ran.envelope["message"].get<std::string>().empty());
  }
  Json record = server("ev");
  EXPECT_EQ(run({"save", "--payload", Json::array({record}).dump()}).exit_code, 1);
  std::ifstream kept(home / ".zentova" / "mcp_servers.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{broken");
}

TEST_F(McpCliTest, OneShotStartStopsItsServersOnExit) {
  if (entry.empty()) GTEST_SKIP() << testsupport::MCP_PEERS_MISSING;
  ASSERT_EQ(run({"save", "--payload", Json::array({server("ev", true)}).dump()}).exit_code, 0);
  EXPECT_EQ(run({"start"}).envelope["result"]["started"], Json::array());

  Json enabled = Json::array({server("ev"), server("off", true)});
  const Ran started = run({"start", "--payload", enabled.dump()});
  EXPECT_EQ(started.envelope["result"]["started"], Json::array({"ev"}));
  EXPECT_FALSE(peer_left());

  const Ran call = run({"call", "ev", "echo"});
  EXPECT_EQ(call.exit_code, 1);
  EXPECT_NE(call.stderr_text.find("CLI error: MCP server 'ev' not found"), std::string::npos);
}

TEST_F(McpCliTest, ReplKeepsServersAcrossLines) {
  if (entry.empty()) GTEST_SKIP() << testsupport::MCP_PEERS_MISSING;
  Json limited = server("ev");
  limited["allowedTools"] = Json::array({"echo", "get-tiny-image"});
  const std::string payload = Json::array({limited}).dump();
  auto repl = spec({"--cli"});
  repl.stdin_data = "/mcp start --payload '" + payload +
                    "'\n"
                    "/mcp call ev echo --payload '{\"message\":\"hi\"}'\n"
                    "/mcp call ev get-tiny-image\n"
                    "/mcp call ev get-sum --payload '{\"a\":1,\"b\":2}'\n"
                    "/mcp tools --server ev\n"
                    "/mcp running\n"
                    "/mcp stop-all\n"
                    "/mcp running\n";
  auto out = core::run_process(repl);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0) << out->stderr_text;
  const std::string all = out->stdout_text + out->stderr_text;
  EXPECT_NE(all.find("Echo: hi"), std::string::npos) << all;
  EXPECT_NE(all.find("[Image: "), std::string::npos);
  EXPECT_NE(all.find("disabled by allowlist"), std::string::npos);
  // The tools listing is unfiltered: "get-sum" shows although calls to it are refused.
  EXPECT_NE(all.find("\"get-sum\""), std::string::npos);
  EXPECT_NE(all.find("\"runningServers\": []"), std::string::npos);
  EXPECT_FALSE(peer_left());
}

// A server that dies during a call, and calls ended by SIGINT (the loop goes on) or SIGTERM (the
// loop ends): each ends at once, and nothing of the server is left.
TEST_F(McpCliTest, CallsEndWhenTheServerDiesOrASignalComes) {
  const fs::path script = root.path() / "fake-server.sh";
  std::ofstream(script) << kFakeServer;
  const fs::path pid_file = root.path() / "sleep.pid";
  Json servers = Json::array();
  for (const char* name : {"fk", "sl"}) {
    servers.push_back(Json{{"name", name}, {"command", "/bin/sh"}, {"args", {script.string()}}});
  }
  const std::string payload = servers.dump();
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::testing::Message() << "signal " << sig);
    fs::remove(pid_file);
    auto repl = spec({"--cli"});
    auto child = core::ChildProcess::spawn(repl);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->write_stdin("/mcp start --payload '" + payload +
                                   "'\n/mcp call fk die\n/mcp call sl slow\n"));
    ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(pid_file); }, 30s));
    child->signal(sig);
    if (sig == SIGINT) {
      ASSERT_TRUE(child->write_stdin("/mcp running\n/exit\n"));
      child->close_stdin();
    }
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    std::string all;
    for (const auto stream : {core::Stream::Stdout, core::Stream::Stderr}) {
      while (auto read = child->read_line(stream, {}, 5s)) {
        if (!*read) break;
        all += **read + "\n";
      }
    }
    EXPECT_NE(all.find("MCP server 'fk' closed the connection before responding"),
              std::string::npos)
        << all;
    const std::string ended = sig == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(all.find("MCP tool task failed: interrupted by " + ended), std::string::npos) << all;
    if (sig == SIGINT) {
      EXPECT_EQ(status->exit_code, 0);
      // The interrupted call stopped its server.
      const auto listed = all.rfind("\"runningServers\"");
      ASSERT_NE(listed, std::string::npos) << all;
      EXPECT_EQ(all.find("\"sl\"", listed), std::string::npos) << all;
    } else {
      EXPECT_EQ(status->signal, SIGTERM);
    }
    const auto sleeper = testsupport::read_pid_file(pid_file);
    ASSERT_TRUE(sleeper);
    EXPECT_TRUE(testsupport::wait_until([&] { return testsupport::process_ended(*sleeper); }, 5s))
        << "the server's group outlived the call";
  }
}

// A one-shot start interrupted while its server hangs in the handshake ends with that server's
// whole group.
TEST_F(McpCliTest, InterruptedStartEndsTheServerItStarts) {
  const fs::path script = root.path() / "fake-server.sh";
  std::ofstream(script) << kFakeServer;
  const fs::path pid_file = root.path() / "sleep.pid";
  const Json servers = Json::array(
      {Json{{"name", "hung"}, {"command", "/bin/sh"}, {"args", {script.string(), "hang"}}}});
  auto child =
      core::ChildProcess::spawn(spec({"--cli", "mcp", "start", "--payload", servers.dump()}));
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(pid_file); }, 30s));
  child->signal(SIGINT);
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->signal, SIGINT);
  auto line = child->read_line(core::Stream::Stderr, {}, 5s);
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "CLI error: MCP startup task failed: interrupted by SIGINT");
  const auto sleeper = testsupport::read_pid_file(pid_file);
  ASSERT_TRUE(sleeper);
  EXPECT_TRUE(testsupport::wait_until([&] { return testsupport::process_ended(*sleeper); }, 5s))
      << "the server's group outlived the start";
}

TEST_F(McpCliTest, DeeplinkInstallAndCanvasToken) {
  const std::string payload = R"({"name":" x ","command":" uvx ","args":["pkg"]})";
  EXPECT_NE(run({"install-deeplink", "--payload", payload})
                .envelope["message"]
                .get<std::string>()
                .find("requires --yes"),
            std::string::npos);
  EXPECT_NE(run({"install-deeplink", "--yes", "--payload", payload})
                .envelope["message"]
                .get<std::string>()
                .find("Raw MCP install via deeplinks is disabled"),
            std::string::npos);
  core::ProcessSpec allow =
      spec({"--cli", "settings", "set", "deeplinks", R"({"allowRawMcpInstall":true})", "--json"});
  ASSERT_EQ(core::run_process(allow)->exit_code, 0);

  const Json installed =
      run({"install-deeplink", "--yes", "--payload", payload}).envelope["result"];
  EXPECT_EQ(installed["outcome"]["installedName"], "x");
  EXPECT_EQ(installed["disabled"], true);
  const Json refused =
      run({"install-deeplink", "--yes", "--payload", R"({"name":"y","command":"npx"})"}).envelope;
  EXPECT_NE(refused["message"].get<std::string>().find("Command 'npx' is not allowed"),
            std::string::npos);
  bool found = false;
  const Json loaded = run({"load"}).envelope;
  for (const auto& server : loaded["result"]["servers"]) {
    if (server["name"] == "x") {
      found = true;
      EXPECT_EQ(server["command"], "uvx");
      EXPECT_EQ(server["disabled"], true);
    }
    EXPECT_NE(server["name"], "y");
  }
  EXPECT_TRUE(found) << loaded.dump();

  const Json saved =
      run({"canvas", "save", "--payload", R"({"apiToken":"tok-123"})"}).envelope["result"];
  EXPECT_EQ(saved["hasApiToken"], true);
  EXPECT_EQ(saved.dump().find("tok-123"), std::string::npos);
  EXPECT_EQ(run({"canvas"}).envelope["result"]["hasApiToken"], true);
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text.find("tok-123"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(run({"canvas", "clear"}).envelope["result"]["hasApiToken"], false);
  EXPECT_EQ(run({"canvas", "zap"}).envelope["message"],
            "Unknown mcp canvas command 'zap'. Expected status, save, or clear.");
}

}  // namespace
}  // namespace zentova::cli
