// The real executable as a bridge: driven by the protocol library's client, fed raw lines, and
// the relay of a running desktop-mode process probed with curl.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "desktop/infrastructure/internal_mcp/launch_config.hpp"
#include "desktop/infrastructure/internal_tool_relay/internal_tool_relay.hpp"
#include "testsupport/files.hpp"
#include "testsupport/mcp_peers.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::internal_mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Vars = std::map<std::string, std::string>;

const std::string kZentova = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";
constexpr const char* kContext =
    R"({"preset_id":"codex","model_id":"gpt-5","supports_vision":true})";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class BridgeProcess : public ::testing::Test {
 protected:
  Vars base_env() const {
    return {{"HOME", home_.path().string()},
            {"ZENTOVA_LOG_PATH", (home_.path() / "zentova.log").string()},
            {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
            {"ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT", kContext}};
  }
  core::ProcessOutput run_bridge(const std::string& input, Vars env) const {
    core::ProcessSpec spec;
    spec.program = kZentova;
    spec.args = {"--cli", "--internal-mcp-bridge"};
    spec.env_overrides = std::move(env);
    spec.env_remove = {"ZENTOVA_INTERNAL_TOOL_RELAY_URL", "ZENTOVA_INTERNAL_TOOL_RELAY_TOKEN"};
    spec.stdin_data = input;
    spec.timeout = 60s;
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : core::ProcessOutput{};
  }

  testsupport::TempHome home_;
};

TEST_F(BridgeProcess, StandardOutputCarriesOnlyReplyLines) {
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\r\n"
      "\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"app_state_overview\"}}\n"
      "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"list_directory\","
      "\"arguments\":{\"path\":\"" +
      home_.path().string() +
      "\"}}}\n"
      "{\"id\":\"last\",\"method\":\"ping\"}";  // no line feed at the end
  const auto out = run_bridge(input, base_env());
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  const auto lines = lines_of(out.stdout_text);
  ASSERT_EQ(lines.size(), 4u) << out.stdout_text;
  for (const auto& line : lines) {
    auto reply = core::parse_json(line);
    ASSERT_TRUE(reply) << line;
    EXPECT_EQ((*reply)["jsonrpc"], "2.0");
  }
  EXPECT_EQ(core::parse_json(lines[1]).value()["error"]["message"],
            "Internal tool relay is unavailable in this session");
  EXPECT_EQ(core::parse_json(lines[2]).value()["result"]["isError"], false);
  EXPECT_EQ(lines[3], R"({"id":"last","jsonrpc":"2.0","result":{}})");
  EXPECT_NE(read_text(home_.path() / "zentova.log").find("Executing tool: list_directory"),
            std::string::npos);
}

TEST_F(BridgeProcess, StartAndReadFailuresEndWithStatusOne) {
  struct Case {
    const char* label;
    Vars overrides;
    std::vector<std::string> remove;
    std::string input;
    std::string stderr_line;
  };
  const Case cases[] = {
      {"invalid UTF-8",
       {},
       {},
       "{\"id\":1,\"method\":\"ping\"}\n\xC3(\n",
       "CLI error: Internal MCP bridge read failed: stream did not contain valid UTF-8"},
      {"computer-control profile",
       {{"ZENTOVA_INTERNAL_MCP_PROFILE", "computer-control"}},
       {},
       "",
       "CLI error: The computer-control tools are not available yet in this build."},
      {"unsupported profile",
       {{"ZENTOVA_INTERNAL_MCP_PROFILE", " desktop "}},
       {},
       "",
       "CLI error: Unsupported ZENTOVA_INTERNAL_MCP_PROFILE profile 'desktop'"},
      {"no runtime context",
       {},
       {"ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT"},
       "",
       "CLI error: Missing ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT for ACP bridge image "
       "analysis runtime context"},
      {"malformed availability",
       {{"ZENTOVA_INTERNAL_MCP_GOOGLE_WORKSPACE_AVAILABILITY", "{}"}},
       {},
       "",
       "CLI error: Invalid ZENTOVA_INTERNAL_MCP_GOOGLE_WORKSPACE_AVAILABILITY payload for ACP "
       "bridge Google Workspace availability: missing field `doc_read_enabled`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Vars env = base_env();
    for (const auto& [name, value] : c.overrides) env[name] = value;
    for (const auto& name : c.remove) env.erase(name);
    core::ProcessSpec spec;
    spec.program = kZentova;
    spec.args = {"--cli", "--internal-mcp-bridge"};
    spec.env_overrides = env;
    spec.env_remove = c.remove;
    spec.stdin_data = c.input;
    spec.timeout = 60s;
    auto out = core::run_process(spec);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 1);
    EXPECT_TRUE(out->stderr_text.starts_with(c.stderr_line)) << out->stderr_text;
    if (std::string(c.label) == "invalid UTF-8") {
      EXPECT_EQ(out->stdout_text, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    } else {
      EXPECT_EQ(out->stdout_text, "");
    }
  }
}

// Processes whose command line names `needle` and whose HOME is `home`.
std::vector<pid_t> processes_with(const std::string& needle, const std::string& home) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_text(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) == std::string::npos) continue;
    std::string environ = read_text(entry.path() / "environ");
    if (environ.find("HOME=" + home + '\0') != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(BridgeProcess, ProtocolLibraryClientSession) {
  auto modules = testsupport::mcp_peers_modules(ZENTOVA_BINARY_DIR);
  if (!modules) GTEST_SKIP() << testsupport::MCP_PEERS_MISSING;
  const std::string everything = testsupport::server_everything_entry(*modules).string();
  fs::create_directories(home_.data_dir());
  {
    std::ofstream config(home_.data_dir() / "mcp_servers.json");
    config << core::dump_json(core::Json{
        {"mcpServers", {{"everything", {{"command", "node"}, {"args", {everything, "stdio"}}}}}}});
  }

  // The application side: the relay in this process, and the launch environment it hands out.
  ASSERT_TRUE(relay::start_internal_tool_relay());
  AcpRuntimeSettings settings;
  settings.preset_id = "codex";
  settings.model_id = "gpt-5";
  auto launch =
      build_internal_mcp_bridge_launch_config(settings, true, std::nullopt, std::string("conv-7"));
  ASSERT_TRUE(launch) << launch.error();
  ASSERT_EQ(launch->env.count("ZENTOVA_INTERNAL_TOOL_RELAY_TOKEN"), 1u);

  core::ProcessSpec spec;
  spec.program = "node";
  spec.args = {std::string(ZENTOVA_TEST_DATA_DIR) + "/sdk_bridge_client.mjs", modules->string(),
               kZentova};
  spec.env_overrides = base_env();
  for (const auto& [name, value] : launch->env) spec.env_overrides[name] = value;
  spec.timeout = 120s;
  auto out = core::run_process(spec);
  relay::shutdown_internal_tool_relay();
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->exit_code, 0) << out->stderr_text;
  auto seen = core::parse_json(out->stdout_text);
  ASSERT_TRUE(seen) << out->stdout_text;
  const core::Json& r = *seen;
  ASSERT_FALSE(r.contains("failure")) << r["failure"] << "\n" << r["stderr"];
  EXPECT_EQ(r["transportErrors"], core::Json::array()) << "stdout carried a line that is not JSON";
  EXPECT_EQ(r["server"]["name"], "zentova-tools");
  EXPECT_EQ(r["tools"], (core::Json{"call_mcp_tool", "call_zentova_tool", "search_mcp_tool",
                                    "search_zentova_tool"}));
  EXPECT_EQ(r["allObjectSchemas"], true);
  EXPECT_EQ(r["ping"], core::Json::object());

  EXPECT_EQ(
      core::parse_json(r["searchList"]["text"].get<std::string>()).value()["returnedToolCount"], 3);
  const auto search = core::parse_json(r["searchSearch"]["text"].get<std::string>()).value();
  EXPECT_EQ(search["matches"][0]["name"], "list_directory");
  EXPECT_NE(r["searchGet"]["text"].get<std::string>().find("\"inputSchema\""), std::string::npos);
  EXPECT_EQ(r["localCall"]["isError"], false);
  EXPECT_NE(r["localCall"]["text"].get<std::string>().find(".zentova"), std::string::npos);

  // Relayed over loopback with the real token: the application's answer comes back.
  for (const char* key : {"relayDirect", "relayViaMeta"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(r[key].contains("error")) << r[key];
    EXPECT_NE(r[key]["text"].get<std::string>().find("app-state bridge"), std::string::npos)
        << r[key];
  }

  EXPECT_NE(r["mcpServers"]["text"].get<std::string>().find("\"everything\""), std::string::npos);
  const auto matches = core::parse_json(r["mcpSearch"]["text"].get<std::string>()).value();
  ASSERT_GE(matches["matchCount"].get<int>(), 1) << matches;
  EXPECT_EQ(matches["matches"][0]["serverName"], "everything");
  EXPECT_EQ(r["mcpCall"]["isError"], false);
  EXPECT_NE(r["mcpCall"]["text"].get<std::string>().find("hello bridge"), std::string::npos)
      << r["mcpCall"];
  EXPECT_EQ(r["unknown"]["error"], -32601);

  EXPECT_EQ(r["exit"]["code"], 0) << r["stderr"];
  // The servers the discovery tools started ended with the bridge.
  for (int i = 0; i < 50 && !processes_with(everything, home_.path().string()).empty(); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(processes_with(everything, home_.path().string()).empty());
}

// The relay of a desktop-mode process, from outside with curl.
TEST_F(BridgeProcess, DesktopRelayAnswersCurl) {
  core::ProcessSpec spec;
  spec.program = kZentova;
  spec.env_overrides = base_env();
  spec.env_overrides["SHELL"] = "/bin/bash";
  auto desktop = core::ChildProcess::spawn(spec);
  ASSERT_TRUE(desktop) << desktop.error();

  // Its listening port, from the socket table.
  std::optional<int> port;
  for (int i = 0; i < 300 && !port; ++i) {
    auto table = core::run_process({.program = "ss", .args = {"-H", "-ltnp"}, .timeout = 10s});
    ASSERT_TRUE(table);
    const std::regex row(R"(127\.0\.0\.1:(\d+)\s.*pid=)" + std::to_string(desktop->pid()) + ",");
    std::smatch match;
    for (const auto& line : lines_of(table->stdout_text)) {
      if (std::regex_search(line, match, row)) port = std::stoi(match[1]);
    }
    if (!port) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(port) << "no loopback listener of the desktop process";
  const std::string base = "http://127.0.0.1:" + std::to_string(*port);

  struct Case {
    std::vector<std::string> args;
    std::string status;
    std::string body;
  };
  const Case cases[] = {
      {{base + "/"},
       "200",
       "Zentova internal tool relay is healthy. Authorized tool calls use /internal-tool-relay.\n"},
      {{base + "/internal-tool-relay"}, "405", R"({"error":"Method Not Allowed"})"},
      {{base + "/internal-tool-relay/", "-X", "POST"}, "404", R"({"error":"Not Found"})"},
      {{base + "/internal-tool-relay", "-X", "POST", "-H",
        "X-Zentova-Internal-Tool-Relay-Token: 00000000000000000000000000000000", "--data",
        R"({"tool_name":"web_open"})"},
       "401",
       R"({"error":"Unauthorized"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-s", "-w", "\n%{http_code}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto curl = core::run_process({.program = "curl", .args = args, .timeout = 30s});
    ASSERT_TRUE(curl);
    const auto cut = curl->stdout_text.rfind('\n');
    EXPECT_EQ(curl->stdout_text.substr(cut + 1), c.status) << c.args[0];
    EXPECT_EQ(curl->stdout_text.substr(0, cut), c.body) << c.args[0];
  }

  ::kill(desktop->pid(), SIGTERM);
  auto status = desktop->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exit_code, 0);
  const std::string log = read_text(home_.path() / "zentova.log");
  EXPECT_NE(log.find("Internal tool relay started at " + base + "/internal-tool-relay"),
            std::string::npos);
  EXPECT_NE(log.find("Internal tool relay stopped"), std::string::npos);
}

}  // namespace
}  // namespace zentova::infra::internal_mcp
