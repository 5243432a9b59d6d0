// The MCP commands through the IPC test driver's session mode, against the reference MCP server
// over stdio and streamable HTTP.
#include <arpa/inet.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/process/process.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "testsupport/loopback_http_server.hpp"
#include "testsupport/mcp_peers.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// One driver session: requests written one at a time, replies read back by id.
class DriverSession {
 public:
  DriverSession() {
    core::ProcessSpec spec;
    spec.program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/tools/ipc-driver/zentova_ipc_driver";
    spec.args = {"--session"};
    spec.stderr_mode = core::Stdio::Inherit;
    auto child = core::ChildProcess::spawn(spec);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
  }

  void send(int id, const std::string& command, Json args = Json::object()) {
    const std::string line = Json{{"id", id}, {"command", command}, {"args", args}}.dump() + "\n";
    if (!child_->write_stdin(line)) throw std::runtime_error("driver stdin closed");
  }
  // The reply line of `id`; events and other replies on the way are kept.
  Json reply(int id) {
    for (auto& seen : replies_) {
      if (seen.value("id", Json()) == id) return seen;
    }
    for (;;) {
      auto line = child_->read_line(core::Stream::Stdout, {}, 120s);
      if (!line || !*line) throw std::runtime_error("no reply for request " + std::to_string(id));
      Json message = Json::parse(**line);
      if (message.contains("event")) continue;
      if (message.value("id", Json()) == id) return message;
      replies_.push_back(std::move(message));
    }
  }
  Json call(int id, const std::string& command, Json args = Json::object()) {
    send(id, command, std::move(args));
    return reply(id);
  }
  int finish() {
    child_->close_stdin();
    auto status = child_->wait();
    return status ? status->exit_code : -1;
  }

 private:
  std::optional<core::ChildProcess> child_;
  std::vector<Json> replies_;
};

// Processes whose environment carries `marker`.
std::vector<int> processes_marked(const std::string& marker) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream environ(std::string("/proc/") + entry->d_name + "/environ");
    std::stringstream text;
    text << environ.rdbuf();
    if (text.str().find(marker) != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

class McpSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto modules = testsupport::mcp_peers_modules(ZENTOVA_BINARY_DIR);
    if (!modules) GTEST_SKIP() << testsupport::MCP_PEERS_MISSING;
    entry_ = testsupport::server_everything_entry(*modules).string();
    marker_ = "ZENTOVA_MCP_TEST_MARKER=" + home_.path().filename().string();
  }

  Json stdio_entry(const std::string& name) const {
    return {{"name", name},
            {"command", "node"},
            {"args", {entry_, "stdio"}},
            {"env", {{"ZENTOVA_MCP_TEST_MARKER", home_.path().filename().string()}}}};
  }

  // The reference server over streamable HTTP on a free loopback port.
  std::string start_http_peer() {
    const int port = testsupport::unused_loopback_port();
    core::ProcessSpec spec;
    spec.program = "node";
    spec.args = {entry_, "streamableHttp"};
    spec.env_overrides = {{"PORT", std::to_string(port)}};
    spec.stdout_mode = core::Stdio::Null;
    spec.stderr_mode = core::Stdio::Null;
    auto child = core::ChildProcess::spawn(spec);
    if (!child) throw std::runtime_error(child.error());
    http_peer_.emplace(std::move(*child));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!accepts_connections(port)) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("no HTTP peer");
      std::this_thread::sleep_for(50ms);
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  }

  // The protocol library's fixture server (tests/data/sdk_http_server.mjs); its address.
  std::string start_sdk_http_peer() {
    core::ProcessSpec spec;
    spec.program = "node";
    spec.args = {std::string(ZENTOVA_TEST_DATA_DIR) + "/sdk_http_server.mjs",
                 testsupport::mcp_peers_modules(ZENTOVA_BINARY_DIR)->string()};
    spec.stderr_mode = core::Stdio::Inherit;
    auto child = core::ChildProcess::spawn(spec);
    if (!child) throw std::runtime_error(child.error());
    sdk_peer_.emplace(std::move(*child));
    auto port = sdk_peer_->read_line(core::Stream::Stdout, {}, 30s);
    if (!port || !*port) throw std::runtime_error("the SDK fixture did not start");
    return "http://127.0.0.1:" + **port + "/mcp";
  }

  testsupport::TempHome home_;
  std::optional<core::ChildProcess> sdk_peer_;
  std::string entry_;
  std::string marker_;
  std::optional<core::ChildProcess> http_peer_;
};

