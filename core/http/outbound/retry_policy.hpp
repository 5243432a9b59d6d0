#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zentova::core::outbound_api {

using Duration = std::chrono::nanoseconds;

// How one outbound call is spaced and retried. Callers fill every member; the three settings
// the system uses are available as named constructors.
struct OutboundRetryPolicy {
  std::optional<Duration> min_interval;
  std::uint32_t max_attempts = 1;
  Duration base_delay{};
  Duration max_delay{};
  double jitter_ratio = 0.0;

  // Model lists, lookups, metadata, downloads: 100 ms spacing, three attempts.
  static OutboundRetryPolicy read();
  // Sends and other changes that must not repeat: 100 ms spacing, one attempt.
  static OutboundRetryPolicy single_attempt();
  // Chat requests to model providers: 250 ms spacing, one attempt.
  static OutboundRetryPolicy model_request();
};

// The statuses that may pass when tried again: 408, 425, 429, 500, 502, 503, 504.
bool is_retryable_status(int status);

// Spaces the starts of calls that share a rate key. A slot is booked when it is reserved, so
// callers reserving at the same moment are spread out in booking order.
class OutboundApiRateLimiter {
 public:
  // The process-wide limiter every outbound caller shares.
  static OutboundApiRateLimiter& global();

  // Books the next slot for `key` and returns how long the caller must wait before using it.
  // An absent or zero interval returns zero without touching the table.
  Duration reserve_delay(std::string_view key, std::optional<Duration> min_interval);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> slots_;
};

// The rate key trimmed, or the label trimmed when the key is blank.
std::string normalize_rate_key(std::string_view label, std::string_view rate_key);

// The wait a "Retry-After" value asks for, capped at the policy's maximum delay: whole seconds
// (an optional leading "+") or an RFC 2822 date; absent when missing or unreadable.
std::optional<Duration> retry_after_delay(std::optional<std::string_view> value,
                                          const OutboundRetryPolicy& policy);
std::optional<Duration> retry_after_delay_at(std::optional<std::string_view> value,
                                             const OutboundRetryPolicy& policy,
                                             std::chrono::system_clock::time_point now);

// Reads an RFC 2822 date-time with its zone ("Wed, 21 Oct 2015 07:28:00 GMT").
std::optional<std::chrono::system_clock::time_point> parse_rfc2822_date(std::string_view text);

// The wait before the attempt after `attempt` (counted from 1): the server's wait when given
// (capped), else exponential backoff from the base delay with jitter, in whole milliseconds.
Duration retry_delay(const OutboundRetryPolicy& policy, std::uint32_t attempt,
                     std::optional<Duration> retry_after);

}  // namespace zentova::core::outbound_api
