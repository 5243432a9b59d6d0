#include "core/http/outbound/retry_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/http/outbound/outbound_api.hpp"

namespace zentova::core::outbound_api {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

OutboundRetryPolicy no_jitter() {
  OutboundRetryPolicy policy = OutboundRetryPolicy::read();
  policy.jitter_ratio = 0.0;
  return policy;
}

TEST(RetryDelay, DoublesFromBaseUpToMaximumWithoutJitter) {
  const auto policy = no_jitter();
  const std::vector<std::pair<std::uint32_t, Duration>> cases = {
      {0, 500ms},  {1, 500ms},  {2, 1000ms}, {3, 2000ms},
      {4, 4000ms}, {5, 5000ms}, {6, 5000ms}, {1000, 5000ms}};
  for (const auto& [attempt, expected] : cases) {
    EXPECT_EQ(retry_delay(policy, attempt, std::nullopt), expected) << attempt;
  }
}

TEST(RetryDelay, ZeroBaseCountsAsOneMillisecond) {
  auto policy = no_jitter();
  policy.base_delay = 0ms;
  EXPECT_EQ(retry_delay(policy, 1, std::nullopt), 1ms);
}

TEST(RetryDelay, JitterStaysWithinRatioAndBounds) {
  auto policy = OutboundRetryPolicy::read();
  for (int i = 0; i < 500; ++i) {
    const auto d = retry_delay(policy, 1, std::nullopt);
    EXPECT_GE(d, 400ms);
    EXPECT_LE(d, 600ms);
  }
  policy.jitter_ratio = 3.0;  // acts as 1
  for (int i = 0; i < 500; ++i) {
    const auto d = retry_delay(policy, 5, std::nullopt);
    EXPECT_GE(d, 0ms);
    EXPECT_LE(d, 5000ms);
  }
  policy.jitter_ratio = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(retry_delay(policy, 2, std::nullopt), 1000ms);
}

TEST(RetryDelay, ServerWaitIsUsedCappedWithoutJitter) {
  const auto policy = OutboundRetryPolicy::read();
  EXPECT_EQ(retry_delay(policy, 1, Duration(2s)), 2s);
  EXPECT_EQ(retry_delay(policy, 1, Duration(30s)), 5s);
  EXPECT_EQ(retry_delay(policy, 1, Duration(0s)), 0s);
}

TEST(RetryAfter, ReadsSecondsAndDates) {
  auto policy = OutboundRetryPolicy::read();
  policy.max_delay = 10s;
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::optional<std::string> value;
    std::optional<Duration> expected;
  };
  const std::vector<Case> cases = {
      {" 7 ", Duration(7s)},
      {"+7", Duration(7s)},
      {"120", Duration(10s)},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", Duration(0s)},
      {"not a date", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = retry_after_delay_at(
        c.value ? std::optional<std::string_view>(*c.value) : std::nullopt, policy, now);
    EXPECT_EQ(got, c.expected) << c.value.value_or("<none>");
  }
}

TEST(RetryAfter, FutureDateGivesTimeLeft) {
  const auto policy = OutboundRetryPolicy::read();
  const auto date = parse_rfc2822_date("Thu, 01 Jan 2015 00:00:03 +0000");
  ASSERT_TRUE(date);
  const auto now = *date - 3s;
  EXPECT_EQ(retry_after_delay_at("Thu, 01 Jan 2015 00:00:03 +0000", policy, now), Duration(3s));
  // Same instant written in another zone.
  EXPECT_EQ(parse_rfc2822_date("Wed, 31 Dec 2014 19:00:03 -0500"), date);
}

TEST(Rfc2822, RefusesMalformedDates) {
  for (const char* text : {"Thu, 32 Jan 2015 00:00:00 GMT", "Fri, 01 Jan 2015 00:00:00 GMT",
                           "01 Foo 2015 00:00:00 GMT", "01 Jan 2015 25:00:00 GMT",
                           "01 Jan 2015 00:00:00", "01 Jan 2015 00:00:00 GMT trailing"}) {
    EXPECT_FALSE(parse_rfc2822_date(text)) << text;
  }
  EXPECT_TRUE(parse_rfc2822_date("1 Jan 2015 00:00 UT"));
}

TEST(RateLimiter, SpacesReservationsOfOneKey) {
  OutboundApiRateLimiter limiter;
  EXPECT_EQ(limiter.reserve_delay("k", std::nullopt), Duration::zero());
  EXPECT_EQ(limiter.reserve_delay("k", Duration::zero()), Duration::zero());
  const auto first = limiter.reserve_delay("k", Duration(100ms));
  const auto second = limiter.reserve_delay("k", Duration(100ms));
  const auto third = limiter.reserve_delay("k", Duration(100ms));
  EXPECT_EQ(first, Duration::zero());
  EXPECT_GT(second, Duration(90ms));
  EXPECT_LE(second, Duration(100ms));
  EXPECT_GT(third, Duration(190ms));
  EXPECT_LE(third, Duration(200ms));
  // Other keys are independent; a zero interval leaves the table alone.
  EXPECT_EQ(limiter.reserve_delay("other", Duration(100ms)), Duration::zero());
  EXPECT_EQ(limiter.reserve_delay("k", std::nullopt), Duration::zero());
}

TEST(RateKey, TrimsAndFallsBackToLabel) {
  EXPECT_EQ(normalize_rate_key("Label", "  key  "), "key");
  EXPECT_EQ(normalize_rate_key("  Label ", "   "), "Label");
  EXPECT_EQ(normalize_rate_key("", ""), "");
}

TEST(RetryableStatus, SevenStatuses) {
  for (int status : {408, 425, 429, 500, 502, 503, 504}) EXPECT_TRUE(is_retryable_status(status));
  for (int status : {200, 400, 401, 404, 501, 505}) EXPECT_FALSE(is_retryable_status(status));
}

TEST(TransportErrors, FinalKindsAreNotRetried) {
  EXPECT_EQ(classify_transport_error("Couldn't connect to server (http://x/)").kind,
            TransportError::Kind::Transient);
  EXPECT_EQ(classify_transport_error("Timeout was reached").kind, TransportError::Kind::Transient);
  EXPECT_EQ(classify_transport_error("Number of redirects hit maximum amount").kind,
            TransportError::Kind::Final);
  EXPECT_EQ(classify_transport_error("request cancelled").kind, TransportError::Kind::Final);
}

TEST(ParseHttpJson, ThreeTexts) {
  HttpResponse ok;
  ok.status = 200;
  ok.body = R"({"a":1})";
  EXPECT_EQ(parse_http_json(ok, "Telegram sendMessage")->at("a"), 1);
  ok.body = "nope";
  EXPECT_TRUE(parse_http_json(ok, "L").error().starts_with("L response decode failed: "));
  HttpResponse bad;
  bad.status = 400;
  bad.body = "raw body";
  EXPECT_EQ(parse_http_json(fail(HttpFailure{bad, "x"}), "L").error(),
            "L failed with HTTP 400: raw body");
  EXPECT_EQ(parse_http_json(fail(HttpFailure{std::nullopt, "refused"}), "L").error(),
            "L transport error: refused");
}

}  // namespace
}  // namespace zentova::core::outbound_api