TEST_F(McpSession, ConfigurationServersToolsCallsAndStop) {
  DriverSession session;
  EXPECT_EQ(session.call(1, "init_mcp_config")["ok"], nullptr);
  auto configured = session.call(2, "load_mcp_config_file")["ok"];
  ASSERT_EQ(configured.size(), 4u) << configured;
  for (const auto& server : configured) EXPECT_EQ(server["disabled"], true);

  configured.push_back(stdio_entry("ev-stdio"));
  EXPECT_EQ(session.call(3, "save_mcp_config_file", {{"servers", configured}})["ok"], nullptr);
  auto reloaded = session.call(4, "load_mcp_config_file")["ok"];
  ASSERT_EQ(reloaded.size(), 5u);
  EXPECT_EQ(reloaded[4]["name"], "ev-stdio");  // after the built-ins in name order
  EXPECT_EQ(reloaded[4]["args"][1], "stdio");

  const std::string url = start_http_peer();
  Json servers = reloaded;
  servers.push_back({{"name", "ev-http"}, {"transport", "streamableHttp"}, {"uri", url}});
  auto started = session.call(5, "start_mcp_servers", {{"servers", servers}});
  EXPECT_EQ(started["ok"], Json({"ev-stdio", "ev-http"})) << started;

  auto tools = session.call(6, "get_mcp_tools")["ok"];
  std::set<std::string> serving;
  for (const auto& tool : tools) serving.insert(tool["serverName"].get<std::string>());
  EXPECT_EQ(serving, (std::set<std::string>{"ev-http", "ev-stdio"}));

  int id = 10;
  for (const char* server : {"ev-stdio", "ev-http"}) {
    auto echo = session.call(
        ++id, "call_mcp_tool",
        {{"serverName", server}, {"toolName", "echo"}, {"arguments", {{"message", "hi"}}}});
    EXPECT_EQ(echo["ok"], "Echo: hi") << server << echo;
    auto sum = session.call(
        ++id, "call_mcp_tool",
        {{"serverName", server}, {"toolName", "get-sum"}, {"arguments", {{"a", 2}, {"b", 3}}}});
    EXPECT_THAT(sum["ok"].get<std::string>(), HasSubstr("5")) << server;
    // Without arguments the key is left out, which the server requires.
    auto image = session.call(++id, "call_mcp_tool",
                              {{"serverName", server}, {"toolName", "get-tiny-image"}});
    ASSERT_TRUE(image.contains("ok")) << server << image;
    EXPECT_THAT(image["ok"].get<std::string>(),
                ::testing::ContainsRegex(R"(\[Image: [0-9]+ bytes, type: image/png\])"));
    // The embedded resource arrives nested; its text is rendered.
    auto resource = session.call(++id, "call_mcp_tool",
                                 {{"serverName", server},
                                  {"toolName", "get-resource-reference"},
                                  {"arguments", {{"resourceId", 3}}}});
    ASSERT_TRUE(resource.contains("ok")) << server << resource;
    EXPECT_THAT(resource["ok"].get<std::string>(),
                HasSubstr("Resource 3: This is a plaintext resource"));
  }

  auto statuses = session.call(30, "get_mcp_server_statuses", {{"servers", servers}})["ok"];
  EXPECT_EQ(statuses[0]["status"], "disabled");
  EXPECT_EQ(statuses.back()["status"], "running");
  EXPECT_FALSE(processes_marked(marker_).empty());

  EXPECT_EQ(session.call(31, "stop_all_mcp_servers")["ok"], nullptr);
  EXPECT_EQ(session.call(32, "get_running_mcp_servers")["ok"], Json::array());
  EXPECT_TRUE(processes_marked(marker_).empty());
  EXPECT_EQ(session.finish(), 0);
}

TEST_F(McpSession, ServerKilledMidCallFailsTheCallAtOnce) {
  DriverSession session;
  auto started = session.call(1, "start_mcp_servers", {{"servers", {stdio_entry("ev")}}});
  ASSERT_EQ(started["ok"], Json({"ev"})) << started;
  session.send(2, "call_mcp_tool",
               {{"serverName", "ev"},
                {"toolName", "trigger-long-running-operation"},
                {"arguments", {{"duration", 20}, {"steps", 2}}}});
  std::this_thread::sleep_for(500ms);
  for (int pid : processes_marked(marker_)) ::kill(pid, SIGKILL);
  const auto began = std::chrono::steady_clock::now();
  auto failed = session.reply(2);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(failed["error"], "MCP server 'ev' closed the connection before responding");
  EXPECT_EQ(session.call(3, "stop_mcp_server", {{"name", "ev"}})["ok"], nullptr);
  EXPECT_EQ(session.finish(), 0);
}

