#include "core/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "core/text/text.hpp"

namespace zentova::core {
namespace {

constexpr std::size_t kMaxErrorBody = 4 * 1024 * 1024;
// Upper bound of one wait inside a transfer; a cancellation also wakes the wait at once.
constexpr int kPollMillis = 50;

// One process-wide share handle: connections, DNS answers and TLS sessions are reused by every
// request on every thread. libcurl asks us to lock each shared data kind.
class CurlShare {
 public:
  static CurlShare& instance() {
    static auto* share = new CurlShare();  // never destroyed: requests may run during exit
    return *share;
  }
  CURLSH* handle() const { return share_; }

 private:
  CurlShare() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

struct Transfer {
  const HttpChunkCallback* on_chunk = nullptr;  // null: collect the whole body
  std::size_t max_body = kHttpMaxBodyBytes;
  HttpResponse response;
  CURL* easy = nullptr;
  bool stopped_by_callback = false;
  // Why a callback ended the transfer (a size cap, a failure inside a callback).
  std::optional<std::string> failure;
};

std::string mib_text(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

std::size_t on_header_lines(Transfer* transfer, char* data, std::size_t total) {
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (after 1xx or a redirect): only the last response's fields count.
    transfer->response.headers.clear();
    return total;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  transfer->response.headers.add(std::string(trim_view(line.substr(0, colon))),
                                 std::string(trim_view(line.substr(colon + 1))));
  return total;
}

std::size_t on_body_chunk(Transfer* transfer, char* data, std::size_t total) {
  const std::string_view chunk(data, total);
  if (transfer->on_chunk == nullptr) {
    if (transfer->response.body.size() + total > transfer->max_body) {
      transfer->failure = "response body larger than " + mib_text(transfer->max_body);
      return CURL_WRITEFUNC_ERROR;
    }
    transfer->response.body.append(chunk);
    return total;
  }
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) {
    if (!(*transfer->on_chunk)(chunk)) {
      transfer->stopped_by_callback = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return total;
  }
  std::string& body = transfer->response.body;
  if (body.size() < kMaxErrorBody) {
    body.append(chunk.substr(0, kMaxErrorBody - body.size()));
  }
  return total;
}

// No exception may unwind through libcurl: a failure inside a callback (an allocation, the
// caller's chunk handler) stops the transfer and becomes the call's error.
template <class F>
std::size_t guarded(Transfer* transfer, std::size_t failed, F&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    transfer->failure = std::string("failed while receiving the response: ") + error.what();
  } catch (...) {
    transfer->failure = "failed while receiving the response";
  }
  return failed;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return guarded(transfer, 0, [&] { return on_header_lines(transfer, data, size * count); });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return guarded(transfer, CURL_WRITEFUNC_ERROR,
                 [&] { return on_body_chunk(transfer, data, size * count); });
}

// "scheme://host:port" in lower case with the default port filled in, or "" when unparsable.
std::string origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const std::string scheme = ascii_lower(url.substr(0, scheme_end));
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string host(authority);
  std::string port;
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + ascii_lower(host) + ":" + port;
}

bool carries_credentials(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers.fields()) {
    if (is_credential_header(name)) return true;
  }
  return false;
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void append(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

std::string error_text(const HttpRequest& request, std::string_view what) {
  return request.method + " " + redact_url(request.url) + " failed: " + std::string(what);
}

// One transfer. With `manual_redirects`, libcurl follows nothing and the target of a 3xx
// response goes to `redirect_url`.
Result<HttpResponse, std::string> perform_once(const HttpRequest& request,
                                               const HttpChunkCallback* on_chunk,
                                               const CancellationToken* cancel,
                                               bool manual_redirects, std::string* redirect_url) {
  if (cancel != nullptr && cancel->is_cancelled()) {
    return fail(error_text(request, "request cancelled"));
  }
  CURLSH* share = CurlShare::instance().handle();
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy == nullptr || multi == nullptr) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return fail(error_text(request, "could not create an HTTP transfer"));
  }
  struct Cleanup {
    CURLM* multi;
    CURL* easy;
    bool added = false;
    ~Cleanup() {
      if (added) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_multi_cleanup(multi);
    }
  } cleanup{multi, easy};

  Transfer transfer;
  transfer.on_chunk = on_chunk;
  transfer.max_body = request.max_body_bytes.value_or(kHttpMaxBodyBytes);
  transfer.easy = easy;
  char curl_error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // Whole bodies may come compressed. Streams ask for none: a compressing server tends to hold
  // back small pieces until its compressor flushes.
  if (on_chunk == nullptr) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (request.follow_redirects && !manual_redirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.timeout) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  curl_easy_setopt(
      easy, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(request.connect_timeout.value_or(kHttpConnectTimeout).count()));
  // Fewer than one byte a second over the idle window ends the transfer.
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(
      request.idle_timeout.value_or(kHttpIdleTimeout));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, idle.count()));

  const std::string method = ascii_upper(request.method);
  if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method != "GET" || !request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CurlSlist headers;
  for (const auto& [name, value] : request.headers.fields()) {
    // "Name;" is libcurl's way to send a field with an empty value.
    headers.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add a form Content-Type to bodies and an Expect handshake.
  if (!request.headers.contains("Content-Type")) headers.append("Content-Type:");
  if (!request.headers.contains("Expect")) headers.append("Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);

  CancelRegistration wake_on_cancel;
  if (cancel != nullptr) {
    wake_on_cancel = cancel->on_cancel([multi] { curl_multi_wakeup(multi); });
  }

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return fail(error_text(request, "could not start the HTTP transfer"));
  }
  cleanup.added = true;

  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      return fail(error_text(request, curl_multi_strerror(mc)));
    }
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &pending)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (cancel != nullptr && cancel->is_cancelled()) {
      return fail(error_text(request, "request cancelled"));
    }
    curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
  }

  if (transfer.failure) return fail(error_text(request, *transfer.failure));
  if (result == CURLE_OPERATION_TIMEDOUT && curl_error[0] != '\0' &&
      std::string_view(curl_error).find("too slow") != std::string_view::npos) {
    return fail(error_text(request, "no data received for " + std::to_string(idle.count()) +
                                        " seconds (" + curl_error + ")"));
  }
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.stopped_by_callback)) {
    std::string what = curl_easy_strerror(result);
    if (curl_error[0] != '\0') what += std::string(" (") + curl_error + ")";
    return fail(error_text(request, what));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  if (manual_redirects && redirect_url != nullptr && status >= 300 && status < 400) {
    char* target = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
      *redirect_url = target;
    }
  }
  return std::move(transfer.response);
}

