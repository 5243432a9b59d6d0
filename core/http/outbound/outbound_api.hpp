#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/http/http_client.hpp"
#include "core/http/outbound/retry_policy.hpp"
#include "core/json/json.hpp"
#include "core/runtime/cancellation.hpp"

// The one rate-limited, retrying path of every outbound call to an outside service. Both forms
// share the process-wide limiter, so callers of the same key are spaced against each other.
namespace zentova::core::outbound_api {

// "429 Too Many Requests": the code and its standard reason phrase (the code alone when the
// phrase is unknown).
std::string http_status_text(int status);

// Waits until the next slot of `key` (booked now) has come, or the token is cancelled.
void wait_for_rate_slot(std::string_view key, std::optional<Duration> min_interval,
                        const CancellationToken& cancel = {});

// One failed attempt of the blocking form: a status of 400 or above (with its response), or a
// transport failure (no response).
struct HttpFailure {
  std::optional<HttpResponse> response;
  std::string message;

  std::optional<int> status() const {
    return response ? std::optional<int>(response->status) : std::nullopt;
  }
  // "HTTP status 503 Service Unavailable" or the transport message.
  std::string to_string() const;
};

using BlockingSend = std::function<Result<HttpResponse, HttpFailure>()>;

// Blocking loop: per attempt, reserve a slot and sleep until it, then `send`. A response below
// 400 is returned; a retryable status (honouring "Retry-After") or a transport failure is tried
// again while attempts remain (max_attempts limited to 1..5); the last failure is returned.
Result<HttpResponse, HttpFailure> call_http_with_retry(std::string_view label,
                                                       std::string_view rate_key,
                                                       const OutboundRetryPolicy& policy,
                                                       const BlockingSend& send,
                                                       const CancellationToken& cancel = {});

// Sends `request` with http_send and turns a status of 400 or above into a failure: the usual
// `send` of call_http_with_retry.
Result<HttpResponse, HttpFailure> send_checked(const HttpRequest& request,
                                               const CancellationToken& cancel = {});

// A transport failure of one attempt of the sending form.
struct TransportError {
  enum class Kind {
    // Connection set-up, time-out, sending the request, reading or writing a body: retried.
    Transient,
    // Building the request, redirects, decoding, cancellation: returned at once.
    Final,
  };
  Kind kind = Kind::Transient;
  std::string message;
};

// Sorts a transport error text of core/http into the two kinds above.
TransportError classify_transport_error(std::string message);

// One attempt of the sending form: build a fresh request and send it (plain or streamed).
using AttemptSend = std::function<Result<HttpResponse, TransportError>()>;

// Sending loop: responses of every status are returned as responses (the last one whatever
// its status); a retryable status is dropped and tried again while attempts remain, honouring
// "Retry-After"; transient transport failures are retried, others returned.
Result<HttpResponse, TransportError> send_http_with_retry(std::string_view label,
                                                          std::string_view rate_key,
                                                          const OutboundRetryPolicy& policy,
                                                          const AttemptSend& attempt,
                                                          const CancellationToken& cancel = {});

// The usual attempt: http_send of a request built anew by `build`.
AttemptSend plain_attempt(std::function<HttpRequest()> build, CancellationToken cancel = {});

// The "Retry-After" value when every byte is visible ASCII or a tab, else nothing.
std::optional<std::string> readable_retry_after(const HttpHeaders& headers);

// The JSON reading step of the messaging transports: the body of a response as JSON, or
// "<label> failed with HTTP <status>: <body>", or "<label> transport error: <cause>".
Result<Json, std::string> parse_http_json(const Result<HttpResponse, HttpFailure>& result,
                                          std::string_view label);

}  // namespace zentova::core::outbound_api
