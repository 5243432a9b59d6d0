#include "desktop/infrastructure/internal_tool_relay/internal_tool_relay.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "core/http/http_client.hpp"
#include "core/json/json.hpp"

namespace zentova::infra::relay {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

TEST(RelayPrecheck, StatusTable) {
  const std::string good(kToken);
  std::string last_differs = good;
  last_differs.back() = '0';
  struct Case {
    const char* label;
    const char* method;
    const char* target;
    Headers headers;
    int status;  // 0: authorised
    const char* error;
  };
  const Case cases[] = {
      {"health", "GET", "/", {}, 200, nullptr},
      {"health with query", "GET", "/?probe=1", {}, 200, nullptr},
      {"HEAD on root", "HEAD", "/", {}, 404, "Not Found"},
      {"POST on root",
       "POST",
       "/",
       {{"X-Zentova-Internal-Tool-Relay-Token", good}},
       404,
       "Not Found"},
      {"other path", "GET", "/elsewhere", {}, 404, "Not Found"},
      {"trailing slash",
       "POST",
       "/internal-tool-relay/",
       {{"X-Zentova-Internal-Tool-Relay-Token", good}},
       404,
       "Not Found"},
      {"GET before any token check", "GET", "/internal-tool-relay", {}, 405, "Method Not Allowed"},
      {"no token", "POST", "/internal-tool-relay", {}, 401, "Unauthorized"},
      {"last character differs",
       "POST",
       "/internal-tool-relay",
       {{"X-Zentova-Internal-Tool-Relay-Token", last_differs}},
       401,
       "Unauthorized"},
      {"one character shorter",
       "POST",
       "/internal-tool-relay",
       {{"X-Zentova-Internal-Tool-Relay-Token", good.substr(1)}},
       401,
       "Unauthorized"},
      {"token in another header",
       "POST",
       "/internal-tool-relay",
       {{"Authorization", good}},
       401,
       "Unauthorized"},
      {"lower-case header name",
       "POST",
       "/internal-tool-relay?x=1",
       {{"x-zentova-internal-tool-relay-token", good}},
       0,
       nullptr},
      {"second of two headers right",
       "POST",
       "/internal-tool-relay",
       {{"X-Zentova-Internal-Tool-Relay-Token", "wrong"},
        {"X-Zentova-Internal-Tool-Relay-Token", good}},
       0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto reply = relay_precheck(c.method, c.target, c.headers, kToken);
    if (c.status == 0) {
      EXPECT_FALSE(reply.has_value());
      continue;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    if (c.error != nullptr) {
      EXPECT_EQ(reply->content_type, "application/json");
      EXPECT_EQ(reply->body, core::dump_json(core::Json{{"error", c.error}}));
    } else {
      EXPECT_EQ(reply->content_type, "text/plain; charset=utf-8");
      EXPECT_EQ(reply->body,
                "Zentova internal tool relay is healthy. Authorized tool calls use "
                "/internal-tool-relay.\n");
    }
  }
}

TEST(RelayToken, ComparisonAndGeneration) {
  EXPECT_TRUE(relay_token_matches(kToken, kToken));
  EXPECT_FALSE(relay_token_matches("", ""));
  std::string longer(kToken);
  longer.push_back('0');
  EXPECT_FALSE(relay_token_matches(longer, kToken));
  const std::string a = generate_relay_token();
  const std::string b = generate_relay_token();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);
}

// Services that record what they were given.
struct Recorded {
  std::string tool;
  core::Json input;
  std::optional<std::string> working_dir;
  std::optional<std::string> conversation_id;
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
};

InternalToolRelayServices recording_services(Recorded& seen) {
  InternalToolRelayServices services;
  services.execute_app_tool = [&seen](std::string_view tool, const core::Json& input,
                                      const std::optional<std::string>& working_dir) {
    seen = Recorded{std::string(tool), input, working_dir, {}, {}, {}};
    return InternalToolRelayResponse{"app:" + std::string(tool), false};
  };
  services.guide = [&seen](std::string_view tool, const core::Json& input) {
    seen = Recorded{std::string(tool), input, {}, {}, {}, {}};
    return InternalToolRelayResponse{"duration_ms must be a number", true};
  };
  services.subagent = [&seen](std::string_view tool, const core::Json& input,
                              const std::optional<std::string>& conversation,
                              const std::optional<std::string>& profile,
                              const std::optional<std::string>& region) {
    seen = Recorded{std::string(tool), input, {}, conversation, profile, region};
    return InternalToolRelayResponse{"spawned", false};
  };
  return services;
}

TEST(RelayAuthorised, BodiesAndToolGroups) {
  Recorded seen;
  const auto services = recording_services(seen);
  const auto error_body = [](const char* text) {
    return core::dump_json(core::Json{{"error", text}});
  };

  auto reply = relay_handle_authorised("{}", services);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, error_body("Invalid JSON payload"));
  EXPECT_EQ(relay_handle_authorised("not json", services).status, 400);
  EXPECT_EQ(
      relay_handle_authorised(R"({"tool_name":"web_open","tool_name":"web_open"})", services).body,
      error_body("Invalid JSON payload"));

  reply = relay_handle_authorised(R"({"tool_name":"read_file","input":{}})", services);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, error_body("Tool is not allowed through the internal tool relay"));
  EXPECT_EQ(relay_handle_authorised(R"({"tool_name":"Web_Open"})", services).status, 403);