// Servers built on the protocol library send notifications on a request's stream before its
// answer, and some refuse requests until the client said it finished the handshake.
TEST_F(McpSession, HttpServerWithNotificationsFirstAndAStrictHandshake) {
  const std::string url = start_sdk_http_peer();
  DriverSession session;
  auto started = session.call(
      1, "start_mcp_servers",
      {{"servers", {{{"name", "sdk"}, {"transport", "streamableHttp"}, {"uri", url}}}}});
  ASSERT_EQ(started["ok"], Json({"sdk"})) << started;
  auto tools = session.call(2, "get_mcp_tools")["ok"];
  ASSERT_EQ(tools.size(), 1u) << tools;
  EXPECT_EQ(tools[0]["name"], "work");
  auto worked = session.call(3, "call_mcp_tool", {{"serverName", "sdk"}, {"toolName", "work"}});
  EXPECT_EQ(worked["ok"], "done after notifications") << worked;
  EXPECT_EQ(session.call(4, "stop_all_mcp_servers")["ok"], nullptr);
  EXPECT_EQ(session.finish(), 0);
}

TEST_F(McpSession, RequestsAreAnsweredByIdAndBadLinesAreReported) {
  DriverSession session;
  auto unknown = session.call(1, "no_such_command");
  EXPECT_EQ(unknown["error"], "Command no_such_command not found");
  auto invalid = session.call(2, "stop_mcp_server", {{"name", 5}});
  EXPECT_THAT(invalid["error"].get<std::string>(), HasSubstr("`name`"));
  auto missing = session.call(3, "call_mcp_tool", {{"serverName", "x"}, {"toolName", "y"}});
  EXPECT_EQ(missing["error"], "MCP server 'x' not found");
  EXPECT_EQ(session.finish(), 0);
}

// The built-in Canvas server gets the API address and token at its start; a stand-in server on
// PATH calls a loopback Canvas API with them.
TEST(McpCanvasSession, BuiltInCanvasServerReachesTheApi) {
  testsupport::TempHome home;
  testsupport::LoopbackHttpServer canvas;
  canvas.server().Get("/lms/api/v1/users/self",
                      [](const httplib::Request& req, httplib::Response& res) {
                        if (req.get_header_value("Authorization") != "Bearer c4nvas") {
                          res.status = 401;
                          return;
                        }
                        res.set_content(R"({"id":1,"name":"Ada"})", "application/json");
                      });
  canvas.start();
  const auto settings = infra::AppSettingsRepository().settings_path();
  const char* path = std::getenv("PATH");
  const std::string old_path = path != nullptr ? path : "";
  ::setenv("PATH", (std::string(ZENTOVA_TEST_DATA_DIR) + ":" + old_path).c_str(), 1);

  DriverSession session;
  auto refused =
      session.call(1, "start_mcp_servers",
                   {{"servers", {{{"name", "canvas"}, {"command", "canvas-mcp-server"}}}}});
  EXPECT_EQ(refused["ok"], Json::array());
  auto status =
      session.call(2, "get_mcp_server_statuses", {{"servers", {{{"name", "canvas"}}}}})["ok"][0];
  EXPECT_EQ(status["status"], "error");
  EXPECT_THAT(status["error"].get<std::string>(), HasSubstr("missing an institution website"));

  auto saved =
      session.call(3, "save_canvas_mcp_connection", {{"input", {{"apiToken", " c4nvas "}}}});
  EXPECT_EQ(saved["ok"]["hasApiToken"], true) << saved;
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << Json{
      {"canvasMcpConnection", {{"institutionUrl", canvas.url("/lms/")}}}};
  auto connected = session.call(4, "get_canvas_mcp_connection_status")["ok"];
  EXPECT_EQ(connected["canvasApiUrl"], canvas.url("/lms/api/v1"));
  EXPECT_EQ(connected["isComplete"], true);

  auto started =
      session.call(5, "start_mcp_servers",
                   {{"servers", {{{"name", "canvas"}, {"command", "canvas-mcp-server"}}}}});
  EXPECT_EQ(started["ok"], Json({"canvas"})) << started;
  auto who = session.call(6, "call_mcp_tool", {{"serverName", "canvas"}, {"toolName", "whoami"}});
  EXPECT_EQ(who["ok"], "You are Ada") << who;
  EXPECT_EQ(session.call(7, "clear_canvas_mcp_connection")["ok"]["hasApiToken"], false);
  EXPECT_EQ(session.call(8, "stop_all_mcp_servers")["ok"], nullptr);
  EXPECT_EQ(session.finish(), 0);
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace zentova