constexpr int kMaxRedirects = 10;

Result<HttpResponse, std::string> perform(const HttpRequest& request,
                                          const HttpChunkCallback* on_chunk,
                                          const CancellationToken* cancel) {
  // libcurl would resend custom credential headers (x-api-key...) to wherever a redirect
  // points; such requests follow same-origin redirects here, one hop at a time.
  if (!request.follow_redirects || !carries_credentials(request)) {
    return perform_once(request, on_chunk, cancel, false, nullptr);
  }
  HttpRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    std::string target;
    auto sent = perform_once(hop, on_chunk, cancel, true, &target);
    if (!sent || target.empty()) return sent;
    if (origin_of(target).empty() || origin_of(target) != origin_of(hop.url)) return sent;
    if (redirects == kMaxRedirects) {
      return fail(error_text(
          request, "too many redirects (more than " + std::to_string(kMaxRedirects) + ")"));
    }
    if (sent->status == 303 ||
        ((sent->status == 301 || sent->status == 302) && ascii_upper(hop.method) == "POST")) {
      hop.method = "GET";
      hop.body.clear();
    }
    hop.url = std::move(target);
  }
}

}  // namespace

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (ascii_iequals(key, name)) values.push_back(value);
  }
  return values;
}

bool is_credential_header(std::string_view name) {
  for (std::string_view credential :
       {"authorization", "proxy-authorization", "x-api-key", "api-key", "cookie", "x-goog-api-key",
        "x-amz-security-token"}) {
    if (ascii_iequals(name, credential)) return true;
  }
  return false;
}

namespace {

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// A run of token characters that looks like a key: a known key prefix and at least 16
// characters, or a "Bearer " credential.
bool looks_like_key(std::string_view word) {
  if (word.size() < 16) return false;
  for (std::string_view prefix : {"sk-", "sk_", "pk_", "rk_", "key-", "AKIA", "ASIA", "ghp_",
                                  "gho_", "github_pat_", "xoxb-", "xoxp-", "AIza", "nsec1"}) {
    if (word.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string quote_http_body(std::string_view body) {
  const std::size_t cut = floor_char_boundary(
      body, std::min(body.size(), kHttpQuotedBodyChars * 4));  // room for multi-byte text
  std::string kept = truncate_scalars(body.substr(0, cut), kHttpQuotedBodyChars);
  const std::size_t dropped = body.size() - kept.size();
  std::string out;
  out.reserve(kept.size() + 48);
  bool after_bearer = false;
  for (std::size_t i = 0; i < kept.size();) {
    if (!is_token_char(kept[i])) {
      out.push_back(kept[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < kept.size() && is_token_char(kept[end])) ++end;
    const std::string_view word(kept.data() + i, end - i);
    if (after_bearer || looks_like_key(word)) {
      out.append("[redacted]");
    } else {
      out.append(word);
    }
    after_bearer = ascii_iequals(word, "bearer") && end < kept.size() && kept[end] == ' ';
    i = end;
  }
  if (dropped > 0) out += "... [" + std::to_string(dropped) + " more bytes not shown]";
  return out;
}

std::string redact_url(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  std::string_view kept = url.substr(0, cut);
  const std::size_t scheme_end = kept.find("://");
  if (scheme_end == std::string_view::npos) return std::string(kept);
  const std::size_t authority_start = scheme_end + 3;
  const std::size_t authority_end = kept.find('/', authority_start);
  const std::string_view authority = kept.substr(authority_start, authority_end - authority_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(kept);
  std::string out(kept.substr(0, authority_start));
  out.append(authority.substr(at + 1));
  if (authority_end != std::string_view::npos) out.append(kept.substr(authority_end));
  return out;
}

Result<HttpResponse, std::string> http_send(const HttpRequest& request) {
  return perform(request, nullptr, nullptr);
}

Result<HttpResponse, std::string> http_send(const HttpRequest& request,
                                            const CancellationToken& cancel) {
  return perform(request, nullptr, &cancel);
}

Result<HttpResponse, std::string> http_stream(const HttpRequest& request,
                                              const HttpChunkCallback& on_chunk) {
  return perform(request, &on_chunk, nullptr);
}

Result<HttpResponse, std::string> http_stream(const HttpRequest& request,
                                              const HttpChunkCallback& on_chunk,
                                              const CancellationToken& cancel) {
  return perform(request, &on_chunk, &cancel);
}

}  // namespace zentova::core