  reply = relay_handle_authorised(R"({"tool_name":"web_open","extra":[1,2]})", services);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"output":"app:web_open","is_error":false})");
  EXPECT_EQ(seen.tool, "web_open");
  EXPECT_TRUE(seen.input.is_null());
  EXPECT_FALSE(seen.working_dir);

  reply = relay_handle_authorised(
      R"({"tool_name":"app_state_get","input":{"key":"x"},"working_dir":"/w"})", services);
  EXPECT_EQ(seen.working_dir, "/w");
  EXPECT_EQ(seen.input, core::Json({{"key", "x"}}));

  reply = relay_handle_authorised(R"({"tool_name":"zentova_guide_point","input":{}})", services);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"output":"duration_ms must be a number","is_error":true})");

  reply = relay_handle_authorised(
      R"({"tool_name":"spawn_subagent","input":{},"working_dir":null,"conversation_id":"c1",)"
      R"("aws_profile":"dev","aws_region":"eu-west-1"})",
      services);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(seen.conversation_id, "c1");
  EXPECT_EQ(seen.aws_profile, "dev");
  EXPECT_EQ(seen.aws_region, "eu-west-1");
}

TEST(RelayAuthorised, DefaultServicesAnswerNotAvailable) {
  const auto services = default_internal_tool_relay_services();
  const std::pair<const char*, core::Json> calls[] = {
      {"zentova_guide_draw", core::Json::object()},
      {"wait_subagent", core::Json::object()},
      {"web_click", core::Json{{"selector", "#go"}}},
  };
  for (const auto& [tool, input] : calls) {
    SCOPED_TRACE(tool);
    auto reply = relay_handle_authorised(
        core::dump_json(core::Json{{"tool_name", tool}, {"input", input}}), services);
    EXPECT_EQ(reply.status, 200);
    auto body = core::parse_json(reply.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["is_error"], true);
    EXPECT_NE((*body)["output"].get<std::string>().find("not available yet"), std::string::npos);
  }
}

class LiveRelay : public ::testing::Test {
 protected:
  void TearDown() override {
    shutdown_internal_tool_relay();
    set_internal_tool_relay_services(default_internal_tool_relay_services());
  }

  static std::string root_of(const std::string& url) {
    return url.substr(0, url.size() - kRelayPath.size());
  }
};

TEST_F(LiveRelay, StartsOnceServesAndRestartsWithNewEndpoint) {
  EXPECT_TRUE(internal_tool_relay_env().empty());
  Recorded seen;
  set_internal_tool_relay_services(recording_services(seen));
  ASSERT_TRUE(start_internal_tool_relay());
  const auto env = internal_tool_relay_env();
  ASSERT_EQ(env.size(), 2u);
  const std::string url = env.at(std::string(kRelayUrlVar));
  const std::string token = env.at(std::string(kRelayTokenVar));
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:\d+/internal-tool-relay)")));
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}")));

  ASSERT_TRUE(start_internal_tool_relay());
  EXPECT_EQ(internal_tool_relay_env(), env);

  auto health = core::http_send(core::HttpRequest{.url = root_of(url) + "/"});
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->headers.get("Content-Type"), "text/plain; charset=utf-8");

  core::HttpRequest call;
  call.method = "POST";
  call.url = url;
  call.headers.add("x-zentova-internal-tool-relay-token", token);
  call.body = R"({"tool_name":"app_state_overview","input":null,"working_dir":"/tmp"})";
  auto answered = core::http_send(call);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(answered->headers.get("Content-Type"), "application/json");
  EXPECT_EQ(answered->body, R"({"output":"app:app_state_overview","is_error":false})");
  EXPECT_EQ(seen.working_dir, "/tmp");

  call.body = "{}";
  auto invalid = core::http_send(call);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status, 400);
  EXPECT_EQ(invalid->body, R"({"error":"Invalid JSON payload"})");

  call.headers = core::HttpHeaders{};
  auto refused = core::http_send(call);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, R"({"error":"Unauthorized"})");

  shutdown_internal_tool_relay();
  EXPECT_TRUE(internal_tool_relay_env().empty());
  ASSERT_TRUE(start_internal_tool_relay());
  const auto again = internal_tool_relay_env();
  EXPECT_NE(again.at(std::string(kRelayUrlVar)), url);
  EXPECT_NE(again.at(std::string(kRelayTokenVar)), token);
}

// Sends raw bytes and reads the status line of the answer.
std::string raw_exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "connect failed";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[4096];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  if (got <= 0) return "no answer";
  const std::string answer(buffer, static_cast<std::size_t>(got));
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(LiveRelay, RefusesBeforeReadingTheBodyAndCapsAuthorisedBodies) {
  ASSERT_TRUE(start_internal_tool_relay());
  const auto env = internal_tool_relay_env();
  const std::string url = env.at(std::string(kRelayUrlVar));
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const std::string token = env.at(std::string(kRelayTokenVar));

  // A huge announced body that never comes: the answer arrives from the headers alone.
  EXPECT_EQ(raw_exchange(port,
                         "POST /internal-tool-relay HTTP/1.1\r\nHost: x\r\n"
                         "Content-Length: 1000000000\r\n\r\n"),
            "HTTP/1.1 401 Unauthorized");

  core::HttpRequest call;
  call.method = "POST";
  call.url = url;
  call.headers.add("X-Zentova-Internal-Tool-Relay-Token", token);
  call.body = std::string(kRelayMaxBodyBytes + 1, ' ');
  auto refused = core::http_send(call);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, R"({"error":"Payload Too Large"})");
}

}  // namespace
}  // namespace zentova::infra::relay
