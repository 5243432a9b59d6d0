#include "core/http/outbound/outbound_api.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/text/text.hpp"

namespace zentova::core::outbound_api {

namespace {

std::uint32_t attempt_limit(std::uint32_t max_attempts) {
  return std::clamp<std::uint32_t>(max_attempts, 1, 5);
}

// Sleeps on the token; true when the wait was cut short by cancellation.
bool sleep_for(Duration wait, const CancellationToken& cancel) {
  if (wait <= Duration::zero()) return cancel.is_cancelled();
  return cancel.wait_for(wait);
}

// The wait a retryable response's "Retry-After" asks for.
std::optional<Duration> server_wait(const HttpResponse& response,
                                    const OutboundRetryPolicy& policy) {
  auto header = readable_retry_after(response.headers);
  return retry_after_delay(header ? std::optional<std::string_view>(*header) : std::nullopt,
                           policy);
}

}  // namespace

std::string http_status_text(int status) {
  static const std::unordered_map<int, std::string_view> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"}};
  auto found = kPhrases.find(status);
  if (found == kPhrases.end()) return std::to_string(status);
  return std::to_string(status) + " " + std::string(found->second);
}

void wait_for_rate_slot(std::string_view key, std::optional<Duration> min_interval,
                        const CancellationToken& cancel) {
  const Duration wait = OutboundApiRateLimiter::global().reserve_delay(key, min_interval);
  if (wait > Duration::zero()) cancel.wait_for(wait);
}

std::string HttpFailure::to_string() const {
  if (response) return "HTTP status " + http_status_text(response->status);
  return message;
}

std::optional<std::string> readable_retry_after(const HttpHeaders& headers) {
  auto value = headers.get("Retry-After");
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return value;
}

Result<HttpResponse, HttpFailure> call_http_with_retry(std::string_view label,
                                                       std::string_view rate_key,
                                                       const OutboundRetryPolicy& policy,
                                                       const BlockingSend& send,
                                                       const CancellationToken& cancel) {
  const std::string key = normalize_rate_key(label, rate_key);
  const std::uint32_t limit = std::min<std::uint32_t>(policy.max_attempts, 5);
  for (std::uint32_t attempt = 1;; ++attempt) {
    wait_for_rate_slot(key, policy.min_interval, cancel);
    auto result = send();
    if (result) return result;
    if (policy.max_attempts == 0 || attempt >= limit || cancel.is_cancelled()) return result;
    std::optional<Duration> wait;
    if (result.error().response) {
      const HttpResponse& response = *result.error().response;
      if (!is_retryable_status(response.status)) return result;
      wait = server_wait(response, policy);
    }
    if (sleep_for(retry_delay(policy, attempt, wait), cancel)) return result;
  }
}

Result<HttpResponse, HttpFailure> send_checked(const HttpRequest& request,
                                               const CancellationToken& cancel) {
  auto sent = http_send(request, cancel);
  if (!sent) return fail(HttpFailure{std::nullopt, sent.error()});
  if (sent->status >= 400) {
    std::string message = "HTTP status " + http_status_text(sent->status);
    return fail(HttpFailure{std::move(*sent), std::move(message)});
  }
  return std::move(*sent);
}

TransportError classify_transport_error(std::string message) {
  // core/http reports curl's own texts; these name the failures that trying again cannot cure.
  static constexpr std::array<std::string_view, 7> kFinal = {"cancel",
                                                             "redirect",
                                                             "Content or Transfer-Encoding",
                                                             "bad/illegal format",
                                                             "Unsupported protocol",
                                                             "URL rejected",
                                                             "Malformed"};
  for (std::string_view marker : kFinal) {
    if (message.find(marker) != std::string::npos) {
      return {TransportError::Kind::Final, std::move(message)};
    }
  }
  return {TransportError::Kind::Transient, std::move(message)};
}

Result<HttpResponse, TransportError> send_http_with_retry(std::string_view label,
                                                          std::string_view rate_key,
                                                          const OutboundRetryPolicy& policy,
                                                          const AttemptSend& attempt_send,
                                                          const CancellationToken& cancel) {
  const std::string key = normalize_rate_key(label, rate_key);
  const std::uint32_t limit = attempt_limit(policy.max_attempts);
  for (std::uint32_t attempt = 1;; ++attempt) {
    wait_for_rate_slot(key, policy.min_interval, cancel);
    auto result = attempt_send();
    const bool last = attempt >= limit || cancel.is_cancelled();
    if (!result) {
      if (last || result.error().kind != TransportError::Kind::Transient) return result;
      if (sleep_for(retry_delay(policy, attempt, std::nullopt), cancel)) return result;
      continue;
    }
    if (last || !is_retryable_status(result->status)) return result;
    if (sleep_for(retry_delay(policy, attempt, server_wait(*result, policy)), cancel)) {
      return result;
    }
  }
}

AttemptSend plain_attempt(std::function<HttpRequest()> build, CancellationToken cancel) {
  return [build = std::move(build), cancel]() -> Result<HttpResponse, TransportError> {
    auto sent = http_send(build(), cancel);
    if (!sent) return fail(classify_transport_error(std::move(sent.error())));
    return std::move(*sent);
  };
}

Result<Json, std::string> parse_http_json(const Result<HttpResponse, HttpFailure>& result,
                                          std::string_view label) {
  if (result) {
    auto parsed = parse_json(result->body, JsonMode::Value);
    if (!parsed) return fail(std::string(label) + " response decode failed: " + parsed.error());
    return std::move(*parsed);
  }
  const HttpFailure& failure = result.error();
  if (failure.response) {
    return fail(std::string(label) + " failed with HTTP " +
                std::to_string(failure.response->status) + ": " +
                quote_http_body(failure.response->body));
  }
  return fail(std::string(label) + " transport error: " + failure.message);
}

}  // namespace zentova::core::outbound_api
