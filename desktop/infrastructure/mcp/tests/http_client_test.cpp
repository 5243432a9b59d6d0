#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "desktop/infrastructure/mcp/mcp_http_client.hpp"
#include "testsupport/loopback_http_server.hpp"

namespace zentova::infra::mcp {
namespace {

using ::testing::HasSubstr;

class FakeSecrets final : public SecretResolver {
 public:
  std::map<std::string, std::string> values;
  Result<std::optional<std::string>, std::string> lookup(std::string_view name) const override {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
};

struct Seen {
  std::string method;
  std::optional<std::string> session;
  std::optional<std::string> authorization;
  std::optional<std::string> custom;
  std::string protocol_version;
};

// A scripted streamable-HTTP MCP endpoint at /mcp. `answer` may replace the reply of a method.
class FakeMcpEndpoint {
 public:
  std::function<bool(const std::string& method, const Json& id, httplib::Response&)> answer =
      [](const std::string&, const Json&, httplib::Response&) { return false; };

  FakeMcpEndpoint() {
    server_.server().Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      const Json message = Json::parse(req.body);
      const std::string method = message.value("method", "");
      Seen seen;
      seen.method = method;
      if (req.has_header("Mcp-Session-Id")) seen.session = req.get_header_value("Mcp-Session-Id");
      if (req.has_header("Authorization")) {
        seen.authorization = req.get_header_value("Authorization");
      }
      if (req.has_header("X-Key")) seen.custom = req.get_header_value("X-Key");
      seen.protocol_version = req.get_header_value("MCP-Protocol-Version");
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
      }
      const Json id = message.value("id", Json(nullptr));
      if (answer(method, id, res)) return;
      if (method == "notifications/initialized") {
        res.status = 202;
        res.set_header("Content-Length", "0");
        return;
      }
      Json result;
      if (method == "initialize") {
        res.set_header("Mcp-Session-Id", "  abc  ");
        result = {{"protocolVersion", "2025-03-26"}, {"capabilities", Json::object()}};
      } else if (method == "tools/list") {
        result = {{"tools", Json::array({{{"name", "echo"}, {"inputSchema", Json::object()}}})}};
      } else {
        result = {{"content", Json::array({{{"type", "text"}, {"text", "ok"}}})}};
      }
      res.set_content(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump(),
                      "application/json; charset=utf-8");
    });
    server_.start();
  }
  std::string url() const { return server_.url("/mcp"); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  testsupport::LoopbackHttpServer server_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

McpHttpServerConfig config_for(const std::string& url) {
  McpHttpServerConfig config;
  config.name = "remote";
  config.url = url;
  return config;
}

std::string sse_reply(const Json& id, const std::string& text) {
  return "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
         "data: " +
         Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"result", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}
             .dump() +
         "\n\n";
}

TEST(McpHttpClient, HandshakeSessionAndHeaders) {
  FakeMcpEndpoint endpoint;
  auto secrets = std::make_shared<FakeSecrets>();
  secrets->values = {{"API_TOKEN", "t0k"}, {"BEARER", "b3arer"}};
  auto config = config_for("  " + endpoint.url() + "  ");  // blanks around the address
  config.headers = {{"X-Key", "Key ${API_TOKEN}"}, {"X-Unset", "${NOT_LISTED}"}};
  config.env_keys = {"API_TOKEN"};
  config.token_env_key = "BEARER";
  McpHttpClient client(config, secrets);
  auto started = client.start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(client.get_tools().size(), 1u);
  auto called = client.call_tool("echo", std::nullopt);
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ(called->content[0].text, "ok");

  const auto seen = endpoint.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "initialize");
  EXPECT_FALSE(seen[0].session);
  EXPECT_EQ(seen[1].method, "notifications/initialized");
  EXPECT_EQ(seen[1].session, "abc");
  EXPECT_EQ(seen[2].method, "tools/list");
  EXPECT_EQ(seen[2].session, "abc");
  for (const auto& request : seen) {
    EXPECT_EQ(request.protocol_version, "2024-11-05");
    EXPECT_EQ(request.authorization, "Bearer b3arer");
    EXPECT_EQ(request.custom, "Key t0k");
  }
  client.stop();
  EXPECT_FALSE(client.session_id());
}

