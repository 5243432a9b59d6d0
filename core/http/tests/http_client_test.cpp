#include "core/http/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "testsupport/loopback_http_server.hpp"

namespace zentova::core {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;

TEST(HttpClient, GetAndPostRoundTripWithHeaders) {
  LoopbackHttpServer server;
  server.server().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Reply", "yes");
    res.set_content("hello " + req.get_header_value("X-Name") + " " + req.get_param_value("q"),
                    "text/plain");
  });
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" + req.body,
                    "application/json");
  });
  server.server().Patch("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + "|" + req.body, "text/plain");
  });
  server.start();

  auto get = http_send({.url = server.url("/hello?q=1"), .headers = {{"X-Name", "ada"}}});
  ASSERT_TRUE(get) << get.error();
  EXPECT_EQ(get->status, 200);
  EXPECT_TRUE(get->is_success());
  EXPECT_EQ(get->body, "hello ada 1");
  EXPECT_EQ(get->headers.get("x-reply"), "yes");
  EXPECT_EQ(get->headers.get("CONTENT-TYPE"), "text/plain");
  EXPECT_FALSE(get->headers.get("X-Missing"));

  // No form Content-Type is made up for a body the caller did not label.
  auto post = http_send({.method = "POST", .url = server.url("/echo"), .body = "{\"a\":1}"});
  ASSERT_TRUE(post) << post.error();
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->body, "POST||{\"a\":1}");

  auto labelled = http_send({.method = "POST",
                             .url = server.url("/echo"),
                             .headers = {{"Content-Type", "application/json"}},
                             .body = "[]"});
  ASSERT_TRUE(labelled) << labelled.error();
  EXPECT_EQ(labelled->body, "POST|application/json|[]");

  auto patch = http_send({.method = "patch", .url = server.url("/echo"), .body = "p"});
  ASSERT_TRUE(patch) << patch.error();
  EXPECT_EQ(patch->body, "PATCH|p");
}

TEST(HttpClient, ErrorStatusesAreResponsesNotErrors) {
  LoopbackHttpServer server;
  server.server().Get("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_header("Retry-After", "2");
    res.set_content("busy", "text/plain");
  });
  server.start();
  auto response = http_send({.url = server.url("/fail")});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 503);
  EXPECT_FALSE(response->is_success());
  EXPECT_EQ(response->body, "busy");
  EXPECT_EQ(response->headers.get("retry-after"), "2");

  // Streaming: an error body is collected, not streamed.
  int chunks = 0;
  auto streamed = http_stream({.url = server.url("/fail")}, [&](std::string_view) {
    ++chunks;
    return true;
  });
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(streamed->status, 503);
  EXPECT_EQ(streamed->body, "busy");
  EXPECT_EQ(chunks, 0);
}

TEST(HttpClient, StreamDeliversChunksAsTheyArrive) {
  LoopbackHttpServer server;
  std::promise<void> first_seen;
  auto first_seen_future = first_seen.get_future().share();
  std::atomic<bool> server_waited_ok{false};
  server.server().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      sink.write("data: one\n\n", 11);
      // The rest is only sent once the client has seen the first piece: a client that
      // buffered the body would never see it.
      server_waited_ok = first_seen_future.wait_for(10s) == std::future_status::ready;
      sink.write("data: two\n\n", 11);
      sink.write("data: three\n\n", 13);
      sink.done();
      return true;
    });
  });
  server.start();

  std::string received;
  int calls = 0;
  auto response = http_stream({.url = server.url("/stream")}, [&](std::string_view chunk) {
    if (calls++ == 0) first_seen.set_value();
    received.append(chunk);
    return true;
  });
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(server_waited_ok);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->headers.get("content-type"), "text/event-stream");
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(received, "data: one\n\ndata: two\n\ndata: three\n\n");
  EXPECT_GE(calls, 2);
}

// A server that sends one piece and then stays silent until the test lets it go.
struct SilentStreamServer {
  LoopbackHttpServer server;
  std::atomic<bool> release{false};

  SilentStreamServer() {
    server.server().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        sink.write("first", 5);
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
        sink.done();
        return true;
      });
    });
    server.start();
  }
  ~SilentStreamServer() { release = true; }
};

TEST(HttpClient, CallbackCanStopTheStream) {
  SilentStreamServer silent;
  std::string received;
  const auto start = std::chrono::steady_clock::now();
  auto response = http_stream({.url = silent.server.url("/silent")}, [&](std::string_view chunk) {
    received.append(chunk);
    return false;
  });
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(received, "first");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpClient, CancellationEndsAStalledStream) {
  SilentStreamServer silent;
  CancellationToken token;
  std::thread canceller;
  std::chrono::steady_clock::time_point cancelled_at;
  auto response = http_stream(
      {.url = silent.server.url("/silent")},
      [&](std::string_view) {
        canceller = std::thread([&] {
          std::this_thread::sleep_for(50ms);
          cancelled_at = std::chrono::steady_clock::now();
          token.cancel();
        });
        return true;
      },
      token);
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "GET " + silent.server.url("/silent") + " failed: request cancelled");
  // Generous: the point is that the call does not wait for the silent server (10 s).
  EXPECT_LT(returned_at - cancelled_at, 3s);
}

TEST(HttpClient, AlreadyCancelledTokenSendsNothing) {
  LoopbackHttpServer server;
  std::atomic<int> hits{0};
  server.server().Get("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server.start();
  CancellationToken token;
  token.cancel();
  auto response = http_send({.url = server.url("/x")}, token);
  ASSERT_FALSE(response);
  EXPECT_EQ(hits, 0);
}

TEST(HttpClient, TimeoutIsReportedWithoutQuerySecrets) {
  SilentStreamServer silent;
  auto response = http_send({.url = silent.server.url("/silent?api_key=SECRET"), .timeout = 200ms});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().rfind(
                "GET " + silent.server.url("/silent") + " failed: Timeout was reached", 0),
            0u)
      << response.error();
  EXPECT_EQ(response.error().find("SECRET"), std::string::npos);
}

TEST(HttpClient, RefusedConnectionNamesTheAddress) {
  const std::string base =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  auto response = http_send({.method = "POST", .url = base + "/v1/x?token=abc", .body = "{}"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().rfind("POST " + base + "/v1/x failed: Couldn't connect to server", 0),
            0u)
      << response.error();
  EXPECT_EQ(response.error().find("abc"), std::string::npos);
}

TEST(HttpClient, ConnectionsAreReusedAcrossThreads) {
  LoopbackHttpServer server;
  server.server().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  server.start();
  auto first = http_send({.url = server.url("/port")});
  ASSERT_TRUE(first) << first.error();
  Result<HttpResponse, std::string> second = fail(std::string("not run"));
  std::thread([&] { second = http_send({.url = server.url("/port")}); }).join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->body, second->body);
}

TEST(HttpClient, RedactUrl) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"https://api.example.com/v1/chat?key=s3cret", "https://api.example.com/v1/chat"},
      {"https://user:pass@host:8443/p#frag", "https://host:8443/p"},
      {"http://token@host?x=1", "http://host"},
      {"http://host/a@b", "http://host/a@b"},
      {"not a url?q", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace zentova::core
