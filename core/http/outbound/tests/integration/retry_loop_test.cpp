#include <gtest/gtest.h>

#include "core/http/outbound/outbound_api.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"

namespace zentova::core::outbound_api {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeProviderServer;
using testsupport::ScriptedReply;

HttpRequest get(const FakeProviderServer& server, const std::string& path) {
  HttpRequest request;
  request.url = server.base_url() + path;
  request.timeout = 10s;
  return request;
}

OutboundRetryPolicy policy(std::uint32_t attempts, Duration spacing) {
  OutboundRetryPolicy out;
  out.min_interval = spacing;
  out.max_attempts = attempts;
  out.base_delay = 200ms;
  out.max_delay = 5s;
  out.jitter_ratio = 0.0;
  return out;
}

// The gap between two recorded arrivals.
Duration gap(const testsupport::RecordedRequest& a, const testsupport::RecordedRequest& b) {
  return b.arrived - a.arrived;
}

TEST(BlockingRetry, HonoursRetryAfterThenSucceeds) {
  FakeProviderServer server;
  server.enqueue("/r", ScriptedReply::error(429, "slow down").with_header("Retry-After", "1"));
  server.enqueue("/r", ScriptedReply::error(503, "busy"));
  server.enqueue("/r", ScriptedReply::raw(R"({"ok":true})"));
  auto result = call_http_with_retry("retry test", "test:blocking-retry", policy(3, 0ms),
                                     [&] { return send_checked(get(server, "/r")); });
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->body, R"({"ok":true})");
  const auto seen = server.requests_for("/r");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GE(gap(seen[0], seen[1]), 1s);           // Retry-After: 1
  EXPECT_GE(gap(seen[1], seen[2]), 400ms - 1ms);  // backoff of attempt 2: 200 ms doubled
}

TEST(BlockingRetry, FinalStatusesReturnAfterOneAttempt) {
  for (int status : {404, 501}) {
    FakeProviderServer server;
    server.set_default("/f", ScriptedReply::error(status, "no"));
    auto result = call_http_with_retry("t", "test:final", policy(5, 0ms),
                                       [&] { return send_checked(get(server, "/f")); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status(), status);
    EXPECT_EQ(server.request_count("/f"), 1u);
  }
}

TEST(BlockingRetry, AttemptsAreCappedAtFiveAndZeroMeansOne) {
  FakeProviderServer server;
  server.set_default("/b", ScriptedReply::error(503, "busy"));
  auto policy9 = policy(9, 0ms);
  policy9.base_delay = 1ms;
  auto nine = call_http_with_retry("t", "test:cap", policy9,
                                   [&] { return send_checked(get(server, "/b")); });
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().status(), 503);  // returned as a failure carrying the response
  EXPECT_EQ(server.request_count("/b"), 5u);
  server.clear_requests();
  auto zero = call_http_with_retry("t", "test:cap", policy(0, 0ms),
                                   [&] { return send_checked(get(server, "/b")); });
  EXPECT_FALSE(zero);
  EXPECT_EQ(server.request_count("/b"), 1u);
}

TEST(BlockingRetry, UnreachableHostIsTriedThreeTimesWithBackoff) {
  int port = 0;
  {
    FakeProviderServer closed;
    port = closed.port();
  }
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  request.timeout = 2s;
  int attempts = 0;
  const auto start = std::chrono::steady_clock::now();
  auto result = call_http_with_retry("t", "test:unreachable", policy(3, 0ms), [&] {
    ++attempts;
    return send_checked(request);
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().response);
  EXPECT_EQ(attempts, 3);
  EXPECT_GE(elapsed, 600ms - 1ms);  // 200 + 400 ms of backoff
}

TEST(SendingRetry, ReturnsLastRetryableResponseAsResponse) {
  FakeProviderServer server;
  server.set_default("/s", ScriptedReply::error(503, "busy"));
  auto p = policy(3, 0ms);
  p.base_delay = 1ms;
  auto result = send_http_with_retry("t", "test:sending", p,
                                     plain_attempt([&] { return get(server, "/s"); }));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 503);
  EXPECT_EQ(server.request_count("/s"), 3u);
}

TEST(SendingRetry, SpacingSeparatesRequestsOfOneKey) {
  FakeProviderServer server;
  server.set_default("/p", ScriptedReply::raw("{}"));
  for (int i = 0; i < 3; ++i) {
    auto result = send_http_with_retry("t", "test:spacing", policy(1, 150ms),
                                       plain_attempt([&] { return get(server, "/p"); }));
    ASSERT_TRUE(result);
  }
  const auto seen = server.requests_for("/p");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GE(gap(seen[0], seen[1]), 140ms);
  EXPECT_GE(gap(seen[1], seen[2]), 140ms);
}

TEST(SendingRetry, CancelledTokenStopsWaiting) {
  FakeProviderServer server;
  server.set_default("/c", ScriptedReply::error(429, "x").with_header("Retry-After", "5"));
  CancellationToken cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto result =
      send_http_with_retry("t", "test:cancel", policy(3, 0ms),
                           plain_attempt([&] { return get(server, "/c"); }, cancel), cancel);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(server.request_count("/c"), 1u);
}

}  // namespace
}  // namespace zentova::core::outbound_api