TEST(McpHttpClient, MissingBearerTokenNeverContactsTheServer) {
  FakeMcpEndpoint endpoint;
  auto config = config_for(endpoint.url());
  config.token_env_key = "MISSING";
  McpHttpClient client(config, std::make_shared<FakeSecrets>());
  auto started = client.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "HTTP MCP 'remote': bearer token 'MISSING' not set in credentials vault");
  EXPECT_TRUE(endpoint.seen().empty());
}

TEST(McpHttpClient, EventStreamRepliesSkipTheServersOwnMessages) {
  FakeMcpEndpoint endpoint;
  endpoint.answer = [](const std::string& method, const Json& id, httplib::Response& res) {
    if (method != "tools/call") return false;
    res.set_content(sse_reply(id, "streamed"), "text/event-stream");
    return true;
  };
  McpHttpClient client(config_for(endpoint.url()), std::make_shared<FakeSecrets>());
  ASSERT_TRUE(client.start());
  auto called = client.call_tool("echo", Json{{"a", 1}});
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ(called->content[0].text, "streamed");
}

TEST(McpHttpClient, ReplyFailures) {
  struct Case {
    std::function<void(httplib::Response&)> reply;
    std::string error;
  };
  const std::string cap_body(MCP_HTTP_BODY_CAP + 1, ' ');
  const Case cases[] = {
      {[](httplib::Response& res) {
         res.status = 500;
         res.set_content("<h1>down</h1>", "text/html");
       },
       "HTTP MCP 'remote' returned 500 Internal Server Error (text/html): <h1>down</h1>"},
      {[](httplib::Response& res) {
         res.status = 202;
         res.set_header("Content-Length", "0");
       },
       "HTTP MCP 'remote' response could not be parsed (): unsupported content-type '' and body "
       "did not parse as JSON"},
      {[](httplib::Response& res) {
         res.set_content("event: ping\ndata: {}\n\n", "text/event-stream");
       },
       "HTTP MCP 'remote' response could not be parsed (text/event-stream): no `event: message` "
       "frame in SSE body"},
      {[](httplib::Response& res) {
         res.set_content(R"({"jsonrpc":"2.0","id":3,"id":3,"result":{}})", "application/json");
       },
       "duplicate field `id`"},
      {[](httplib::Response& res) {
         res.set_content(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"bad"}})",
                         "application/json");
       },
       "MCP error from 'remote': bad (code: -32602)"},
      {[&](httplib::Response& res) { res.set_content(cap_body, "application/json"); },
       "HTTP MCP 'remote' refused: response Content-Length 16777217 exceeds cap 16777216 bytes"},
      {[](httplib::Response& res) { res.set_content("{\"a\":\"\xff\"}", "application/json"); },
       "response body not valid UTF-8"},
  };
  for (const auto& c : cases) {
    FakeMcpEndpoint endpoint;
    endpoint.answer = [&](const std::string& method, const Json&, httplib::Response& res) {
      if (method != "tools/call") return false;
      c.reply(res);
      return true;
    };
    McpHttpClient client(config_for(endpoint.url()), std::make_shared<FakeSecrets>());
    ASSERT_TRUE(client.start());
    auto called = client.call_tool("echo", std::nullopt);
    ASSERT_FALSE(called) << c.error;
    EXPECT_THAT(called.error(), HasSubstr(c.error));
  }
}

TEST(McpHttpClient, FailedToolListingStillStarts) {
  FakeMcpEndpoint endpoint;
  endpoint.answer = [](const std::string& method, const Json&, httplib::Response& res) {
    if (method != "tools/list") return false;
    res.status = 500;
    return true;
  };
  McpHttpClient client(config_for(endpoint.url()), std::make_shared<FakeSecrets>());
  ASSERT_TRUE(client.start());
  EXPECT_TRUE(client.get_tools().empty());
}

TEST(McpHttpClient, FailedHandshakeForgetsTheSession) {
  const auto port = testsupport::unused_loopback_port();
  McpHttpClient client(config_for("http://127.0.0.1:" + std::to_string(port) + "/mcp"),
                       std::make_shared<FakeSecrets>());
  auto started = client.start();
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error(), HasSubstr("HTTP request to MCP 'remote' failed: "));
  EXPECT_FALSE(client.session_id());
}

}  // namespace
}  // namespace zentova::infra::mcp
