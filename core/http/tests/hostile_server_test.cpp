// The client against servers that misbehave: endless or oversized bodies, silence, redirects
// that would carry a key elsewhere, and callers whose chunk handler throws.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/http/http_client.hpp"
#include "testsupport/loopback_http_server.hpp"

namespace zentova::core {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;

// Serves `total` bytes of "x" in 64 KiB pieces (a streamed, endless-looking body).
void serve_bytes(httplib::Response& res, std::size_t total) {
  res.set_chunked_content_provider(
      "text/plain", [total, sent = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
        const std::string piece(64 * 1024, 'x');
        if (sent >= total) {
          sink.done();
          return true;
        }
        sent += piece.size();
        return sink.write(piece.data(), piece.size());
      });
}

TEST(HttpHostileServer, OversizedBodiesFailTheCallWithoutGrowingPastTheCap) {
  LoopbackHttpServer server;
  server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    serve_bytes(res, 8 * 1024 * 1024);
  });
  server.server().Get("/error-big", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    serve_bytes(res, 8 * 1024 * 1024);
  });
  server.start();
  HttpRequest request{.url = server.url("/big"), .max_body_bytes = 1024 * 1024};
  auto whole = http_send(request);
  ASSERT_FALSE(whole);
  EXPECT_NE(whole.error().find("response body larger than 1 MiB"), std::string::npos)
      << whole.error();

  // Within the cap the same body arrives whole.
  request.max_body_bytes = 16 * 1024 * 1024;
  auto fits = http_send(request);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->body.size(), 8u * 1024 * 1024);

  // A streamed error body is kept short for reporting, the transfer still succeeds.
  auto error_body =
      http_stream({.url = server.url("/error-big")}, [](std::string_view) { return true; });
  ASSERT_TRUE(error_body) << error_body.error();
  EXPECT_EQ(error_body->status, 500);
  EXPECT_LE(error_body->body.size(), 4u * 1024 * 1024);
}

TEST(HttpHostileServer, AThrowingChunkHandlerEndsTheCallWithItsError) {
  LoopbackHttpServer server;
  server.server().Get("/stream", [](const httplib::Request&, httplib::Response& res) {
    serve_bytes(res, 1024 * 1024);
  });
  server.start();
  auto response = http_stream({.url = server.url("/stream")}, [](std::string_view) -> bool {
    throw std::runtime_error("handler out of memory");
  });
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("failed while receiving the response: handler out of memory"),
            std::string::npos)
      << response.error();
}

TEST(HttpHostileServer, ASilentServerIsGivenUpAfterTheIdleLimit) {
  LoopbackHttpServer server;
  std::atomic<bool> release{false};
  server.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      sink.write("first", 5);
      for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(10ms);
      sink.done();
      return true;
    });
  });
  server.start();
  HttpRequest request{.url = server.url("/silent"), .idle_timeout = 1s};
  auto response = http_stream(request, [](std::string_view) { return true; });
  release = true;
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("no data received for 1 seconds"), std::string::npos)
      << response.error();
}

TEST(HttpHostileServer, CredentialHeadersNeverFollowARedirectToAnotherOrigin) {
  LoopbackHttpServer elsewhere;
  std::atomic<int> elsewhere_hits{0};
  std::string seen_key;
  elsewhere.server().Get("/target", [&](const httplib::Request& req, httplib::Response& res) {
    ++elsewhere_hits;
    seen_key = req.get_header_value("x-api-key");
    res.set_content("landed", "text/plain");
  });
  elsewhere.start();
  LoopbackHttpServer origin;
  origin.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", elsewhere.url("/target"));
  });
  origin.server().Get("/here", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/final");
  });
  origin.server().Get("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("x-api-key"), "text/plain");
  });
  origin.start();

  struct Case {
    const char* header;
  };
  for (const char* header : {"x-api-key", "Authorization", "api-key"}) {
    HttpRequest keyed{.url = origin.url("/away"), .headers = {{header, "sk-secret-value"}}};
    auto response = http_send(keyed);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 307) << header;
  }
  EXPECT_EQ(elsewhere_hits, 0);

  // Without a credential the redirect is followed as before.
  auto plain = http_send({.url = origin.url("/away")});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->body, "landed");
  EXPECT_EQ(seen_key, "");

  // Same origin: followed, key kept.
  auto same = http_send({.url = origin.url("/here"), .headers = {{"x-api-key", "sk-k"}}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->status, 200);
  EXPECT_EQ(same->body, "sk-k");
}

// Builds `count` copies of `c` followed by `tail` (out of line: GCC 12 misjudges the bounds of
// inline long-string concatenations).
[[gnu::noinline]] std::string repeated(std::size_t count, char c, std::string_view tail = {}) {
  std::string out(count, c);
  out.append(tail);
  return out;
}

TEST(HttpHostileServer, QuotedBodiesAreCutAndMasked) {
  const std::string key = repeated(40, 'Q');
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain error", "plain error"},
      {"{\"error\":\"bad key sk-ant-api03-" + key + "\"}", "{\"error\":\"bad key [redacted]\"}"},
      {"Authorization: Bearer abc.def-ghi more", "Authorization: Bearer [redacted] more"},
      {"short sk-1 stays", "short sk-1 stays"},
      {repeated(2500, 'a'), repeated(2000, 'a', "... [500 more bytes not shown]")},
      // Cut on a character, never inside one.
      {repeated(1999, 'a', "\xC3\xA9tail"),
       repeated(1999, 'a', "\xC3\xA9... [4 more bytes not shown]")},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_http_body(c.body), c.expected) << c.body;
}

}  // namespace
}  // namespace zentova::core
