#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"

namespace zentova::core {

// What one transfer may accumulate: a whole (non-streamed) body, and one line of a stream
// (enforced by the stream readers above this layer). Beyond them the call fails with a clear
// error instead of growing without bound.
inline constexpr std::size_t kHttpMaxBodyBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kHttpMaxStreamLineBytes = 16 * 1024 * 1024;
// A whole streamed reply, as its reader accumulates it (events, tool arguments).
inline constexpr std::size_t kHttpMaxStreamBytes = 256 * 1024 * 1024;
// Every request: connection set-up, and how long a transfer may go without receiving a byte
// (streams stay open while bytes flow).
inline constexpr std::chrono::seconds kHttpConnectTimeout{30};
inline constexpr std::chrono::seconds kHttpIdleTimeout{300};
// One attempt of a model listing: with its retries (three attempts at most) a whole listing
// ends within about a minute.
inline constexpr std::chrono::seconds kHttpListingAttemptTimeout{20};
// How much of an upstream body an error text or a log record quotes.
inline constexpr std::size_t kHttpQuotedBodyChars = 2000;

// Header fields in the order they were given or received. Lookup ignores ASCII case.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> fields)
      : fields_(fields) {}

  void add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  // The first value of `name`, if present.
  std::optional<std::string> get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Whole transfer; none = no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Connection set-up only; none = kHttpConnectTimeout.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Longest stretch without a received byte; none = kHttpIdleTimeout.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Largest whole body collected; none = kHttpMaxBodyBytes.
  std::optional<std::size_t> max_body_bytes;
  // Redirects to the same origin are followed. A request carrying a credential header
  // (Authorization, x-api-key, api-key, Cookie, ...) does not follow a redirect to another
  // origin: the 3xx response is returned as it is, so the key never reaches that origin.
  bool follow_redirects = true;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  // The whole body for http_send. For http_stream: empty on 2xx (the body went to the chunk
  // callback); the error body otherwise.
  std::string body;

  bool is_success() const { return status >= 200 && status < 300; }
};

// Returns true to keep receiving, false to stop the transfer (http_stream then returns the
// response seen so far as a success).
using HttpChunkCallback = std::function<bool(std::string_view chunk)>;

// Sends one request and reads the whole response. Any HTTP status is a success; errors are
// transport failures, timeouts and cancellation, with curl's message and the address (without
// its query or credentials). Proxies come from the environment (http_proxy, https_proxy,
// no_proxy). Connections, DNS answers and TLS sessions are reused across calls.
Result<HttpResponse, std::string> http_send(const HttpRequest& request);
Result<HttpResponse, std::string> http_send(const HttpRequest& request,
                                            const CancellationToken& cancel);

// Like http_send, but a 2xx body is handed to `on_chunk` piece by piece as it arrives. A
// non-2xx body is collected into the response instead (up to 4 MiB) so callers can report it.
// A cancelled token ends the call within about 100 ms with an error.
Result<HttpResponse, std::string> http_stream(const HttpRequest& request,
                                              const HttpChunkCallback& on_chunk);
Result<HttpResponse, std::string> http_stream(const HttpRequest& request,
                                              const HttpChunkCallback& on_chunk,
                                              const CancellationToken& cancel);

// Whether a header field carries a credential (never sent to another origin on a redirect).
bool is_credential_header(std::string_view name);

// An upstream body as quoted in an error text or a log record: at most kHttpQuotedBodyChars
// characters (a marker says how much was cut), with key-looking values masked.
std::string quote_http_body(std::string_view body);

// The address as shown in error texts: scheme, host, port and path, without user
// credentials, query or fragment.
std::string redact_url(std::string_view url);

}  // namespace zentova::core
